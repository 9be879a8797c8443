/*
 * Makes timed file changes, follows a watcher's reports of them, reads process figures from /proc
 * and formats the results as JSON. A watcher's reader feeds a Tally through Record while the
 * measuring thread waits on the same atomics, so the order of the stores there matters to the
 * waits here. Append files have to exist before the writers run, and a probe has to be answered
 * before anything is counted. Setup and change errors end the process through Fail, whereas
 * figures that cannot be read come back as 0 or -1.
 */
#include "BenchSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <system_error>
#include <thread>

namespace bench {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

void Fail(const std::string& what, bool withErrno) {
  std::string text = what;
  if (withErrno) text += ": " + std::generic_category().message(errno);
  std::fprintf(stderr, "bench: %s\n", text.c_str());
  // The whole run ends here, whichever thread failed: the others are never joined.
  std::exit(2);  // NOLINT(concurrency-mt-unsafe)
}

const char* KindName(Kind k) {
  // Indexed by the enumerator's value, so the order must follow Kind, and a new kind needs a name
  // here and a larger kKinds.
  static const char* const names[kKinds] = {"create", "delete",   "rename",
                                            "update", "overflow", "other"};
  return names[static_cast<std::size_t>(k)];
}

// The time is stored before its count goes up, so a thread that sees the new count does not read
// the time of an earlier report. Lines rises last, just before the notify, so a waiter woken by it
// finds the count of the kind already raised.
void Tally::Record(Kind k, std::int64_t ns) {
  const auto i = static_cast<std::size_t>(k);
  LastNs[i].store(ns);
  Count[i].fetch_add(1);
  LastLineNs.store(ns);
  Lines.fetch_add(1);
  Lines.notify_all();
}

void ProbeUntilSeen(const std::string& folder, const Tally& tally, int timeoutMs, int settleMs) {
  // Widened before multiplying: 20000 ms is 20,000,000,000 ns, too much for a 32-bit int.
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
  const long before = tally.Lines.load();
  // A probe made before the watcher is ready goes unreported, so each round creates a file under a
  // new name; opening an existing one again would not be a creation.
  for (int i = 0; tally.Lines.load() == before; ++i) {
    if (NowNs() > deadline)
      Fail("the watcher reported none of the probe files in " + folder, false);
    const std::string probe = folder + "/.probe-" + std::to_string(i);
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) Fail("create " + probe);
    ::close(fd);
    // Gives each probe about 100 ms, in steps of 1 ms, before the next is made.
    for (int w = 0; w < 100 && tally.Lines.load() == before; ++w) ::usleep(1000);
  }
  // Late reports of earlier probes must drain first, or they would be counted among the caller's
  // own changes.
  WaitQuiet(tally, NowNs(), settleMs, timeoutMs);
}

bool WaitQuiet(const Tally& tally, std::int64_t sinceNs, int quietMs, int timeoutMs) {
  const std::int64_t quiet = static_cast<std::int64_t>(quietMs) * 1000000;
  const std::int64_t deadline = sinceNs + static_cast<std::int64_t>(timeoutMs) * 1000000;
  for (;;) {
    const std::int64_t now = NowNs();
    // The quiet time runs from the later of sinceNs and the last report. With quietMs 1000 and a
    // last report 400 ms after sinceNs, this holds from 1400 ms on. It is tested before the
    // deadline, so a tally already quiet gives true even when the time is up.
    if (now - std::max(sinceNs, tally.LastLineNs.load()) >= quiet) return true;
    if (now > deadline) return false;
    ::usleep(5000);
  }
}

// Even turns make the folder and odd turns remove it, so 10000 changes are 5000 of each. Each turn
// adds either one sample to Us or one to Lost.
LatencyResult OneChangeAtATime(const std::string& folder, const Tally& tally, long changes,
                               int gapUs, bool byKind) {
  const std::string dir = folder + "/one";
  LatencyResult r;
  r.Us.reserve(static_cast<std::size_t>(changes));
  for (long i = 0; i < changes; ++i) {
    const auto k = static_cast<std::size_t>(i % 2 ? Kind::Delete : Kind::Create);
    const std::atomic<long>& count = byKind ? tally.Count[k] : tally.Lines;
    const std::atomic<std::int64_t>& lastNs = byKind ? tally.LastNs[k] : tally.LastLineNs;
    // Read before the system call, because the report may arrive before the call has returned.
    const long before = count.load();
    if ((i % 2 ? ::rmdir(dir.c_str()) : ::mkdir(dir.c_str(), 0755)) != 0)
      Fail("mkdir/rmdir " + dir);
    const std::int64_t sys = NowNs();
    const std::int64_t deadline = sys + 5000000000LL;
    while (count.load() == before && NowNs() < deadline) {
      // Lines is read first and the count checked again after it. Record raises Lines after the
      // count, so if the count is still old, the awaited report has yet to change Lines, and the
      // wait cannot sleep through it.
      const long lines = tally.Lines.load();
      if (count.load() == before) tally.Lines.wait(lines);
    }
    if (count.load() == before) {
      ++r.Lost;
      continue;
    }
    r.Us.push_back(static_cast<double>(lastNs.load() - sys) / 1e3);
    if (gapUs) ::usleep(static_cast<unsigned>(gapUs));
  }
  return r;
}

