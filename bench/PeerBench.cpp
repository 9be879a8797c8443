// The peers' side of every case: a peer watcher started as the user would start it, fed by the
// same writers as our own program, and timed the same way, from the first change to the moment
// it has reported the last one. Prints one JSON line per run.
//
//   wendrel-bench-peers burst --peer P --writers N --changes M --mix create|mixed|append
//                             [--settle MS]   (wendrel-watch --settle MS)
//   wendrel-bench-peers writers --writers N --changes M --mix create|mixed|append  (nobody
//   watching) wendrel-bench-peers latency --peer P|floor1|floor2 --changes N wendrel-bench-peers
//   recursive --tree PATH --folders N wendrel-bench-peers floor --tree PATH --folders N [--threads
//   N] wendrel-bench-peers idle --seconds S --ours-pid PID wendrel-bench-peers mktree --root PATH
//   --folders N
//   wendrel-bench-peers mkmodules --root PATH --folders N --excluded M
//   wendrel-bench-peers recursive --tree PATH --folders N --exclude REGEX  (inotifywait's)
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "PeerProcess.h"

using namespace bench;

namespace {

// The kernel events our change-notification service asks for, so that inotifywait reports the
// same changes and not the opens and reads as well.
const char* kServiceEvents =
    "create,delete,modify,attrib,moved_from,moved_to,delete_self,move_self";

std::string WatchdogScript(const Args& a) {
  return a.Str("watchdog-script", WENDREL_BENCH_SOURCE_DIR "/watchdog_peer.py");
}

std::unique_ptr<PeerProcess> StartPeer(const Args& a, const std::string& folder, bool recursive,
                                       const std::string& events = kServiceEvents) {
  PeerSpec spec = MakePeer(a.Str("peer", "inotifywait"), folder, recursive, a.Str("events", events),
                           WatchdogScript(a));
  // inotifywait's own way of leaving folders out: an extended regular expression, which its
  // recursive watch does not go into either.
  if (const std::string exclude = a.Str("exclude", ""); !exclude.empty()) {
    if (spec.Name != "inotifywait") Fail("--exclude is for inotifywait only", false);
    spec.Argv.insert(spec.Argv.end() - 1, {"--exclude", exclude});
  }
  if (const long settle = a.Int("settle", 0); settle > 0) {
    if (spec.Name != "wendrel-watch") Fail("--settle is for wendrel-watch only", false);
    spec.Argv.insert(spec.Argv.begin() + 1, {"--settle", std::to_string(settle)});
  }
  auto peer = std::make_unique<PeerProcess>(spec);
  if (!spec.ReadyText.empty() && !peer->WaitReady(60000))
    Fail(spec.Name + " did not start: " + peer->StandardError(), false);
  return peer;
}

void AddCounts(JsonLine& j, const Tally& t, const long base[kKinds]) {
  for (std::size_t k = 0; k < kKinds; ++k)
    j.Add(KindName(static_cast<Kind>(k)), t.Count[k].load() - base[k]);
}

int Burst(const Args& a) {
  const int writers = static_cast<int>(a.Int("writers", 1));
  const long changes = a.Int("changes", 200000);
  const WriteMix mix = ParseMix(a.Str("mix", "create"));
  const int quietMs = static_cast<int>(a.Int("quiet-ms", 1000));
  ScratchFolder folder;
  if (mix == WriteMix::Append) MakeAppendFiles(folder.Path(), writers, changes);
  auto peer = StartPeer(a, folder.Path(), false);
  Tally& t = peer->Counts();
  ProbeUntilSeen(folder.Path(), t);
  long base[kKinds];
  for (std::size_t k = 0; k < kKinds; ++k) base[k] = t.Count[k].load();
  const long baseLines = t.Lines.load();

  std::map<int, long> threads;
  const long switchesBefore = ContextSwitches(peer->Pid(), threads);
  const double cpuBefore = CpuMs(peer->Pid());
  const WriteResult w = RunWriters(folder.Path(), writers, changes, mix);
  const bool settled =
      WaitQuiet(t, w.EndNs, quietMs, static_cast<int>(a.Int("timeout-ms", 180000)));
  const long switches = ContextSwitches(peer->Pid(), threads) - switchesBefore;
  const double cpu = CpuMs(peer->Pid()) - cpuBefore;
  const long lines = t.Lines.load() - baseLines;
  const std::int64_t last = t.LastLineNs.load();
  JsonLine j;
  j.Add("case", "burst").Add("who", a.Str("peer", ""));
  j.Add("writers", writers).Add("mix", a.Str("mix", "create")).Add("changes", w.Changes);
  j.Add("files", w.Files).Add("write_ms", Ms(w.EndNs - w.StartNs));
  j.Add("last_ms", lines ? Ms(last - w.StartNs) : 0.0).Add("lines", lines);
  AddCounts(j, t, base);
  j.Add("settled", settled).Add("context_switches", switches).Add("cpu_ms", cpu);
  peer.reset();
  j.Print();
  return 0;
}

// The same writers with nobody watching: what their changes cost them alone, for the burst's
// writers to be compared with in the same run.
int WritersAlone(const Args& a) {
  const int writers = static_cast<int>(a.Int("writers", 1));
  const long changes = a.Int("changes", 200000);
  const WriteMix mix = ParseMix(a.Str("mix", "create"));
  ScratchFolder folder;
  if (mix == WriteMix::Append) MakeAppendFiles(folder.Path(), writers, changes);
  const WriteResult w = RunWriters(folder.Path(), writers, changes, mix);
  JsonLine j;
  j.Add("case", "burst")
      .Add("who", "none")
      .Add("writers", writers)
      .Add("mix", a.Str("mix", "create"));
  j.Add("changes", w.Changes).Add("files", w.Files).Add("write_ms", Ms(w.EndNs - w.StartNs));
  j.Print();
  return 0;
}

// The floors of latency, in this process: what one thread that waits in a blocking read on the
// kernel's descriptor sees ("floor1"), and what a second thread sees when the first hands each
// read over by an eventfd, the cheapest wake-up from one thread to another ("floor2"). Nothing is
// done with an event but to count it by kind.
class LatencyFloor {
 public:
  LatencyFloor(const std::string& folder, bool handOver) : FHandOver(handOver) {
    FIno = ::inotify_init1(IN_CLOEXEC);
    FWake = ::eventfd(0, EFD_CLOEXEC);
    if (FIno < 0 || FWake < 0 ||
        ::inotify_add_watch(FIno, folder.c_str(), IN_CREATE | IN_DELETE | IN_ONLYDIR) < 0)
      Fail("latency floor: inotify on " + folder);
    FReader = std::thread([this] { Read(); });
    if (FHandOver) FReceiver = std::thread([this] { Receive(); });
  }
  ~LatencyFloor() {
    ::close(FIno);
    ::close(FWake);
  }
  // After the last change: one more event ends the reader, which ends the receiver.
  void Stop(const std::string& folder) {
    FStop = true;
    const std::string last = folder + "/.floor-end";
    ::close(::open(last.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    FReader.join();
    if (FReceiver.joinable()) FReceiver.join();
  }
  Tally& Counts() { return FTally; }

 private:
  void Read() {
    alignas(inotify_event) char buf[64 * 1024];
    while (!FStop) {
      const ssize_t n = ::read(FIno, buf, sizeof buf);
      if (n <= 0) break;
      std::vector<Kind> kinds;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        kinds.push_back(ev->mask & IN_CREATE ? Kind::Create : Kind::Delete);
      }
      if (!FHandOver) {
        const std::int64_t now = NowNs();
        for (Kind k : kinds) FTally.Record(k, now);
        continue;
      }
      {
        std::lock_guard lock(FMutex);
        FPending.insert(FPending.end(), kinds.begin(), kinds.end());
      }
      const std::uint64_t one = 1;
      if (::write(FWake, &one, sizeof one) != sizeof one) break;
    }
    if (FHandOver) {
      FDone = true;
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
    }
  }
  void Receive() {
    std::vector<Kind> kinds;
    for (std::uint64_t v; ::read(FWake, &v, sizeof v) == sizeof v && !FDone;) {
      const std::int64_t now = NowNs();
      {
        std::lock_guard lock(FMutex);
        kinds.swap(FPending);
      }
      for (Kind k : kinds) FTally.Record(k, now);
      kinds.clear();
    }
  }
  bool FHandOver;
  int FIno = -1, FWake = -1;
  std::atomic<bool> FStop{false}, FDone{false};
  std::mutex FMutex;
  std::vector<Kind> FPending;
  Tally FTally;
  std::thread FReader, FReceiver;
};

// One change at a time: a folder made, then removed, each the only change in flight.
int Latency(const Args& a) {
  const long changes = a.Int("changes", 10000);
  const int gapUs = static_cast<int>(a.Int("gap-us", 200));
  ScratchFolder folder;
  const std::string who = a.Str("peer", "");
  std::unique_ptr<LatencyFloor> floor;
  std::unique_ptr<PeerProcess> peer;
  if (who == "floor1" || who == "floor2")
    floor = std::make_unique<LatencyFloor>(folder.Path(), who == "floor2");
  else
    peer = StartPeer(a, folder.Path(), false, "create,delete");
  Tally& t = floor ? floor->Counts() : peer->Counts();
  ProbeUntilSeen(folder.Path(), t);
  LatencyResult r = OneChangeAtATime(folder.Path(), t, changes, gapUs, true);
  if (floor) floor->Stop(folder.Path());
  JsonLine j;
  j.Add("case", "latency")
      .Add("who", a.Str("peer", ""))
      .Add("changes", changes)
      .Add("lost", r.Lost);
  j.Add("p50_us", Percentile(r.Us, 50)).Add("p99_us", Percentile(r.Us, 99));
  j.Add("max_us", r.Us.empty() ? 0.0 : r.Us.back());
  peer.reset();
  j.Print();
  return 0;
}

struct SetUp {
  double Ms = 0;
  long RssKiB = 0;
};

SetUp RecursiveSetUp(const Args& a, const std::string& root) {
  auto peer = StartPeer(a, root, true);
  SetUp s;
  s.Ms = bench::Ms(peer->WaitReady(0) - peer->SpawnNs());
  s.RssKiB = RssKiB(peer->Pid());
  return s;
}

// inotifywait -r: from its start to "Watches established.", and its resident memory then; the
// same for an empty folder is its own start-up, taken off both.
int Recursive(const Args& a) {
  const std::string tree = a.Str("tree", "");
  const long folders = a.Int("folders", 0);
  if (tree.empty()) Fail("recursive needs --tree", false);
  ScratchFolder empty;
  const SetUp base = RecursiveSetUp(a, empty.Path());
  const SetUp full = RecursiveSetUp(a, tree);
  JsonLine j;
  j.Add("case", "recursive").Add("who", a.Str("peer", "inotifywait")).Add("folders", folders);
  j.Add("setup_ms", full.Ms - base.Ms).Add("rss_kib", full.RssKiB - base.RssKiB);
  j.Add("setup_total_ms", full.Ms).Add("rss_total_kib", full.RssKiB);
  j.Add("empty_setup_ms", base.Ms).Add("empty_rss_kib", base.RssKiB);
  j.Print();
  return 0;
}

// The kernel's own floor for watching a tree: one inotify_add_watch and one listing per folder,
// nothing else (no bookkeeping, no second look), in this process. Folders are opened relative to
// their parent's descriptor and watched as the working folder, the cheapest way to name them. With
// --threads N, N threads share the folders (each with a working folder of its own) and the one
// instance: how far the kernel lets a walk go in parallel.
int Floor(const Args& a) {
  const std::string tree = a.Str("tree", "");
  if (tree.empty()) Fail("floor needs --tree", false);
  const int threads = static_cast<int>(std::max(1L, a.Int("threads", 1)));
  const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  const std::int64_t t0 = NowNs();
  const int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::atomic<long> watches{0};
  std::mutex lock;
  std::condition_variable cv;
  std::vector<int> stack{::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  long outstanding = 1;  // folders queued or being done
  auto worker = [&](bool own) {
    if (own && ::unshare(CLONE_FS) != 0) Fail("unshare");
    std::vector<char> dents(std::size_t{32} * 1024);
    std::vector<int> found;
    std::unique_lock g(lock);
    for (;;) {
      cv.wait(g, [&] { return !stack.empty() || outstanding == 0; });
      if (stack.empty()) break;
      const int fd = stack.back();
      stack.pop_back();
      g.unlock();
      found.clear();
      if (fd >= 0) {
        if (::fchdir(fd) == 0 && ::inotify_add_watch(ino, ".", mask) >= 0) ++watches;
        for (long n; (n = ::getdents64(fd, dents.data(), dents.size())) > 0;) {
          for (long at = 0; at < n;) {
            const auto* de = reinterpret_cast<const dirent64*>(dents.data() + at);
            at += de->d_reclen;
            if (de->d_type != DT_DIR || !std::strcmp(de->d_name, ".") ||
                !std::strcmp(de->d_name, ".."))
              continue;
            found.push_back(
                ::openat(fd, de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          }
        }
        ::close(fd);
      }
      g.lock();
      stack.insert(stack.end(), found.begin(), found.end());
      outstanding += static_cast<long>(found.size()) - 1;
      if (found.size() > 1 || outstanding == 0)
        cv.notify_all();
      else if (!found.empty())
        cv.notify_one();
    }
  };
  if (threads == 1) {
    worker(false);
  } else {
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, true);
    for (std::thread& t : pool) t.join();
  }
  const std::int64_t t1 = NowNs();
  ::close(ino);
  JsonLine j;
  j.Add("case", "recursive").Add("who", "floor").Add("folders", a.Int("folders", 0));
  j.Add("threads", threads).Add("setup_ms", Ms(t1 - t0)).Add("watches", watches.load());
  j.Print();
  return 0;
}

// Every peer on a folder of its own where nothing changes, and our program (already watching):
// context switches over the same seconds.
int Idle(const Args& a) {
  const int seconds = static_cast<int>(a.Int("seconds", 10));
  const int ours = static_cast<int>(a.Int("ours-pid", 0));
  struct Watched {
    std::string Name;
    int Pid;
    std::unique_ptr<ScratchFolder> Folder;
    std::unique_ptr<PeerProcess> Peer;
    std::map<int, long> Seen;
    long Before = 0;
  };
  std::vector<Watched> all;
  for (const char* name : {"inotifywait", "fswatch", "watchdog"}) {
    Watched w;
    w.Name = name;
    w.Folder = std::make_unique<ScratchFolder>();
    w.Peer = std::make_unique<PeerProcess>(
        MakePeer(name, w.Folder->Path(), false, kServiceEvents, WatchdogScript(a)));
    ProbeUntilSeen(w.Folder->Path(), w.Peer->Counts());
    w.Pid = w.Peer->Pid();
    all.push_back(std::move(w));
  }
  if (ours) all.push_back(Watched{"ours", ours, nullptr, nullptr, {}, 0});
  // Idle is what is measured: the count of wake-ups over a fixed while.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto& w : all) w.Before = ContextSwitches(w.Pid, w.Seen);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (auto& w : all) {
    const long after = ContextSwitches(w.Pid, w.Seen);
    JsonLine j;
    j.Add("case", "idle").Add("who", w.Name).Add("seconds", seconds);
    j.Add("switches", after - w.Before);
    j.Add("wakeups_per_s", static_cast<double>(after - w.Before) / seconds);
    j.Print();
  }
  return 0;
}

int MakeTree(const Args& a) {
  const std::string root = a.Str("root", "");
  if (root.empty()) Fail("mktree needs --root", false);
  if (::mkdir(root.c_str(), 0755) != 0) Fail("mkdir " + root);
  MakeFolderTree(root, a.Int("folders", 1000));
  return 0;
}

// A source tree of ten packages, each with its sources and its installed packages: --folders in
// all below the root, --excluded of them in the packages' node_modules folders (those counted),
// the rest in their pkg and src folders and below src, each tree ten to a parent.
int MakeModulesTree(const Args& a) {
  const std::string root = a.Str("root", "");
  const long folders = a.Int("folders", 100000), excluded = a.Int("excluded", 90000);
  constexpr long kPackages = 10;
  if (root.empty()) Fail("mkmodules needs --root", false);
  if (excluded > folders || folders - excluded < 2 * kPackages || excluded < kPackages)
    Fail("mkmodules needs room for every package's pkg, src and node_modules folders", false);
  if (::mkdir(root.c_str(), 0755) != 0) Fail("mkdir " + root);
  for (long p = 0; p < kPackages; ++p) {
    const std::string pkg = root + "/pkg" + std::to_string(p);
    const long kept = (folders - excluded) / kPackages + (p < (folders - excluded) % kPackages);
    const long left = excluded / kPackages + (p < excluded % kPackages);
    for (const std::string& f : {pkg, pkg + "/src", pkg + "/node_modules"})
      if (::mkdir(f.c_str(), 0755) != 0) Fail("mkdir " + f);
    MakeFolderTree(pkg + "/src", kept - 2);
    MakeFolderTree(pkg + "/node_modules", left - 1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    Fail(
        "usage: wendrel-bench-peers burst|writers|latency|recursive|floor|idle|mktree|mkmodules "
        "[--option value]...",
        false);
  const std::string what = argv[1];
  const Args a(argc, argv, 2);
  if (what == "burst") return Burst(a);
  if (what == "writers") return WritersAlone(a);
  if (what == "latency") return Latency(a);
  if (what == "recursive") return Recursive(a);
  if (what == "floor") return Floor(a);
  if (what == "idle") return Idle(a);
  if (what == "mktree") return MakeTree(a);
  if (what == "mkmodules") return MakeModulesTree(a);
  Fail("unknown case '" + what + "'", false);
}
