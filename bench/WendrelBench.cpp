// Our side of every case: the program's real main window, started the way the program starts it
// (class library scope, the component unit, Application->Initialize, CreateForm, Run) on the
// offscreen platform, the folder typed in and "Active" ticked. Prints one JSON line per run.
//
//   wendrel-bench burst --writers N --changes M --mix create|mixed
//   wendrel-bench latency --changes N
//   wendrel-bench recursive --tree PATH --folders N [--exclude PATTERN --watches W]
//   wendrel-bench excluded-burst --tree PATH --into FOLDER --changes M [--exclude PATTERN]
//   wendrel-bench log --lines N --burst B
//   wendrel-bench idle           (prints "ready", watches until its standard input ends)
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Wendrel.h"
#include "WendrelMain.h"
#include "shell/linux/ChangeNotify.h"
#include "vcl/ComObj.h"
#include "vcl/Forms.h"
#include "vcl/qt/QtSupport.h"

using namespace bench;

namespace {

// Runs `fn` on the GUI thread at its next turn of the loop.
void OnGuiThread(std::function<void()> fn) {
  QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

// What a case does once the window is up, on the GUI thread; it ends the run with Finish.
struct Case {
  virtual ~Case() = default;
  virtual void Start(TfrmWendrelMain& form) = 0;
};

JsonLine result;
std::string failure;

// The GUI thread's CPU time so far, read from any thread.
pthread_t guiThread;
std::int64_t GuiCpuNs() {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(guiThread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The CPU time so far of the whole process, its ended threads' included.
std::int64_t ProcessCpuNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void Finish() {
  if (frmWendrelMain) frmWendrelMain->Close();
}

// What the window's component leaves out: the window itself has no field for it, so a case that
// wants it sets the component's property, as a program that reuses the window would.
void LeaveOut(TfrmWendrelMain& form, const std::string& pattern) {
  TStrings patterns;
  if (!pattern.empty()) patterns.Add(pattern);
  form.cmpWendrel->SetExcludePatterns(&patterns);
}

// The CPU time so far of each of this process's threads, in ns, by thread: the scheduler's own
// count (schedstat), finer than the clock ticks of stat.
std::map<int, std::int64_t> ThreadCpuNs() {
  std::map<int, std::int64_t> out;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {  // NOLINT(concurrency-mt-unsafe): one stream, one thread
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    long long ns = 0;
    if (in >> ns) out[std::atoi(e->d_name)] = ns;
  }
  ::closedir(d);
  return out;
}

// Types the folder in, sets the recursion box and ticks "Active", as a user would.
void SwitchOn(TfrmWendrelMain& form, const std::string& folder, bool recursive) {
  form.edtFolder->SetText(folder);
  form.chbRecurseSubfolders->SetChecked(recursive);
  form.chbActive->SetChecked(true);
  if (!form.cmpWendrel->Active()) throw std::runtime_error("the watch did not switch on");
}

// Stamps every OnChange into `tally`: on entry (what a handler sees) or once the handler has put
// its line into the log.
void StampOnChange(TfrmWendrelMain& form, Tally& tally, bool onEntry) {
  const TNotifyEvent handler = form.cmpWendrel->OnChange();
  form.cmpWendrel->SetOnChange(TNotifyEvent([handler, &tally, onEntry](TObject* sender) {
    if (onEntry) tally.Record(Kind::Other, NowNs());
    handler(sender);
    if (!onEntry) tally.Record(Kind::Other, NowNs());
  }));
}

// A case that watches a scratch folder of its own: the handler stamped, the watch switched on,
// then Drive runs on a thread of its own (the writers' side) while the loop runs the window.
struct WatchingCase : Case {
  std::unique_ptr<ScratchFolder> Folder = std::make_unique<ScratchFolder>();
  Tally Stamps;
  std::thread Controller;
  bool StampOnEntry = false;

  void Start(TfrmWendrelMain& form) override {
    StampOnChange(form, Stamps, StampOnEntry);
    SwitchOn(form, Folder->Path(), false);
    Controller = std::thread([this, &form] {
      ProbeUntilSeen(Folder->Path(), Stamps);
      Drive(form);
    });
  }
  virtual void Drive(TfrmWendrelMain& form) = 0;
  ~WatchingCase() override {
    if (Controller.joinable()) Controller.join();
  }
};

// ---------------------------------------------------------------------------------------------
// 1. Burst: writers against the window's log.
struct BurstCase : WatchingCase {
  explicit BurstCase(const Args& a)
      : Writers(static_cast<int>(a.Int("writers", 1))),
        Changes(a.Int("changes", 200000)),
        MixName(a.Str("mix", "create")),
        Mix(ParseMix(MixName)),
        QuietMs(static_cast<int>(a.Int("quiet-ms", 1000))) {}
  int Writers;
  long Changes;
  std::string MixName;
  WriteMix Mix;
  int QuietMs;

  void Drive(TfrmWendrelMain& form) override {
    const long base = Stamps.Lines.load();
    const std::uint64_t overflowsBefore = ChangeNotifyOverflowCount();
    std::map<int, long> threads;
    const long switchesBefore = ContextSwitches(static_cast<int>(::getpid()), threads);
    const std::int64_t guiBefore = GuiCpuNs();
    const WriteResult w = RunWriters(Folder->Path(), Writers, Changes, Mix);
    const bool settled = WaitQuiet(Stamps, w.EndNs, QuietMs, 180000);
    const std::int64_t guiCpu = GuiCpuNs() - guiBefore;
    const long switches = ContextSwitches(static_cast<int>(::getpid()), threads) - switchesBefore;
    const std::int64_t last = Stamps.LastLineNs.load();
    const long delivered = Stamps.Lines.load() - base;
    const long overflows = static_cast<long>(ChangeNotifyOverflowCount() - overflowsBefore);
    OnGuiThread([=, this, &form] {
      // What the user sees: the log's own count, probes and all, against what was stamped.
      const long logLines = form.memLog->Lines()->Count();
      form.chbActive->SetChecked(false);
      result.Add("case", "burst").Add("who", "ours").Add("writers", Writers);
      result.Add("mix", MixName).Add("changes", w.Changes).Add("files", w.Files);
      result.Add("write_ms", Ms(w.EndNs - w.StartNs));
      result.Add("last_ms", delivered ? Ms(last - w.StartNs) : 0.0).Add("lines", delivered);
      result.Add("log_lines", logLines).Add("log_lines_expected", Stamps.Lines.load());
      result.Add("overflow", overflows).Add("settled", settled);
      // What the GUI thread spent on the burst, all of it (dispatch, the handler, painting).
      result.Add("gui_cpu_ms", Ms(guiCpu));
      result.Add(
          "gui_us_per_notification",
          delivered ? static_cast<double>(guiCpu) / 1e3 / static_cast<double>(delivered) : 0.0);
      // Every thread of the process, the writers' included: how often somebody slept and woke.
      result.Add("context_switches", switches);
      Finish();
    });
  }
};

// ---------------------------------------------------------------------------------------------
// 2. Latency: one change at a time, from the system call's return to OnChange.
struct LatencyCase : WatchingCase {
  explicit LatencyCase(const Args& a)
      : Changes(a.Int("changes", 10000)), GapUs(static_cast<int>(a.Int("gap-us", 200))) {
    StampOnEntry = true;
  }
  long Changes;
  int GapUs;

  void Drive(TfrmWendrelMain&) override {
    LatencyResult r = OneChangeAtATime(Folder->Path(), Stamps, Changes, GapUs, false);
    const double p50 = Percentile(r.Us, 50), p99 = Percentile(r.Us, 99);
    const double max = r.Us.empty() ? 0.0 : r.Us.back();
    OnGuiThread([this, lost = r.Lost, p50, p99, max] {
      result.Add("case", "latency").Add("who", "ours").Add("changes", Changes).Add("lost", lost);
      result.Add("p50_us", p50).Add("p99_us", p99).Add("max_us", max);
      Finish();
    });
  }
};

// ---------------------------------------------------------------------------------------------
// 3. Recursive start: ticking "Active" on a tree, until the registration is complete.
struct RecursiveCase : Case {
  explicit RecursiveCase(const Args& a)
      : Tree(a.Str("tree", "")),
        Folders(a.Int("folders", 0)),
        Exclude(a.Str("exclude", "")),
        Watches(a.Int("watches", Folders + 1)) {
    if (Tree.empty()) Fail("recursive needs --tree", false);
  }
  std::string Tree;
  long Folders;
  // A pattern the watch leaves out, and the watches the tree then needs (the folders not left
  // out, the tree's own included).
  std::string Exclude;
  long Watches;
  void Start(TfrmWendrelMain& form) override;
};

void RecursiveCase::Start(TfrmWendrelMain& form) {
  const std::string& tree = Tree;
  const long folders = Folders;
  const long need = Watches;
  const long inUse = SystemInotifyWatches();
  const long limit = MaxUserWatches();
  result.Add("case", "recursive").Add("who", "ours").Add("folders", folders);
  if (!Exclude.empty()) result.Add("exclude", Exclude);
  if (inUse + need > limit) {
    result.Add("skipped", "watch limit: " + std::to_string(inUse) + " in use + " +
                              std::to_string(need) + " needed > fs.inotify.max_user_watches " +
                              std::to_string(limit));
    Finish();
    return;
  }
  // The peer's figures are its cost for the tree less its cost for an empty folder; ours are
  // taken the same way: a watch on an empty folder first pays what any watch costs (the kernel
  // instance, the reader and its buffers), and stays on while the tree is measured.
  ScratchFolder empty;
  TWendrel warm(nullptr);
  warm.SetFolder(empty.Path());
  warm.SetRecurseSubfolders(true);
  const long rssBare = RssKiB();
  const std::int64_t e0 = NowNs();
  warm.SetActive(true);
  const std::int64_t e1 = NowNs();
  const long rssBefore = RssKiB();
  LeaveOut(form, Exclude);
  const std::int64_t c0 = ProcessCpuNs();
  const std::int64_t t0 = NowNs();
  SwitchOn(form, tree, true);
  const std::int64_t t1 = NowNs();
  const std::int64_t c1 = ProcessCpuNs();
  const long rssAfter = RssKiB();
  const long watches = static_cast<long>(ChangeNotifyWatchCount()) - 1;  // less the empty folder's
  result.Add("setup_ms", Ms(t1 - t0)).Add("rss_kib", rssAfter - rssBefore);
  // Every thread of the walk has ended by then, so its time is all in the process's.
  result.Add("cpu_ms", Ms(c1 - c0));
  result.Add("empty_setup_ms", Ms(e1 - e0)).Add("empty_rss_kib", rssBefore - rssBare);
  result.Add("watches", watches);
  result.Add("complete", watches == need);
  form.chbActive->SetChecked(false);
  warm.SetActive(false);
  Finish();
}

// ---------------------------------------------------------------------------------------------
// 3b. A burst inside a part of the tree that the watch leaves out: what reading it costs the
// service (its threads' CPU time and wake-ups over the burst; the writers' own threads, made for
// it, are not counted) and what reaches the window. Without --exclude, the same burst watched.
struct ExcludedBurstCase : Case {
  explicit ExcludedBurstCase(const Args& a)
      : Tree(a.Str("tree", "")),
        Into(a.Str("into", "")),
        Exclude(a.Str("exclude", "")),
        Writers(static_cast<int>(a.Int("writers", 1))),
        Changes(a.Int("changes", 200000)),
        QuietMs(static_cast<int>(a.Int("quiet-ms", 1000))) {
    if (Tree.empty() || Into.empty()) Fail("excluded-burst needs --tree and --into", false);
  }
  std::string Tree, Into, Exclude;
  int Writers;
  long Changes;
  int QuietMs;
  Tally Stamps;
  std::thread Controller;
  ~ExcludedBurstCase() override {
    if (Controller.joinable()) Controller.join();
  }

  void Start(TfrmWendrelMain& form) override {
    StampOnChange(form, Stamps, false);
    LeaveOut(form, Exclude);
    SwitchOn(form, Tree, true);
    Controller = std::thread([this, &form] {
      // Watching: a change in the tree's own folder is told.
      ProbeUntilSeen(Tree, Stamps);
      const long base = Stamps.Lines.load();
      std::map<int, long> seen;
      ContextSwitches(static_cast<int>(::getpid()), seen);
      const std::map<int, std::int64_t> before = ThreadCpuNs();
      // Names of this run's own: the tree is made once for several runs.
      const WriteResult w = RunWriters(Tree + "/" + Into, Writers, Changes, WriteMix::Create,
                                       "b" + std::to_string(::getpid()) + "-");
      const bool settled = WaitQuiet(Stamps, w.EndNs, QuietMs, 180000);
      const std::map<int, std::int64_t> after = ThreadCpuNs();
      // This thread writes and waits: it is neither the GUI thread nor the service's.
      const int self = static_cast<int>(::gettid());
      std::int64_t serviceNs = 0;
      for (const auto& [tid, ns] : before) {
        if (tid == self) continue;
        const auto now = after.find(tid);
        if (now != after.end()) serviceNs += now->second - ns;
      }
      // The writers' switches are theirs: only the threads that were there before count.
      std::map<int, long> seenAfter = seen;
      ContextSwitches(static_cast<int>(::getpid()), seenAfter);
      long switches = 0;
      for (const auto& [tid, n] : seen) {
        if (tid == self) continue;
        const auto now = seenAfter.find(tid);
        if (now != seenAfter.end()) switches += now->second - n;
      }
      const long delivered = Stamps.Lines.load() - base;
      OnGuiThread([=, this, &form] {
        form.chbActive->SetChecked(false);
        result.Add("case", "excluded-burst").Add("who", "ours").Add("exclude", Exclude);
        result.Add("changes", w.Changes).Add("write_ms", Ms(w.EndNs - w.StartNs));
        result.Add("lines", delivered).Add("settled", settled);
        // The process's threads but the writers': the GUI thread and the service's reader.
        result.Add("service_cpu_ms", Ms(serviceNs)).Add("service_switches", switches);
        result.Add("last_ms", delivered ? Ms(Stamps.LastLineNs.load() - w.StartNs) : 0.0);
        Finish();
      });
    });
  }
};

// ---------------------------------------------------------------------------------------------
// 4. Log: lines added in bursts while the window is shown; a 16 ms timer measures how long the
// loop is kept from its other work.
struct LogCase : Case {
  explicit LogCase(const Args& a) : Total(a.Int("lines", 1000000)), Burst(a.Int("burst", 1000)) {}
  long Total;
  long Burst;
  long Added = 0;
  std::int64_t StartNs = 0, AddedNs = 0;
  QTimer Frame;
  QElapsedTimer SinceFrame;
  double WorstLatenessMs = 0;
  long Frames = 0;
  QPlainTextEdit* View = nullptr;
  std::vector<std::string> Texts;

  // Lines the widget can show: a read-only memo shows them in a view of its own over the editor.
  long Shown() const {
    if (QObject* log = View->findChild<QObject*>("log")) return log->property("rowCount").toInt();
    return View->blockCount();
  }

  void Start(TfrmWendrelMain& form) override {
    View = static_cast<QPlainTextEdit*>(WindowWidget(form.memLog->Handle()));
    for (int i = 0; i < 16; ++i)
      Texts.push_back("Content of \"/home/user/projects/wendrel/folder-" + std::to_string(i) +
                      "\" was changed at 12.03.2024 14:" + std::to_string(10 + i) + ":07");
    Frame.setTimerType(Qt::PreciseTimer);
    Frame.setInterval(16);
    QObject::connect(&Frame, &QTimer::timeout, [this] {
      const double late = static_cast<double>(SinceFrame.nsecsElapsed()) / 1e6 - 16.0;
      if (late > WorstLatenessMs) WorstLatenessMs = late;
      ++Frames;
      SinceFrame.restart();
    });
    SinceFrame.start();
    Frame.start();
    StartNs = NowNs();
    OnGuiThread([this, &form] { AddBurst(form); });
  }

  void AddBurst(TfrmWendrelMain& form) {
    TStrings* lines = form.memLog->Lines();
    for (long i = 0; i < Burst && Added < Total; ++i, ++Added)
      lines->Add(Texts[static_cast<std::size_t>(Added) % Texts.size()]);
    if (Added < Total) {
      OnGuiThread([this, &form] { AddBurst(form); });
      return;
    }
    AddedNs = NowNs();
    WaitShown(form);
  }

  // The widget catches up a slice per turn; the case ends once it shows the last line.
  void WaitShown(TfrmWendrelMain& form) {
    if (View && Shown() < Total) {
      QTimer::singleShot(1, [this, &form] { WaitShown(form); });
      return;
    }
    const std::int64_t shown = NowNs();
    Frame.stop();
    result.Add("case", "log").Add("who", "ours").Add("lines", Total).Add("burst", Burst);
    result.Add("add_ms", Ms(AddedNs - StartNs)).Add("shown_ms", Ms(shown - StartNs));
    result.Add("lines_per_s",
               static_cast<double>(Total) / (static_cast<double>(shown - StartNs) / 1e9));
    result.Add("add_lines_per_s",
               static_cast<double>(Total) / (static_cast<double>(AddedNs - StartNs) / 1e9));
    result.Add("widget_lines", View ? Shown() : -1L);
    result.Add("worst_pause_ms", WorstLatenessMs).Add("frames", Frames);
    Finish();
  }
};

// ---------------------------------------------------------------------------------------------
// 5. Idle: watching a folder where nothing changes; whoever started us counts our wake-ups.
struct IdleCase : WatchingCase {
  std::unique_ptr<QSocketNotifier> Input;

  void Start(TfrmWendrelMain& form) override {
    WatchingCase::Start(form);
    Input = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    QObject::connect(Input.get(), &QSocketNotifier::activated, [this] {
      char buf[256];
      if (::read(0, buf, sizeof buf) <= 0) {
        Input->setEnabled(false);
        result.Add("case", "idle").Add("who", "ours").Add("lines", Stamps.Lines.load());
        Finish();
      }
    });
  }
  void Drive(TfrmWendrelMain&) override {
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
  }
};

int Run(int argc, char** argv, const std::string& what, const Args& a) {
  guiThread = pthread_self();
  TClassLibraryScope ClassLibrary(argc, argv);
  WendrelUnit WendrelStartup;
  Application->Initialize();
  Application->SetTitle("Norlith Wendrel Demo");
  // A message box would wait for a user who is not there: a failure ends the run instead.
  Application->OnException = [](TObject*, const std::exception& e) {
    failure = e.what();
    Finish();
  };
  Application->CreateForm(frmWendrelMain);

  std::unique_ptr<Case> run;
  if (what == "burst")
    run = std::make_unique<BurstCase>(a);
  else if (what == "latency")
    run = std::make_unique<LatencyCase>(a);
  else if (what == "recursive")
    run = std::make_unique<RecursiveCase>(a);
  else if (what == "excluded-burst")
    run = std::make_unique<ExcludedBurstCase>(a);
  else if (what == "log")
    run = std::make_unique<LogCase>(a);
  else if (what == "idle")
    run = std::make_unique<IdleCase>();
  else
    Fail("unknown case '" + what + "' (burst, latency, recursive, excluded-burst, log or idle)",
         false);

  QTimer::singleShot(0, [&] { CallGuarded(frmWendrelMain, [&] { run->Start(*frmWendrelMain); }); });
  Application->Run();
  if (!failure.empty()) Fail(what + ": " + failure, false);
  result.Print();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    Fail("usage: wendrel-bench burst|latency|recursive|excluded-burst|log|idle [--option value]...",
         false);
  // Before any thread is started.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // NOLINT(concurrency-mt-unsafe)
  const std::string what = argv[1];
  const Args a(argc, argv, 2);
  int qtArgc = 1;
  return Run(qtArgc, argv, what, a);
}