// Must agree with what WriteFiles does to a file: RunWriters and MakeAppendFiles divide by this to
// get the number of files.
int ChangesPerFile(WriteMix mix) {
  return mix == WriteMix::Mixed ? 4 : mix == WriteMix::Append ? 200 : 1;
}

WriteMix ParseMix(const std::string& name) {
  if (name == "create") return WriteMix::Create;
  if (name == "mixed") return WriteMix::Mixed;
  if (name == "append") return WriteMix::Append;
  Fail("unknown mix '" + name + "' (create, mixed or append)", false);
}

namespace {

void WriteFiles(const std::string& folder, const std::string& tag, int writer, long first,
                long count, WriteMix mix) {
  static const char kData[16] = {'w', 'e', 'n', 'd', 'r', 'e', 'l', ' ',
                                 'b', 'e', 'n', 'c', 'h', ' ', '!', '\n'};
  char path[4096];
  // Eight bytes more than path, enough for ".moved" and its terminator.
  char moved[sizeof path + 8];
  if (mix == WriteMix::Append) {
    // The rounds are the outer loop, so every file of this writer gets one append before any gets
    // its next.
    for (int round = 0; round < ChangesPerFile(mix); ++round)
      for (long i = first; i < first + count; ++i) {
        std::snprintf(path, sizeof path, "%s/%s%02d-%07ld", folder.c_str(), tag.c_str(), writer, i);
        // Without O_CREAT the file must already exist, under the name MakeAppendFiles gave it for
        // the same tag, writer and number.
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || ::write(fd, kData, sizeof kData) != sizeof kData)
          Fail(std::string("append to ") + path);
        ::close(fd);
      }
    return;
  }
  for (long i = first; i < first + count; ++i) {
    std::snprintf(path, sizeof path, "%s/%s%02d-%07ld", folder.c_str(), tag.c_str(), writer, i);
    // O_EXCL makes a leftover name an error, since opening an existing file would not be the
    // creation being counted.
    const int fd = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) Fail(std::string("create ") + path);
    if (mix == WriteMix::Mixed && ::write(fd, kData, sizeof kData) != sizeof kData)
      Fail(std::string("write ") + path);
    ::close(fd);
    if (mix == WriteMix::Mixed) {
      std::snprintf(moved, sizeof moved, "%s.moved", path);
      if (::rename(path, moved) != 0) Fail(std::string("rename ") + path);
      if (::unlink(moved) != 0) Fail(std::string("delete ") + moved);
    }
  }
}

}  // namespace

// Which files writer `w` of `writers` takes, of `files`.
void WriterShare(long files, int writers, int w, long& first, long& count) {
  // The first files % writers writers take one file more. For 10 files and 3 writers the counts
  // are 4, 3, 3 and the first numbers 0, 4, 7. The loop adds up the shares before w and leaves w's
  // own in count; writers must not be 0.
  first = 0;
  for (int v = 0; v <= w; ++v) {
    count = files / writers + (v < files % writers ? 1 : 0);
    if (v < w) first += count;
  }
}

void MakeAppendFiles(const std::string& folder, int writers, long changes, const std::string& tag) {
  // 200000 changes make 1000 files. Shares and names are worked out as in RunWriters, so each
  // writer finds exactly its own files.
  const long files = changes / ChangesPerFile(WriteMix::Append);
  char path[4096];
  for (int w = 0; w < writers; ++w) {
    long first = 0, count = 0;
    WriterShare(files, writers, w, first, count);
    for (long i = first; i < first + count; ++i) {
      std::snprintf(path, sizeof path, "%s/%s%02d-%07ld", folder.c_str(), tag.c_str(), w, i);
      const int fd = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) Fail(std::string("create ") + path);
      ::close(fd);
    }
  }
}

