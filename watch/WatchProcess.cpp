#include "WatchProcess.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#endif

#if defined(_WIN32)

namespace {

std::function<void()>* ConsoleStop = nullptr;
std::mutex ConsoleStopMutex;

BOOL WINAPI OnConsoleEvent(DWORD Event) {
  if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT && Event != CTRL_CLOSE_EVENT) return FALSE;
  // Held through the call, so a destructor about to clear the pointer waits until a running
  // callback has finished with the state.
  std::lock_guard lock(ConsoleStopMutex);
  if (ConsoleStop) (*ConsoleStop)();
  return TRUE;
}

}  // namespace

void PrepareWatchProcess() {}

std::string DescriptorShortage(unsigned) { return {}; }
std::string DescriptorLimitHint() { return {}; }

// The high word tells which kinds are in the queue now; the low word tells only what was added
// since the last query.
bool WatchMessagesWaiting() { return HIWORD(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE)) != 0; }

std::string AbsoluteWatchFolder(const std::string& Named) {
  if (Named.empty()) return Named;
  const std::basic_string<WCHAR> name = StringToWide(Named);
  // The system's literal form: no rule of its own applies to it, not even "..".
  if (name.rfind(L"\\\\?\\", 0) == 0) return Named;
  std::basic_string<WCHAR> full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return Named;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // the size it needs, its NUL included
  }
  // A separator at the end names the same folder, but for a drive's root, which needs it.
  while (full.size() > 3 && full.back() == L'\\' && full[full.size() - 2] != L'\\') full.pop_back();
  std::string text;
  return WideToString(full, text) ? text : Named;
}

bool WatchReaderGone(DWORD Error) {
  // A pipe whose reader has closed it (ERROR_NO_DATA), or that is gone altogether; Wine gives the
  // last for a pipe of the host's whose reader has ended.
  return Error == ERROR_BROKEN_PIPE || Error == ERROR_NO_DATA || Error == ERROR_PIPE_NOT_CONNECTED;
}

TWatchWriteResult WriteStandardOutput(const std::string& Bytes, std::string& Error) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    // A console shows characters, not bytes.
    const std::basic_string<WCHAR> text = StringToWide(Bytes);
    DWORD written = 0;
    if (WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
      return wwWritten;
  } else {
    std::size_t done = 0;
    while (done < Bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(out, Bytes.data() + done, static_cast<DWORD>(Bytes.size() - done), &written,
                     nullptr))
        break;
      done += written;
    }
    if (done == Bytes.size()) return wwWritten;
  }
  const DWORD error = GetLastError();
  if (WatchReaderGone(error)) return wwClosed;
  Error = ErrorText(error);
  return wwFailed;
}

bool ReadWholeFile(const std::string& Path, std::string& Bytes, std::string& Error) {
  const bool input = Path == "-";
  HANDLE file = input ? GetStdHandle(STD_INPUT_HANDLE)
                      : CreateFileW(StringToWide(Path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    Error = ErrorText(input ? ERROR_INVALID_HANDLE : GetLastError());
    return false;
  }
  char buf[65536];
  DWORD error = ERROR_SUCCESS;
  for (DWORD n = 0;;) {
    if (!ReadFile(file, buf, sizeof buf, &n, nullptr)) {
      // The writer of a pipe that closed it has said all it had.
      if (GetLastError() != ERROR_BROKEN_PIPE) error = GetLastError();
      break;
    }
    if (n == 0) break;
    Bytes.append(buf, n);
  }
  if (!input) CloseHandle(file);
  if (error != ERROR_SUCCESS) Error = ErrorText(error);
  return error == ERROR_SUCCESS;
}

namespace {

HANDLE ReadyHandle(int Fd) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(Fd)); }

}  // namespace

bool ReadyFdUsable(int Fd, std::string& Error) {
  DWORD flags = 0;
  if (GetHandleInformation(ReadyHandle(Fd), &flags)) return true;
  Error = ErrorText(GetLastError());
  return false;
}

void SignalReady(int Fd) {
  DWORD written = 0;
  WriteFile(ReadyHandle(Fd), "\n", 1, &written, nullptr);
  CloseHandle(ReadyHandle(Fd));
}

void WriteStandardError(const std::string& Text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(err, &mode)) {
    const std::basic_string<WCHAR> text = StringToWide(Text);
    WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    WriteFile(err, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
  }
}

struct TWatchStopper::TState {
  std::function<void()> Stop;
  std::mutex Mutex;
  std::condition_variable Wake;
  bool Ending = false;
  bool Stopped = false;
  std::thread Timer;

