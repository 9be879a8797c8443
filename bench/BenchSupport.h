// What the benchmark drivers share: one clock, the writers that make the changes, folder trees,
// the process's own resident memory and inotify watches, and the one-line JSON result.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Monotonic nanoseconds; every timestamp of every driver comes from here.
std::int64_t NowNs();
double Ms(std::int64_t ns);

// Fails the run with a message that names what failed (and errno's text when asked to).
[[noreturn]] void Fail(const std::string& what, bool withErrno = true);

// What the writers do to each of their files.
enum class WriteMix {
  Create,  // one change per file: create it empty
  Mixed,   // four changes per file: create, write 16 bytes, rename, delete
  Append,  // 200 changes per file, made beforehand (MakeAppendFiles): 16 bytes appended, each
           // time opened and closed again, a writer's files taken in turn
};
int ChangesPerFile(WriteMix mix);
WriteMix ParseMix(const std::string& name);

// The files that RunWriters with the same arguments and WriteMix::Append appends to.
void MakeAppendFiles(const std::string& folder, int writers, long changes,
                     const std::string& tag = "w");

struct WriteResult {
  std::int64_t StartNs = 0;  // just before the first change
  std::int64_t EndNs = 0;    // after the last writer's last change
  long Changes = 0;
  long Files = 0;
};

// `writers` threads make `changes` changes in `folder`, as evenly shared as the mix allows,
// released together. Names carry `tag` so that runs in one folder never collide.
WriteResult RunWriters(const std::string& folder, int writers, long changes, WriteMix mix,
                       const std::string& tag = "w");

// A fresh folder on tmpfs (/dev/shm when it is there), removed with its contents at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& leaf = "watched");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FTop;
  std::string FPath;
};
void RemoveTree(const std::string& path);

// Makes `folders` folders below `root` (root itself not counted), breadth first, ten to a
// parent, so 100,000 folders stand five levels deep.
void MakeFolderTree(const std::string& root, long folders);

// Resident memory of a process in KiB (VmRSS), 0 when it has gone.
long RssKiB(int pid = 0);
// CPU time of a process so far, user and system, all threads, in ms; -1 when it has gone.
double CpuMs(int pid);
// inotify watches held by this process, over all its inotify descriptors.
long OwnInotifyWatches();
// inotify watches held by all processes of this machine that can be read: for checking the
// per-user watch limit before a large recursive watch.
long SystemInotifyWatches();
long MaxUserWatches();

// Context switches (voluntary + involuntary) summed over all threads of a process; threads that
// ended between two readings are kept in `seen` so that their switches still count.
long ContextSwitches(int pid, std::map<int, long>& seen);

enum class Kind { Create, Delete, Rename, Update, Overflow, Other };
constexpr std::size_t kKinds = 6;
const char* KindName(Kind k);

// Counts per kind of change, and when the last of each (and of all) arrived.
struct Tally {
  std::array<std::atomic<long>, kKinds> Count{};
  std::array<std::atomic<std::int64_t>, kKinds> LastNs{};
  std::atomic<long> Lines{0};
  std::atomic<std::int64_t> LastLineNs{0};
  void Record(Kind k, std::int64_t ns);
  long Of(Kind k) const { return Count[static_cast<std::size_t>(k)].load(); }
};

// Makes probe files in `folder` until the watcher reports one (a watcher that reports nothing in
// `timeoutMs` fails the run), then waits until its report has been quiet for `settleMs`.
void ProbeUntilSeen(const std::string& folder, const Tally& tally, int timeoutMs = 20000,
                    int settleMs = 300);
// Waits until nothing has been reported for `quietMs` after `sinceNs` (the writers' end); false
// when reports still came `timeoutMs` after it.
bool WaitQuiet(const Tally& tally, std::int64_t sinceNs, int quietMs, int timeoutMs);

// Makes and removes one folder in `folder`, `changes` times, each change the only one in flight:
// waits until the watcher has reported it before the next. A watcher that reports changes by kind
// is waited for by kind (a made folder is a Create, a removed one a Delete), so that the extra
// lines some print (the parent folder "modified") do not count as the answer.
struct LatencyResult {
  std::vector<double> Us;  // system call's return to the report, per change reported
  long Lost = 0;           // changes not reported within 5 s
};
LatencyResult OneChangeAtATime(const std::string& folder, const Tally& tally, long changes,
                               int gapUs, bool byKind);

// Percentiles of a sample, in its own unit (the sample is sorted in place).
double Percentile(std::vector<double>& sample, double p);

// One flat JSON object, written as one line.
class JsonLine {
 public:
  JsonLine& Add(const std::string& key, const std::string& value);
  JsonLine& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
  JsonLine& Add(const std::string& key, double value);
  JsonLine& Add(const std::string& key, long value);
  JsonLine& Add(const std::string& key, int value) { return Add(key, static_cast<long>(value)); }
  JsonLine& Add(const std::string& key, bool value);
  std::string Text() const { return "{" + FBody + "}"; }
  // To standard output, flushed: the runner reads the driver's last line.
  void Print() const;

 private:
  void Key(const std::string& key);
  std::string FBody;
};

// Command line: "--name value" pairs after the case name.
class Args {
 public:
  Args(int argc, char** argv, int first);
  std::string Str(const std::string& name, const std::string& def) const;
  long Int(const std::string& name, long def) const;
  bool Flag(const std::string& name) const;

 private:
  std::map<std::string, std::string> FValues;
};

}  // namespace bench
