// OnNotify through the real shell and its change-notification service: the kind and paths of each
// notification as a host program receives them, in step with OnChange, and bound by a layout.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Loop.h"
#include "TempFolder.h"
#include "TestMainForm.h"
#include "WatchFixture.h"
#include "Wendrel.h"
#include "shell/linux/ChangeNotify.h"

namespace {

using testsupport::Append;
using testsupport::Touch;

// Makes real file changes in temporary folders and checks what a TWendrel reports about them. The
// fixture's two handlers record every call: notifications go into seen and their raw event codes
// into events, while order gets a letter from either handler. Tests set the folder, then activate
// the watch, then touch the disk, and mostly collect the outcome through Take, which runs the
// loop. The last test uses a watch created from a text layout instead, with handlers that belong
// to the form.
struct Seen {
  TWendrelNotifyKind kind;
  std::string path, newPath;
  bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print readable values. The kind's number indexes the name table
// directly, so the table must follow the order of the enum. A rename prints both paths, as in
// "d/in -> d/out".
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << WendrelNotifyKindType.Names[static_cast<std::size_t>(s.kind)] << ' ' << s.path
            << (s.newPath.empty() ? "" : " -> " + s.newPath);
}

class WendrelNotify : public WatchFixture {
 protected:
  void SetUp() override {
    WatchFixture::SetUp();
    watch->SetOnNotify(TWendrelNotifyEvent([this](TObject* sender, const TWendrelNotification& n) {
      EXPECT_EQ(sender, watch.get());
      // The paths are copied into strings of the test's own, so they can be compared long after
      // the handler has returned.
      seen.push_back({n.Kind, n.Path, n.NewPath});
      events.push_back(n.Event);
      order += 'n';
    }));
    watch->SetOnChange(TNotifyEvent([this](TObject*) {
      ++changes;
      order += 'c';
    }));
  }

  // Runs the loop until `atLeast` notifications have come, then past the fence to see that no
  // more come, and hands over what was seen since the last call. The fence alone would not do: a
  // rename's first half waits for its second, and a change moved out of the tree for its deadline,
  // while the fence's own change may be reported meanwhile.
  std::vector<Seen> Take(std::size_t atLeast) {
    // At least, not exactly: surplus notifications must end the wait too and then fail the
    // caller's comparison. With atLeast 0 the condition holds from the start, and the fence alone
    // shows that nothing came.
    EXPECT_TRUE(RunLoopUntil([&] { return seen.size() >= atLeast; }, 20000))
        << "got " << seen.size() << " of " << atLeast;
    EXPECT_TRUE(fence->Pass()) << "the fence was never raised";
    std::vector<Seen> out;
    // Leaves seen empty for the next call. events and order are not reset, so a test that compares
    // them with the result may call Take only once.
    out.swap(seen);
    changes = 0;
    return out;
  }

  // A second folder outside the watched one, as the target of a move out of the tree. A rename
  // cannot cross file systems, so both folders must be on the same one.
  TempDir elsewhere;
  std::vector<Seen> seen;
  std::vector<LONG> events;
  // One letter per handler call, 'n' for OnNotify and 'c' for OnChange, in the order they ran.
  std::string order;
};

TEST_F(WendrelNotify, EachKindOfChangeWithItsPathsFlatAndRecursive) {
  struct Case {
    const char* what;
    std::function<void(const std::string& w)> act;
    // What a watch of `w` is told, with paths below `w` given from it; empty when not told.
    std::vector<Seen> flat, recursive;
  };
  auto chmodTo = [](const std::string& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0); };
  const std::vector<Case> cases = {
      {"touch a (new)",
       [](auto& w) { std::ofstream(w + "/a"); },
       {{nkItemCreated, "a", ""}},
       {{nkItemCreated, "a", ""}}},
      {"echo >> a",
       [](auto& w) { Append(w + "/a"); },
       {{nkItemUpdated, "a", ""}},
       {{nkItemUpdated, "a", ""}}},
      {"chmod 600 a",
       [&](auto& w) { chmodTo(w + "/a", 0600); },
       {{nkAttributesChanged, "a", ""}},
       {{nkAttributesChanged, "a", ""}}},
      {"mv a b",
       [](auto& w) { std::filesystem::rename(w + "/a", w + "/b"); },
       {{nkItemRenamed, "a", "b"}},
       {{nkItemRenamed, "a", "b"}}},
      {"rm b",
       [](auto& w) { std::filesystem::remove(w + "/b"); },
       {{nkItemDeleted, "b", ""}},
       {{nkItemDeleted, "b", ""}}},
      {"mkdir d",
       [](auto& w) { std::filesystem::create_directory(w + "/d"); },
       {{nkFolderCreated, "d", ""}},
       {{nkFolderCreated, "d", ""}}},
      {"> d/in", [](auto& w) { std::ofstream(w + "/d/in"); }, {}, {{nkItemCreated, "d/in", ""}}},
      {"mv d/in d/out",
       [](auto& w) { std::filesystem::rename(w + "/d/in", w + "/d/out"); },
       {},
       {{nkItemRenamed, "d/in", "d/out"}}},
      {"mv d e",
       [](auto& w) { std::filesystem::rename(w + "/d", w + "/e"); },
       {{nkFolderRenamed, "d", "e"}},
       {{nkFolderRenamed, "d", "e"}}},
      {"rm e/out",
       [](auto& w) { std::filesystem::remove(w + "/e/out"); },
       {},
       {{nkItemDeleted, "e/out", ""}}},
      {"rmdir e",
       [](auto& w) { std::filesystem::remove(w + "/e"); },
       {{nkFolderDeleted, "e", ""}},
       {{nkFolderDeleted, "e", ""}}},
      {"mv a out-of-tree",
       [&](auto& w) {
         Touch(w + "/a");
         ASSERT_TRUE(fence->Pass());
         seen.clear();
         std::filesystem::rename(w + "/a", elsewhere / "a");
       },
       {{nkItemDeleted, "a", ""}},
       {{nkItemDeleted, "a", ""}}},
  };
  for (bool recursive : {false, true}) {
    const std::string w = dir / (recursive ? "r" : "f");
    std::filesystem::create_directory(w);
    watch->SetFolder(w);
    watch->SetRecurseSubfolders(recursive);
    watch->SetActive(true);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (recursive ? ", recursive" : ", flat"));
      c.act(w);
      std::vector<Seen> want = recursive ? c.recursive : c.flat;
      for (Seen& s : want) {
        s.path = w + "/" + s.path;
        if (!s.newPath.empty()) s.newPath = w + "/" + s.newPath;
      }
      EXPECT_EQ(Take(want.size()), want);
    }
    watch->SetActive(false);
  }
}