  // The timer and the console handler can both get here; the flag lets only the first through.
  // Stop runs with the mutex held, so it must not wait for the destructor, which needs the same
  // mutex.
  void StopOnce() {
    std::lock_guard lock(Mutex);
    if (Stopped) return;
    Stopped = true;
    Stop();
  }
};

TWatchStopper::TWatchStopper(const TWatchSpan& Timeout, std::function<void()> Stop)
    : FState(new TState) {
  FState->Stop = std::move(Stop);
  {
    std::lock_guard lock(ConsoleStopMutex);
    static std::function<void()> stop;
    stop = [state = FState] { state->StopOnce(); };
    ConsoleStop = &stop;
  }
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  if (!Timeout.IsZero()) {
    FState->Timer = std::thread([state = FState, Timeout] {
      const auto start = std::chrono::steady_clock::now();
      std::unique_lock lock(state->Mutex);
      std::chrono::nanoseconds wait{};
      while (!state->Ending &&
             WatchTimeLeft(Timeout, std::chrono::steady_clock::now() - start, wait))
        state->Wake.wait_for(lock, wait);
      const bool ending = state->Ending;
      lock.unlock();
      if (!ending) state->StopOnce();
    });
  }
}

TWatchStopper::~TWatchStopper() {
  SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  {
    std::lock_guard lock(ConsoleStopMutex);
    ConsoleStop = nullptr;
  }
  {
    std::lock_guard lock(FState->Mutex);
    FState->Ending = true;
  }
  FState->Wake.notify_all();
  if (FState->Timer.joinable()) FState->Timer.join();
  delete FState;
}

#else  // Linux

namespace {

volatile std::sig_atomic_t SignalSeen = 0;

void OnSignal(int Signal) { SignalSeen = Signal; }

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void PrepareWatchProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  // Held in every thread; the stopper's thread takes them only while it waits.
  const sigset_t set = StopSignals();
  // A new thread inherits the mask of the one that starts it, so blocking here covers the threads
  // started later.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WatchMessagesWaiting() { return PostedMessageCount() != 0; }

std::string AbsoluteWatchFolder(const std::string& Named) {
  if (Named.empty() || Named[0] == '~') return Named;
  const std::filesystem::path path(Named);
  std::error_code error;
  std::filesystem::path full = path.is_absolute() ? path : std::filesystem::absolute(path, error);
  if (error) return Named;
  full = full.lexically_normal();
  std::string text = full.string();
  // "." and a name ending in a separator leave one at the end, which names the same folder.
  while (text.size() > 1 && text.back() == '/' && full.has_relative_path()) text.pop_back();
  return text;
}

namespace {

// The descriptors open now below `Limit`, counted in /proc/self/fd (its own left out): one
// inherited above the limit (a shell's) takes no place from it. -1 when none is left to count
// with, or /proc cannot be read.
long OpenDescriptors(rlim_t Limit, bool& NoneLeft) {
  NoneLeft = false;
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    NoneLeft = errno == EMFILE;
    return -1;
  }
  long open = 0;
  alignas(dirent64) char buf[4096];
  for (ssize_t n; (n = ::getdents64(dir, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      char* end = nullptr;
      const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && fd < Limit && fd != static_cast<unsigned>(dir))
        ++open;
    }
  }
  ::close(dir);
  return open;
}

std::string LimitText(rlim_t Limit) {
  return "the limit is " + std::to_string(Limit) +
         " (ulimit -n); raise it, for example with 'ulimit -n " +
         std::to_string(std::max<rlim_t>(Limit * 4, 1024)) + "', and run the command again";
}

}  // namespace

std::string DescriptorShortage(unsigned Needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  bool noneLeft = false;
  const long open = OpenDescriptors(limit.rlim_cur, noneLeft);
  if (open < 0 && !noneLeft) return {};  // nothing to go by: the toolkit tries
  const auto used = static_cast<rlim_t>(std::max(open, 0L));
  const rlim_t left = noneLeft || used >= limit.rlim_cur ? 0 : limit.rlim_cur - used;
  if (left >= Needed) return {};
  return "too few file descriptors are available to start: " + std::to_string(left) + " of " +
         std::to_string(Needed) + " needed are left; " + LimitText(limit.rlim_cur);
}

std::string DescriptorLimitHint() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return LimitText(limit.rlim_cur);
}