WriteResult RunWriters(const std::string& folder, int writers, long changes, WriteMix mix,
                       const std::string& tag) {
  WriteResult r;
  r.Files = changes / ChangesPerFile(mix);
  // Rounded down to whole files: 10 changes asked of the mixed kind become 2 files and 8 changes,
  // and 8 is what gets reported.
  r.Changes = r.Files * ChangesPerFile(mix);
  // One place more than there are writers: this thread arrives last of all only after taking
  // StartNs, so no change can precede it.
  std::latch go(writers + 1);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    long first = 0, count = 0;
    WriterShare(r.Files, writers, w, first, count);
    // The loop's own variables are copied, as they are gone by the next turn. The rest is held by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, w, first, count] {
      go.arrive_and_wait();
      WriteFiles(folder, tag, w, first, count, mix);
    });
  }
  r.StartNs = NowNs();
  go.arrive_and_wait();
  for (auto& t : threads) t.join();
  r.EndNs = NowNs();
  return r;
}

ScratchFolder::ScratchFolder(const std::string& leaf) {
  struct stat st;
  const std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)
                               ? "/dev/shm"
                               : std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/wendrel-bench-XXXXXX";
  // mkdtemp writes the name it chose over the X's in place, so pattern holds the real path
  // afterwards.
  if (!::mkdtemp(pattern.data())) Fail("mkdtemp " + pattern);
  FTop = pattern;
  FPath = FTop + "/" + leaf;
  if (::mkdir(FPath.c_str(), 0755) != 0) Fail("mkdir " + FPath);
}

// Removes the outer folder, which takes the leaf handed out by Path with it.
ScratchFolder::~ScratchFolder() { RemoveTree(FTop); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports file system errors without throwing, which the destructor
  // above relies on; a missing path is no error either.
  std::filesystem::remove_all(path, ec);
}

void MakeFolderTree(const std::string& root, long folders) {
  // Taking parents from the front and adding children at the back gives the breadth-first order.
  // For 25 folders the root gets 10, its d0 gets 10 and its d1 gets 5. The root itself must exist
  // already.
  std::deque<std::string> parents{root};
  long made = 0;
  while (made < folders) {
    const std::string parent = parents.front();
    parents.pop_front();
    for (int i = 0; i < 10 && made < folders; ++i, ++made) {
      std::string child = parent + "/d" + std::to_string(i);
      if (::mkdir(child.c_str(), 0755) != 0) Fail("mkdir " + child);
      parents.push_back(std::move(child));
    }
  }
}

namespace {

// Matches the field at the start of a line, so "voluntary_ctxt_switches:" does not also hit the
// nonvoluntary line. Gives -1 when the file cannot be read or lacks the field.
long StatusField(const std::string& statusPath, const char* field) {
  std::ifstream in(statusPath);
  std::string line;
  const std::size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0) return std::strtol(line.c_str() + len, nullptr, 10);
  return -1;
}

// Watches of the inotify descriptors among /proc/<pid>/fd.
long InotifyWatchesOf(const std::string& procDir) {
  long watches = 0;
  DIR* fds = ::opendir((procDir + "/fd").c_str());
  if (!fds) return 0;
  while (dirent* e = ::readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    char target[256];
    const std::string link = procDir + "/fd/" + e->d_name;
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::strcmp(target, "anon_inode:inotify") != 0) continue;
    std::ifstream info(procDir + "/fdinfo/" + e->d_name);
    std::string line;
    // The kernel lists each watch of an inotify descriptor in fdinfo as one line that begins this
    // way.
    while (std::getline(info, line))
      if (line.compare(0, 11, "inotify wd:") == 0) ++watches;
  }
  ::closedir(fds);
  return watches;
}

}  // namespace

double CpuMs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command's name, in parentheses, may hold blanks: the fields are counted after it.
  const std::size_t close = text.rfind(')');
  // A process that has gone leaves the text empty, so there is no parenthesis to find.
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // The first field after the name is number 3 of the stat line; 14 and 15 are user and system
  // time in clock ticks. At 100 ticks a second, 250 ticks come to 2500 ms.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long RssKiB(int pid) {
  const std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
  // Pid 0 stands for this process. The -1 of a missing file or field becomes 0.
  return std::max(0L, StatusField(path, "VmRSS:"));
}