TEST_F(WendrelNotify, AnOverflowAsksToLookAtTheWholeFolderAgain) {
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  // Stays in use when the file cannot be opened, since the failed read then leaves the variable
  // alone.
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  // While the reader is held nobody drains the kernel's queue. With a limit of 16384, the loop
  // creates 16394 files, more than the queue can take.
  ChangeNotifyHoldReader(true);
  for (int i = 0; i < limit + 10; ++i) std::ofstream(dir / ("f" + std::to_string(i)));
  ChangeNotifyHoldReader(false);
  const std::vector<Seen> got = Take(1);
  const Seen again{nkFolderUpdated, dir.Path(), ""};
  // How many single creations get through before the overflow is not fixed, so the test looks for
  // the one notification it needs among all that came.
  EXPECT_NE(std::find(got.begin(), got.end(), again), got.end());
}

TEST_F(WendrelNotify, ANameThatIsNotUtf8ComesThroughByteForByte) {
  watch->SetFolder(dir.Path());
  watch->SetRecurseSubfolders(true);
  watch->SetActive(true);
  const std::string bad = "caf\xE9-\xFF\xFE";  // Latin-1 and two bytes no UTF-8 has
  std::filesystem::create_directory(dir / bad);
  EXPECT_EQ(Take(1), (std::vector<Seen>{{nkFolderCreated, dir / bad, ""}}));
  Touch(dir / (bad + "/\x80.txt"));
  std::filesystem::rename(dir / (bad + "/\x80.txt"), dir / (bad + "/\xC3\xA9.txt"));
  const std::vector<Seen> want = {
      {nkItemCreated, dir / (bad + "/\x80.txt"), ""},
      {nkItemRenamed, dir / (bad + "/\x80.txt"), dir / (bad + "/\xC3\xA9.txt")}};
  EXPECT_EQ(Take(want.size()), want);
}

// Every name reaches the host as the bytes the file system holds: text outside the BMP, bytes that
// are no UTF-8, and UTF-8 forms that no character has (which must not be read as the stand-ins a
// wide name uses for bytes), in a file's name and in a rename's new name.
TEST_F(WendrelNotify, NamesOfAnyBytesComeThroughAsTheFileSystemHoldsThem) {
  const std::string names[] = {
      "\xF0\x9F\x98\x80",  // U+1F600, outside the BMP
      "\xEF\xBF\xBD",      // U+FFFD itself
      "\xFF\xFE",          // bytes no UTF-8 has
      "\xF0\x9F\x98",      // a character outside the BMP cut short
      "\xC0\xAF",          // an overlong '/'
      "\xED\xA0\x80",      // an encoded high surrogate
      "\xED\xB2\x80",      // an encoded U+DC80, the stand-in for the byte 0x80
      "\xF4\x90\x80\x80",  // past U+10FFFF
  };
  watch->SetFolder(dir.Path());
  watch->SetRecurseSubfolders(true);
  watch->SetActive(true);
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    Touch(dir / name);
    EXPECT_EQ(Take(1), (std::vector<Seen>{{nkItemCreated, dir / name, ""}}));
    std::filesystem::rename(dir / name, dir / (name + name));
    EXPECT_EQ(Take(1), (std::vector<Seen>{{nkItemRenamed, dir / name, dir / (name + name)}}));
  }
}

