// The change-notification service's index and watch-tree nodes on their own, without inotify: the
// cases that only rare trees reach through the kernel (runs that wrap around the end of the table,
// erasing inside them, a table giving its memory back, names outgrowing the room they were made
// with).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/linux/changenotify/DirIndex.h"
#include "shell/linux/changenotify/WatchTree.h"

namespace {

using changenotify::ByName;
using changenotify::Dir;
using changenotify::DirIndex;
using changenotify::DirPtr;
using changenotify::freeTree;
using changenotify::newDir;
using changenotify::renameDir;

// Keys whose hash is chosen by the test: every Dir with the same wd / 1000 lands on the same home
// slot, so they form one run of the table.
struct ByBucket {
  using Key = int;
  static Key of(const Dir* d) { return d->wd; }
  static bool same(int a, int b) { return a == b; }
  static std::size_t hash(int wd) { return static_cast<std::size_t>(wd / 1000); }
};

// Dirs the test owns, freed whatever the test does.
class Nodes {
 public:
  Dir* Make(int wd, Dir* parent = nullptr, std::string_view name = {}) {
    DirPtr d = newDir(nullptr, parent, name);
    d->wd = wd;
    nodes_.push_back(std::move(d));
    return nodes_.back().get();
  }

 private:
  std::vector<DirPtr> nodes_;
};

template <class Keys>
void ExpectHolds(DirIndex<Keys>& index, const std::vector<Dir*>& in, const std::vector<Dir*>& out) {
  EXPECT_EQ(index.size(), in.size());
  for (Dir* d : in) {
    Dir** slot = index.find(Keys::of(d));
    ASSERT_NE(slot, nullptr) << "lost wd " << d->wd;
    EXPECT_EQ(*slot, d);
  }
  for (Dir* d : out)
    EXPECT_EQ(index.find(Keys::of(d)), nullptr) << "erased wd " << d->wd << " found";
}

// Every home slot of a small table, so some runs start near its end and wrap around to the front;
// entries are erased from the front, the back and the middle of their run, and every other entry
// must still be found after each erasure (backward-shift deletion moves later ones back, across the
// wrap as well).
TEST(ChangeNotifyIndex, RunsThatWrapAroundSurviveInsertAndEraseInAnyOrder) {
  enum Order { kFirstFirst, kLastFirst, kMiddleOut, kEveryOtherFirst };
  const struct {
    const char* name;
    Order order;
    int run;  // entries sharing the home slot, in a table of 16 (at most 12 fit before it grows)
  } cases[] = {
      {"first in, first out", kFirstFirst, 12}, {"last in, first out", kLastFirst, 12},
      {"middle out", kMiddleOut, 11},           {"every other first", kEveryOtherFirst, 12},
      {"a short run", kFirstFirst, 3},
  };
  bool wrapped = false;
  for (const auto& c : cases) {
    for (int bucket = 0; bucket < 64; ++bucket) {
      SCOPED_TRACE(std::string(c.name) + ", bucket " + std::to_string(bucket));
      Nodes nodes;
      DirIndex<ByBucket> index;
      std::vector<Dir*> in;
      for (int i = 0; i < c.run; ++i) {
        in.push_back(nodes.Make(bucket * 1000 + i));
        index.insert(in.back());
      }
      ExpectHolds(index, in, {});
      // A run is laid out in insertion order; one that wrapped has a later entry at a lower slot.
      for (std::size_t i = 1; i < in.size(); ++i)
        if (index.find(in[i]->wd) < index.find(in[0]->wd)) wrapped = true;

      std::vector<Dir*> order;
      switch (c.order) {
        case kFirstFirst: order = in; break;
        case kLastFirst: order.assign(in.rbegin(), in.rend()); break;
        case kMiddleOut:
          for (int step = 0; step < c.run; ++step) {
            const int at = c.run / 2 + (step % 2 ? -(step + 1) / 2 : step / 2);
            order.push_back(in[static_cast<std::size_t>(at)]);
          }
          break;
        case kEveryOtherFirst:
          for (std::size_t i = 0; i < in.size(); i += 2) order.push_back(in[i]);
          for (std::size_t i = 1; i < in.size(); i += 2) order.push_back(in[i]);
          break;
      }
      ASSERT_EQ(order.size(), in.size());
      std::vector<Dir*> out;
      for (Dir* d : order) {
        Dir** slot = index.find(d->wd);
        ASSERT_NE(slot, nullptr);
        index.erase(slot);
        std::erase(in, d);
        out.push_back(d);
        ExpectHolds(index, in, out);
      }
    }
  }
  EXPECT_TRUE(wrapped) << "no case reached the wrap-around: the table's layout has changed";
}

// Runs of different homes that meet: erasing from one must not move an entry of another in front
// of its own home.
TEST(ChangeNotifyIndex, NeighbouringRunsKeepTheirEntriesFindable) {
  for (int first = 0; first < 64; ++first) {
    SCOPED_TRACE("buckets from " + std::to_string(first));
    Nodes nodes;
    DirIndex<ByBucket> index;
    std::vector<Dir*> in, out;
    for (int i = 0; i < 12; ++i) {
      in.push_back(nodes.Make((first + i % 4) * 1000 + i));
      index.insert(in.back());
    }
    ExpectHolds(index, in, out);
    while (!in.empty()) {
      Dir* d = in[in.size() / 3];
      index.erase(index.find(d->wd));
      std::erase(in, d);
      out.push_back(d);
      ExpectHolds(index, in, out);
    }
  }
}

// A large tree gone gives its memory back; an emptied table holds none and fills again.
TEST(ChangeNotifyIndex, ShrinksAsEntriesGoAndHoldsNothingWhenEmpty) {
  Nodes nodes;
  DirIndex<changenotify::ByWatch> index;
  std::vector<Dir*> in;
  for (int wd = 1; wd <= 20000; ++wd) {
    in.push_back(nodes.Make(wd));
    index.insert(in.back());
  }
  const std::size_t full = index.capacity();
  EXPECT_GE(full * 3, in.size() * 4) << "filled beyond three quarters";
  std::vector<Dir*> out;
  while (in.size() > 100) {
    Dir* d = in.back();
    index.erase(index.find(d->wd));
    in.pop_back();
    out.push_back(d);
  }
  ExpectHolds(index, in, out);
  EXPECT_LT(index.capacity(), full / 8);
  EXPECT_LE(index.capacity(), 2048u);
  for (Dir* d : in) index.erase(index.find(d->wd));
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.capacity(), 0u);
  EXPECT_EQ(index.find(1), nullptr);
  index.insert(out.front());
  EXPECT_EQ(*index.find(out.front()->wd), out.front());
}