namespace {

// Where the records go. A slow reader of a pipe or socket must keep the program waiting in a poll,
// where the change-notification service goes on reading the kernel's queue (WaitUntilWritable),
// never in a write, where that queue could overflow meanwhile. A pipe is written through a
// non-blocking description of its own (standard output's flags are shared with whoever else
// holds it); a socket, which cannot be opened again, a PIPE_BUF at a time once it polls writable.
struct RecordOutput {
  int Fd = STDOUT_FILENO;
  bool NonBlocking = false;
  bool PollFirst = false;
  RecordOutput() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return;
    if (S_ISFIFO(st.st_mode)) {
      const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        Fd = fd;
        NonBlocking = true;
        return;
      }
    }
    PollFirst = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  }
};

}  // namespace

TWatchWriteResult WriteStandardOutput(const std::string& Bytes, std::string& Error) {
  static const RecordOutput out;
  std::size_t done = 0;
  while (done < Bytes.size()) {
    if (out.PollFirst) WaitUntilWritable(out.Fd);
    const std::size_t part =
        out.PollFirst ? std::min<std::size_t>(Bytes.size() - done, PIPE_BUF) : Bytes.size() - done;
    const ssize_t n = ::write(out.Fd, Bytes.data() + done, part);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && out.NonBlocking) {
      WaitUntilWritable(out.Fd);
      continue;
    }
    if (errno == EPIPE) return wwClosed;
    Error = std::generic_category().message(errno);
    return wwFailed;
  }
  return wwWritten;
}

bool ReadWholeFile(const std::string& Path, std::string& Bytes, std::string& Error) {
  const bool input = Path == "-";
  const int fd = input ? STDIN_FILENO : ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error = std::generic_category().message(errno);
    return false;
  }
  char buf[65536];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    Bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (!input) ::close(fd);
  if (error) Error = std::generic_category().message(error);
  return error == 0;
}

bool ReadyFdUsable(int Fd, std::string& Error) {
  const int flags = ::fcntl(Fd, F_GETFL);
  if (flags < 0) {
    Error = std::generic_category().message(errno);
    return false;
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    Error = "it is open for reading only";
    return false;
  }
  return true;
}

void SignalReady(int Fd) {
  while (::write(Fd, "\n", 1) < 0 && errno == EINTR) {
  }
  // The standard three stay: one of them may be where the records or the errors go.
  if (Fd > STDERR_FILENO) ::close(Fd);
}

void WriteStandardError(const std::string& Text) {
  std::size_t done = 0;
  while (done < Text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

struct TWatchStopper::TState {
  std::function<void()> Stop;
  int WakeRead = -1;
  int WakeWrite = -1;
  std::thread Waiter;
};

TWatchStopper::TWatchStopper(const TWatchSpan& Timeout, std::function<void()> Stop)
    : FState(new TState) {
  FState->Stop = std::move(Stop);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    delete FState;
    throw Exception("Cannot wait for signals: " + std::generic_category().message(errno));
  }
  FState->WakeRead = wake[0];
  FState->WakeWrite = wake[1];
  FState->Waiter = std::thread([state = FState, Timeout] {
    using Clock = std::chrono::steady_clock;
    const bool limited = !Timeout.IsZero();
    const Clock::time_point start = Clock::now();
    sigset_t open;
    pthread_sigmask(SIG_SETMASK, nullptr, &open);
    const sigset_t held = StopSignals();
    for (int s : {SIGINT, SIGTERM, SIGHUP})
      if (sigismember(&held, s)) sigdelset(&open, s);
    // Standard output asks for nothing: a pipe whose reader has gone reports an error all the same.
    pollfd fds[2] = {{STDOUT_FILENO, 0, 0}, {state->WakeRead, POLLIN, 0}};
    for (;;) {
      timespec wait{};
      if (limited) {
        std::chrono::nanoseconds left{};
        if (!WatchTimeLeft(Timeout, Clock::now() - start, left)) break;
        wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
      }
      const int n = ::ppoll(fds, 2, limited ? &wait : nullptr, &open);
      if (n < 0) {
        if (errno != EINTR) return;  // nothing to wait with: the watch runs until it ends otherwise
        if (SignalSeen) break;
        continue;
      }
      if (n == 0) continue;        // one part of the time is up: the loop's head tells if all is
      if (fds[1].revents) return;  // the watch is ending anyway
      if (fds[0].revents & POLLNVAL)
        fds[0].fd = -1;  // no standard output to watch
      else if (fds[0].revents & (POLLERR | POLLHUP))
        break;
    }
    state->Stop();
  });
}

// The byte makes the pipe readable and so ends a ppoll that may have no time limit. The join has
// to come before the closes and the delete, because the thread uses both the pipe and the state.
TWatchStopper::~TWatchStopper() {
  const char byte = 0;
  while (::write(FState->WakeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
  if (FState->Waiter.joinable()) FState->Waiter.join();
  ::close(FState->WakeRead);
  ::close(FState->WakeWrite);
  delete FState;
}

#endif