TEST_F(WendrelNotify, ComesJustBeforeOnChangeOnceForEveryNotificationWithTheShellsEvent) {
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  // Writing to a new file may bring an update besides the creation, so 51 is only the minimum: 50
  // files and one folder. The checks below therefore go by got.size().
  for (int i = 0; i < 50; ++i) std::ofstream(dir / std::to_string(i)) << i;
  std::filesystem::create_directory(dir / "sub");
  const std::vector<Seen> got = Take(51);
  ASSERT_FALSE(got.empty());
  // Strict alternation is expected: 51 notifications give "nc" 51 times, 102 letters. Two
  // notifications in a row before their OnChange would already differ.
  EXPECT_EQ(order, [&] {
    std::string want;
    for (std::size_t i = 0; i < got.size(); ++i) want += "nc";
    return want;
  }());
  // Must hold before the loop, which uses one index for both vectors.
  ASSERT_EQ(events.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const LONG expected = got[i].kind == nkItemCreated   ? SHCNE_CREATE
                          : got[i].kind == nkItemUpdated ? SHCNE_UPDATEITEM
                                                         : SHCNE_MKDIR;
    EXPECT_EQ(events[i], expected) << got[i];
  }
}

TEST_F(WendrelNotify, WithoutAHandlerOnChangeStillComes) {
  watch->SetOnNotify(TWendrelNotifyEvent());
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  Touch(dir / "x");
  ExpectChanges(1);
  EXPECT_TRUE(seen.empty());
}

// A form as a program stores it: the watch's two handlers bound by name.
class TNotifyForm : public TForm {
  VCL_DECLARE_CLASS
 public:
  explicit TNotifyForm(TComponent* AOwner) : TForm(AOwner) {}
  void cmpWatchChange(TObject*) { ++changes; }
  void cmpWatchNotify(TObject*, const TWendrelNotification& n) { paths.push_back(n.Path); }
  // Null until a layout is read; the reader fills it through the published field of the same name.
  TWendrel* cmpWatch = nullptr;
  int changes = 0;
  std::vector<std::string> paths;
};

// Built once, on first use. The strings are the names a layout refers to, so they must match those
// in FormLayout. The two handlers are published through different helpers because their parameters
// differ.
const TClassInfo& TNotifyForm::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TNotifyForm", TForm::StaticClass(), &ConstructComponent<TNotifyForm>, {},
      {PublishedField<TNotifyForm, TWendrel, &TNotifyForm::cmpWatch>("cmpWatch")},
      {{"cmpWatchChange", &InvokePublishedMethod<TNotifyForm, &TNotifyForm::cmpWatchChange>},
       PublishedNotifyMethod<TNotifyForm, &TNotifyForm::cmpWatchNotify>("cmpWatchNotify")});
  return info;
}

// The handler names go in unchecked, so that a test can also build layouts with bindings that must
// be refused.
std::string FormLayout(const std::string& onChange, const std::string& onNotify) {
  return "object NotifyForm: TNotifyForm\n"
         "  object cmpWatch: TWendrel\n"
         "    RecurseSubfolders = False\n"
         "    OnChange = " +
         onChange +
         "\n"
         "    OnNotify = " +
         onNotify +
         "\n"
         "  end\n"
         "end\n";
}

TEST_F(WendrelNotify, ALayoutBindsAndStoresOnNotifyByNameAndOnlyToAMethodOfItsType) {
  const std::string text = FormLayout("cmpWatchChange", "cmpWatchNotify");
  std::unique_ptr<TNotifyForm> form(new TNotifyForm(nullptr));
  ReadComponentLayout(form.get(), text);
  ASSERT_NE(form->cmpWatch, nullptr);
  EXPECT_EQ(form->cmpWatch->OnNotify().Data(), form.get());
  EXPECT_NE(WriteComponentLayout(*form).find(
                "    OnChange = cmpWatchChange\n    OnNotify = cmpWatchNotify\n"),
            std::string::npos)
      << WriteComponentLayout(*form);

  form->cmpWatch->SetFolder(dir.Path());
  form->cmpWatch->SetActive(true);
  std::filesystem::create_directory(dir / "made");
  // Waiting for OnChange is enough, as OnNotify comes just before it and has stored its path by
  // then.
  ASSERT_TRUE(RunLoopUntil([&] { return form->changes == 1; }));
  EXPECT_EQ(form->paths, std::vector<std::string>{dir / "made"});
  form->cmpWatch->SetActive(false);

  // Each pair has exactly one wrong binding, first OnChange and then OnNotify, so a refusal can be
  // put down to that one.
  for (const auto& [change, notify] : {std::pair{"cmpWatchNotify", "cmpWatchNotify"},
                                       std::pair{"cmpWatchChange", "cmpWatchChange"}}) {
    SCOPED_TRACE(std::string("OnChange = ") + change + ", OnNotify = " + notify);
    std::unique_ptr<TNotifyForm> wrong(new TNotifyForm(nullptr));
    EXPECT_THROW(ReadComponentLayout(wrong.get(), FormLayout(change, notify)), EReadError);
  }
}

}  // namespace
