/*
 * Starts another file watcher as a child process and tallies the changes it reports. MakePeer
 * chooses a command line and the matching line parser by name; PeerProcess spawns the command with
 * its standard output and error on two pipes, each drained by its own thread. Output lines pass
 * through Classify into FTally, while error text gathers in FErrText under FErrMutex and sets
 * FReadyNs, which WaitReady polls. The threads stop at end of file, so the destructor ends the
 * child before joining them.
 */
#include "PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "BenchSupport.h"

extern char** environ;

namespace bench {

namespace {

bool Has(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

// "%e %w%f": the event names come first, comma-separated.
Kind ClassifyInotifywait(const std::string& line) {
  const std::string events = line.substr(0, line.find(' '));
  // The tests run in order and the first match wins, so a line that names several events counts
  // once.
  if (Has(events, "Q_OVERFLOW")) return Kind::Overflow;
  if (Has(events, "MOVED_TO")) return Kind::Rename;
  if (Has(events, "MOVED_FROM")) return Kind::Other;  // the first half of a rename
  if (Has(events, "CREATE")) return Kind::Create;
  if (Has(events, "DELETE")) return Kind::Delete;
  if (Has(events, "CLOSE_WRITE") || Has(events, "MODIFY") || Has(events, "ATTRIB"))
    return Kind::Update;
  return Kind::Other;
}

// "path Flag Flag ...": the flags follow the last path; names here never hold a blank.
Kind ClassifyFswatch(const std::string& line) {
  const std::size_t blank = line.find(' ');
  // Without a blank there are no flags and the line is Other. With several, the order below
  // decides: "/t/a Created Updated" is a Create.
  const std::string flags = blank == std::string::npos ? "" : line.substr(blank);
  if (Has(flags, "Overflow")) return Kind::Overflow;
  if (Has(flags, "MovedTo")) return Kind::Rename;
  if (Has(flags, "MovedFrom")) return Kind::Other;
  if (Has(flags, "Created")) return Kind::Create;
  if (Has(flags, "Removed")) return Kind::Delete;
  if (Has(flags, "Updated")) return Kind::Update;
  return Kind::Other;
}

// wendrel-watch: "<kind>\t<path>[\t<new path>]".
Kind ClassifyWendrelWatch(const std::string& line) {
  const std::string kind = line.substr(0, line.find('\t'));
  if (kind == "created" || kind == "folder-created") return Kind::Create;
  if (kind == "deleted" || kind == "folder-deleted") return Kind::Delete;
  if (kind == "renamed" || kind == "folder-renamed") return Kind::Rename;
  if (kind == "updated" || kind == "attributes") return Kind::Update;
  if (kind == "folder-updated") return Kind::Overflow;  // what the watch could not keep
  return Kind::Other;
}

// watchdog_peer.py: "<event type> <is directory> <path> [<destination>]".
Kind ClassifyWatchdog(const std::string& line) {
  const std::string type = line.substr(0, line.find(' '));
  if (type == "overflow") return Kind::Overflow;
  if (type == "moved") return Kind::Rename;
  if (type == "created") return Kind::Create;
  if (type == "deleted") return Kind::Delete;
  // For a folder, as in "modified dir /t", the line holds " dir " and falls through to Other.
  if ((type == "modified" || type == "closed") && !Has(line, " dir ")) return Kind::Update;
  return Kind::Other;
}

}  // namespace

PeerSpec MakePeer(const std::string& name, const std::string& folder, bool recursive,
                  const std::string& inotifyEvents, const std::string& watchdogScript) {
  PeerSpec s;
  s.Name = name;
  if (name == "inotifywait") {
    s.Argv = {"inotifywait", "-m", "--format", "%e %w%f"};
    if (recursive) s.Argv.push_back("-r");
    std::size_t from = 0;
    // One -e per event: "create,moved_to" gives "create" from 0 to the comma at 6, then "moved_to"
    // from 7 to the end. An empty list adds no -e.
    while (from <= inotifyEvents.size() && !inotifyEvents.empty()) {
      const std::size_t comma = inotifyEvents.find(',', from);
      s.Argv.push_back("-e");
      s.Argv.push_back(inotifyEvents.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    s.Argv.push_back(folder);
    s.Classify = ClassifyInotifywait;
    s.ReadyText = "Watches established.";
  } else if (name == "fswatch") {
    // Its shortest latency: the monitor sleeps that long between reads of the kernel queue.
    s.Argv = {"fswatch", "-m", "inotify_monitor", "-x", "--allow-overflow", "-l", "0.1"};
    if (recursive) s.Argv.push_back("-r");
    s.Argv.push_back(folder);
    // ReadyText stays empty here, so FReadyNs is never set and WaitReady returns 0 after its
    // timeout or the peer's exit.
    s.Classify = ClassifyFswatch;
  } else if (name == "watchdog") {
    s.Argv = {"/usr/bin/python3", watchdogScript, folder};
    if (recursive) s.Argv.push_back("--recursive");
    s.Classify = ClassifyWatchdog;
    s.ReadyText = "watching";
#ifdef WENDREL_WATCH_BINARY
  } else if (name == "wendrel-watch") {
    // Our own command, as a script starts it: the same watch the program makes, as text.
    s.Argv = {WENDREL_WATCH_BINARY};
    if (recursive) s.Argv.push_back("-r");
    s.Argv.push_back(folder);
    s.Classify = ClassifyWendrelWatch;
    s.ReadyText = "Watching 1 folder.";
#endif
  } else {
    Fail("unknown peer '" + name + "' (inotifywait, fswatch, watchdog or wendrel-watch)", false);
  }
  return s;
}

PeerProcess::PeerProcess(const PeerSpec& spec) : FSpec(spec) {
  int out[2], err[2];
  // The child loses these descriptors at exec; the copies that dup2 makes as 1 and 2 don't inherit
  // the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) Fail("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  // The pointers lead into FSpec's own strings, which outlive the spawn call.
  for (auto& a : FSpec.Argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  FSpawnNs = NowNs();
  const int rc = ::posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; if they stayed open, the readers would never see
  // end of file.
  if (rc != 0) {
    // posix_spawnp returns its error number instead of setting errno.
    errno = rc;
    Fail("start " + FSpec.Argv[0]);
  }
  FOut = out[0];
  FErr = err[0];
  FOutReader = std::thread([this] { ReadOutput(); });
  FErrReader = std::thread([this] { ReadError(); });
}

PeerProcess::~PeerProcess() {
  // Exited sets FPid to -1 once it has reaped the child, so a reaped id is not signalled here.
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  // The descriptors are closed only after both joins, since the readers use them until they
  // return.
  FOutReader.join();
  FErrReader.join();
  ::close(FOut);
  ::close(FErr);
}

void PeerProcess::ReadOutput() {
  std::vector<char> buf(1 << 16);
  std::string partial;
  for (;;) {
    const ssize_t n = ::read(FOut, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // One time per read: all lines completed by the same chunk share it.
    const std::int64_t now = NowNs();
    std::size_t from = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      if (buf[i] != '\n') continue;
      partial.append(buf.data() + from, i - from);
      FTally.Record(FSpec.Classify(partial), now);
      partial.clear();
      from = i + 1;
    }
    // Keeps an unfinished line for the next read: after "CREATE /t/a\nCRE", the "CRE" waits for
    // "ATE /t/b\n".
    partial.append(buf.data() + from, static_cast<std::size_t>(n) - from);
  }
}

void PeerProcess::ReadError() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(FErr, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const std::int64_t now = NowNs();
    std::lock_guard<std::mutex> lock(FErrMutex);
    // Past the cap the text is dropped, but reading goes on so that the peer can't block on a full
    // pipe.
    if (FErrText.size() < 65536) FErrText.append(buf, static_cast<std::size_t>(n));
    // Searches all the text kept so far, so a ReadyText split over two reads is still found; only
    // the first sighting sets the time.
    if (!FReadyNs.load() && !FSpec.ReadyText.empty() &&
        FErrText.find(FSpec.ReadyText) != std::string::npos)
      FReadyNs.store(now);
  }
}

std::int64_t PeerProcess::WaitReady(int timeoutMs) {
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, too much for a 32-bit int.
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
  while (!FReadyNs.load() && NowNs() < deadline && !Exited()) ::usleep(200);
  return FReadyNs.load();
}

std::string PeerProcess::StandardError() {
  std::lock_guard<std::mutex> lock(FErrMutex);
  return FErrText;
}

bool PeerProcess::Exited() {
  int status = 0;
  // WNOHANG makes waitpid return 0 at once while the child still runs.
  if (FPid > 0 && ::waitpid(FPid, &status, WNOHANG) == FPid) {
    FPid = -1;
    return true;
  }
  return FPid <= 0;
}

}  // namespace bench