long OwnInotifyWatches() { return InotifyWatchesOf("/proc/self"); }

long SystemInotifyWatches() {
  long watches = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc))
    if (e->d_name[0] >= '1' && e->d_name[0] <= '9')
      watches += InotifyWatchesOf(std::string("/proc/") + e->d_name);
  ::closedir(proc);
  return watches;
}

long MaxUserWatches() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  long v = 0;
  in >> v;
  return v;
}

long ContextSwitches(int pid, std::map<int, long>& seen) {
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* tasks = ::opendir(taskDir.c_str())) {
    while (dirent* e = ::readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      const std::string status = taskDir + "/" + e->d_name + "/status";
      const long v = StatusField(status, "voluntary_ctxt_switches:");
      const long nv = StatusField(status, "nonvoluntary_ctxt_switches:");
      // Replaces the thread's earlier total, and leaves it alone if the thread ended before it
      // could be read. If threads at 100 and 50 give 150, and later the first stands at 120 with
      // the second gone, the sum is 170 and the difference 20. This needs the same map at both
      // readings.
      if (v >= 0 && nv >= 0) seen[std::atoi(e->d_name)] = v + nv;
    }
    ::closedir(tasks);
  }
  long sum = 0;
  for (const auto& [tid, n] : seen) sum += n;
  return sum;
}

// Interpolates between the two nearest ranks: for 10, 20, 30, 40 and p = 50 the rank is 1.5,
// giving 25. p must lie within 0 to 100. Latency in the peers' driver relies on the sorting, as it
// then takes the last element for the maximum.
double Percentile(std::vector<double>& sample, double p) {
  if (sample.empty()) return 0;
  std::sort(sample.begin(), sample.end());
  const double rank = p / 100.0 * static_cast<double>(sample.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(rank));
  const std::size_t hi = std::min(sample.size() - 1, lo + 1);
  return sample[lo] + (sample[hi] - sample[lo]) * (rank - static_cast<double>(lo));
}

// Puts a comma before every key but the first. Keys are written unescaped, so they must hold no
// quotes, backslashes or control characters.
void JsonLine::Key(const std::string& key) {
  if (!FBody.empty()) FBody += ", ";
  FBody += "\"" + key + "\": ";
}

JsonLine& JsonLine::Add(const std::string& key, const std::string& value) {
  Key(key);
  FBody += '"';
  for (const char c : value) {
    if (c == '"' || c == '\\') {
      FBody += '\\';
      FBody += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      FBody += esc;
    } else {
      FBody += c;
    }
  }
  FBody += '"';
  return *this;
}

JsonLine& JsonLine::Add(const std::string& key, double value) {
  Key(key);
  char text[64];
  // JSON has no form for NaN or infinity, so both are written as 0. Six significant digits remain:
  // 1234567 becomes 1.23457e+06.
  std::snprintf(text, sizeof text, "%.6g", std::isfinite(value) ? value : 0.0);
  FBody += text;
  return *this;
}

JsonLine& JsonLine::Add(const std::string& key, long value) {
  Key(key);
  FBody += std::to_string(value);
  return *this;
}

// A string literal would convert to bool before std::string; the const char* overload in the
// header keeps it from landing here.
JsonLine& JsonLine::Add(const std::string& key, bool value) {
  Key(key);
  FBody += value ? "true" : "false";
  return *this;
}

void JsonLine::Print() const {
  std::printf("%s\n", Text().c_str());
  std::fflush(stdout);
}

Args::Args(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0) Fail("unexpected argument '" + name + "'", false);
    name = name.substr(2);
    // The next argument is the value unless it starts with "--", so "-5" is taken as one. A name
    // with no value gets "1", and a repeated name keeps its last value.
    if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
      FValues[name] = argv[++i];
    else
      FValues[name] = "1";
  }
}

std::string Args::Str(const std::string& name, const std::string& def) const {
  const auto it = FValues.find(name);
  return it == FValues.end() ? def : it->second;
}

long Args::Int(const std::string& name, long def) const {
  const auto it = FValues.find(name);
  // The default stands in for an absent name, not for bad text: a value that does not start with a
  // number gives 0.
  return it == FValues.end() ? def : std::strtol(it->second.c_str(), nullptr, 10);
}

// Tests presence alone, so "--name 0" counts as set too.
bool Args::Flag(const std::string& name) const { return FValues.count(name) != 0; }

}  // namespace bench