// By parent and name: the same name under two folders, names that are prefixes of each other, and
// a name looked up from another buffer than the one it was filed from.
TEST(ChangeNotifyIndex, FindsSubfoldersByParentAndName) {
  Nodes nodes;
  Dir* a = nodes.Make(1);
  Dir* b = nodes.Make(2);
  DirIndex<ByName> index;
  const struct {
    Dir* parent;
    const char* name;
  } filed[] = {{a, "docs"}, {b, "docs"}, {a, "doc"}, {a, "docs2"}, {b, ""}, {a, "été"}};
  std::vector<Dir*> in;
  for (const auto& f : filed) {
    in.push_back(nodes.Make(static_cast<int>(in.size()) + 10, f.parent, f.name));
    index.insert(in.back());
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string copy = filed[i].name;
    Dir** slot = index.find({filed[i].parent, copy});
    ASSERT_NE(slot, nullptr) << filed[i].name;
    EXPECT_EQ(*slot, in[i]);
  }
  EXPECT_EQ(index.find({b, "doc"}), nullptr);
  EXPECT_EQ(index.find({a, "Docs"}), nullptr);
  EXPECT_EQ(index.find({nullptr, "docs"}), nullptr);
}

// A name lives inline while it fits the room its node was made with and apart once it does not;
// renamed back to one that fits, it is inline again. Whatever the sequence, the name reads back
// exactly (the sanitizers check that no byte outside is read and no apart name is leaked).
TEST(ChangeNotifyTree, NamesRenamedToLongerAndShorterOnesReadBackExactly) {
  const std::string longest(255, 'n');  // NAME_MAX
  const struct {
    const char* what;
    std::string made;
    std::vector<std::string> renamed;
  } cases[] = {
      {"short to long and back", "a", {"a-name-well-beyond-the-inline-room", "b"}},
      {"long to longer to shorter",
       std::string(40, 'x'),
       {std::string(90, 'y'), std::string(41, 'z')}},
      {"to the longest and to nothing", "docs", {longest, "", "docs"}},
      {"longest first", longest, {"a", longest, std::string(254, 'm')}},
      {"same length, other bytes", "abcdefgh", {"hgfedcba", "abcdefgh"}},
      {"from empty", "", {"x", std::string(30, 'q'), ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DirPtr node = newDir(nullptr, nullptr, c.made);
    Dir* d = node.get();
    EXPECT_EQ(d->name(), c.made);
    EXPECT_EQ(d->nameApart, c.made.size() > d->room);
    const std::size_t room = d->room;
    for (const std::string& name : c.renamed) {
      renameDir(d, name);
      EXPECT_EQ(d->name(), name);
      EXPECT_EQ(d->nameLen, name.size());
      EXPECT_EQ(d->room, room) << "the node's room is fixed when it is made";
      EXPECT_EQ(d->nameApart, name.size() > room) << "'" << name << "'";
    }
  }
}

// The room a node is made with is at least what holds the pointer to a name kept apart, and never
// less than the name it was made for, up to the longest a file system allows.
TEST(ChangeNotifyTree, NodesAreMadeWithRoomForTheirName) {
  for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 23u, 24u, 25u, 100u, 200u, 254u, 255u}) {
    const std::string name(len, 'r');
    const DirPtr d = newDir(nullptr, nullptr, name);
    EXPECT_GE(d->room, sizeof(char*)) << len;
    EXPECT_EQ(d->nameApart, len > d->room) << len;
    EXPECT_EQ(d->name(), name);
  }
}

// Freeing a whole tree goes without recursion: a chain deeper than any stack and a folder with
// many subfolders, each with names inline and apart, all freed (the sanitizers check for leaks).
TEST(ChangeNotifyTree, FreesTreesOfAnyDepthAndWidth) {
  auto link = [](Dir* parent, Dir* d) {
    d->next = parent->firstChild;
    if (d->next) d->next->prev = d;
    parent->firstChild = d;
  };
  Dir* deep = newDir(nullptr, nullptr, {}).release();
  Dir* at = deep;
  for (int i = 0; i < 200000; ++i) {
    Dir* d = newDir(nullptr, at, i % 2 ? std::string(60, 'd') : std::string("d")).release();
    link(at, d);
    at = d;
  }
  freeTree(deep);

  Dir* wide = newDir(nullptr, nullptr, {}).release();
  for (int i = 0; i < 10000; ++i) {
    Dir* sub = newDir(nullptr, wide, "sub" + std::to_string(i)).release();
    link(wide, sub);
    for (std::size_t j = 0; j < 3; ++j)
      link(sub, newDir(nullptr, sub, std::string(j * 40, 'w')).release());
  }
  freeTree(wide);
  freeTree(nullptr);
}

}  // namespace
