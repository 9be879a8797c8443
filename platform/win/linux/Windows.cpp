#include "win/Windows.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// ----------------------------------------------------------------------------------------------
// Error texts

std::mutex errorTextMutex;
std::map<DWORD, std::function<std::string()>>& customErrorTexts() {
  static std::map<DWORD, std::function<std::string()>> texts;
  return texts;
}

const char* builtinErrorText(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return "Incorrect function.";
    // The texts for what keeps a name from naming a folder say what would be right, in the terms
    // of this file system.
    case ERROR_FILE_NOT_FOUND:
      return "No file or folder of that name exists. Check its spelling (upper and lower case "
             "differ) or create it first.";
    case ERROR_TRAILING_BLANK:
      return "No file or folder of that name exists, and the name ends in a blank. It is read as "
             "typed, so blanks after it are part of the name: remove them, or check its spelling "
             "(upper and lower case differ) or create it first.";
    case ERROR_PATH_NOT_FOUND:
      return "A folder in the path does not exist. Check the spelling of each name in it (upper "
             "and lower case differ) or create the missing folders first.";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "The system cannot open the file: too many files are open.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied: this account may not open the folder or a folder on its path. "
             "Choose another folder, or ask its owner for read and search permission (r and x).";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case ERROR_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BUFFER_OVERFLOW: return "The file name is too long.";
    case ERROR_INVALID_NAME:
      return "The name must be an absolute path, starting with / or with ~ for your home folder "
             "(for example /home/ann/Photos or ~/Photos). It is read as typed, so blanks before "
             "it, $HOME and file:// addresses do not work.";
    case ERROR_EMPTY_NAME:
      return "No folder is given: the name is empty. Type the path of a folder, for example "
             "/home/ann/Photos or ~/Photos.";
    case ERROR_NO_SUCH_USER:
      return "The name starts with ~ and an account's name, but no account of that name exists. "
             "Check the name after ~, or start with ~/ for your own home folder (for example "
             "~/Photos).";
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
    case ERROR_BAD_PATHNAME:
      return "The name holds a NUL character (a zero byte), which no file or folder name can "
             "contain. Type the folder's path again without it.";
    case ERROR_FILENAME_EXCED_RANGE:
      return "The path is too long: each name in it may have at most 255 bytes, and the whole "
             "path at most 4095. Choose a folder with a shorter path.";
    case ERROR_DIRECTORY:
      return "The path leads to a file where a folder is needed. Give the path of a folder; each "
             "name on the way to it must be a folder too.";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "The path cannot be followed: its symbolic links lead round in a loop, or through "
             "too many links. Give the folder's own path, or mend the link.";
    case ERROR_INVALID_WINDOW_HANDLE: return "Invalid window handle.";
    case ERROR_NO_SYSTEM_RESOURCES:
      return "Insufficient system resources exist to complete the requested service.";
    case ERROR_WATCH_LIMIT: return "The system's limit on watched folders has been reached.";
    case ERROR_INSTANCE_LIMIT:
      return "The system's limit on change-notification instances has been reached.";
    default: return nullptr;
  }
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// ----------------------------------------------------------------------------------------------
// Window table

struct WindowEntry {
  WindowProcedure* proc;
  HWND parent;
  void* widget;
};

std::mutex windowMutex;
std::unordered_map<std::uintptr_t, WindowEntry>& windows() {
  static std::unordered_map<std::uintptr_t, WindowEntry> table;
  return table;
}
std::uintptr_t nextHandle = 0x10000;

WindowProcedure* procFor(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  auto it = windows().find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == windows().end() ? nullptr : it->second.proc;
}

// ----------------------------------------------------------------------------------------------
// Posted messages: one queue for the GUI thread. The loop is woken once when the queue stops
// being empty, not once per message, so a burst costs one wake-up and a lock per message, or per
// batch where the poster gathers them. The wake-up is a write to an eventfd that the loop polls
// (a socket notifier): no event is allocated and no queue of Qt's is taken on the way.

using PostedMessage = PostedMessageEntry;

std::mutex queueMutex;
std::vector<PostedMessage> queue;  // posted, not yet taken by the GUI thread
bool wakePending = false;
// The GUI thread's: messages taken from the queue in one go, dispatched from `takenAt` on. Taking
// swaps the two vectors, so neither side allocates once both have grown to a burst's size.
std::vector<PostedMessage> taken;
std::size_t takenAt = 0;

// Messages still queued when the process ends are dropped, but what they carry is released.
struct QueueReleaser {
  ~QueueReleaser() {
    std::lock_guard lock(queueMutex);
    for (std::size_t i = takenAt; i < taken.size(); ++i)
      if (taken[i].cleanup) taken[i].cleanup(taken[i].wParam, taken[i].lParam);
    for (const PostedMessage& m : queue)
      if (m.cleanup) m.cleanup(m.wParam, m.lParam);
    queue.clear();
    taken.clear();
  }
} queueReleaser;

std::mutex handlerMutex;
std::function<void(std::exception_ptr)> exceptionHandler;

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

void reportException(std::exception_ptr e) {
  std::function<void(std::exception_ptr)> handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = exceptionHandler;
  }
  if (handler) {
    handler(e);
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "Unhandled exception while dispatching a message: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception while dispatching a message\n");
  }
}

void dispatchOne(const PostedMessage& m) {
  if (WindowProcedure* proc = procFor(m.hwnd)) {
    try {
      proc->WindowProc(m.hwnd, m.msg, m.wParam, m.lParam);
    } catch (...) {
      reportException(std::current_exception());
    }
  }
  if (m.cleanup) m.cleanup(m.wParam, m.lParam);
}

// Dispatches queued messages until the queue is empty or `budget` has passed; true when messages
// are left over. On the GUI thread only; a window procedure may run a loop of its own inside,
// which goes on with the same messages in the same order.
bool drain(std::chrono::steady_clock::duration budget, int* dispatched) {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned n = 1;; ++n) {
    if (takenAt == taken.size()) {
      taken.clear();
      takenAt = 0;
      std::lock_guard lock(queueMutex);
      if (queue.empty()) {
        wakePending = false;
        return false;
      }
      std::swap(queue, taken);
    }
    const PostedMessage m = taken[takenAt++];
    dispatchOne(m);
    if (dispatched) ++*dispatched;
    // The clock only now and then: a message costs less than reading it.
    if (n % 64 == 0 && std::chrono::steady_clock::now() - start > budget) {
      if (takenAt < taken.size()) return true;
      std::lock_guard lock(queueMutex);
      if (queue.empty()) {
        wakePending = false;
        return false;
      }
      return true;
    }
  }
}

// Lives on the GUI thread, a child of the application object, and goes with it. It is made at the
// first wake-up by a posted event, and then listens on the eventfd, which every later one writes.
class Dispatcher : public QObject {
 public:
  ~Dispatcher() override;
  bool event(QEvent* e) override {
    if (e->type() != kWakeEvent) return QObject::event(e);
    listen();
    run();
    return true;
  }

 private:
  void listen();
  void run() {
    // A bounded slice per turn of the loop, so painting and input go on during a long burst.
    if (drain(std::chrono::milliseconds(8), nullptr)) {
      QCoreApplication::postEvent(this, new QEvent(kWakeEvent), Qt::LowEventPriority);
    }
  }
  QSocketNotifier* notifier_ = nullptr;
};

// Made with the process, like the loop's own descriptors, so that it is there before any watch
// and counts among what a program holds from its start.
const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

std::mutex dispatcherMutex;
Dispatcher* dispatcher = nullptr;  // under dispatcherMutex, as is what follows
bool listening = false;            // the dispatcher's notifier is on: a write to wakeFd wakes it

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lock(dispatcherMutex);
    if (dispatcher != this) return;
    dispatcher = nullptr;
    listening = false;
  }
  // The wake-up it was to deliver goes with it: the next message posted wakes the next loop.
  std::lock_guard lock(queueMutex);
  wakePending = false;
}

void Dispatcher::listen() {
  {
    // It may have been made on another thread: what that thread wrote is seen after its lock.
    std::lock_guard lock(dispatcherMutex);
    if (notifier_) return;
  }
  if (parent() == nullptr && QCoreApplication::instance()) setParent(QCoreApplication::instance());
  const int fd = wakeFd;
  if (fd < 0) return;  // no descriptor to be had: every wake-up stays a posted event
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  QObject::connect(notifier_, &QSocketNotifier::activated, this, [this, fd] {
    // Read before draining: a message posted from here on writes again.
    std::uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    run();
  });
  std::lock_guard lock(dispatcherMutex);
  listening = dispatcher == this;
}

void wakeLoop() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // nobody runs a loop yet: DispatchPostedMessages will find the messages
  // Under the lock, so the dispatcher cannot go meanwhile.
  std::lock_guard lock(dispatcherMutex);
  if (listening) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    return;
  }
  if (!dispatcher) {
    dispatcher = new Dispatcher;
    if (dispatcher->thread() != app->thread()) dispatcher->moveToThread(app->thread());
  }
  QCoreApplication::postEvent(dispatcher, new QEvent(kWakeEvent), Qt::LowEventPriority);
}

std::size_t postBatch(const PostedMessageEntry* messages, std::size_t count) {
  std::size_t queued = 0;
  bool wake = false;
  {
    std::lock_guard lock(queueMutex);
    for (std::size_t i = 0; i < count; ++i) {
      const PostedMessageEntry& m = messages[i];
      if (!m.hwnd) continue;
      queue.push_back(m);
      ++queued;
    }
    if (queued && !wakePending) {
      wakePending = true;
      wake = true;
    }
  }
  // Outside the lock: a cleanup may post again.
  for (std::size_t i = 0; i < count; ++i) {
    const PostedMessageEntry& m = messages[i];
    if (!m.hwnd && m.cleanup) m.cleanup(m.wParam, m.lParam);
  }
  if (wake) wakeLoop();
  return queued;
}

BOOL post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PostedMessageCleanup cleanup) {
  if (!hwnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const PostedMessageEntry one{hwnd, msg, wParam, lParam, cleanup};
  postBatch(&one, 1);
  return TRUE;
}

// ----------------------------------------------------------------------------------------------
// Modules

struct Module {
  std::string name;
  std::vector<ModuleExport> exports;
  int refs = 0;
};

std::mutex moduleMutex;
std::map<std::string, std::unique_ptr<Module>>& modules() {
  static std::map<std::string, std::unique_ptr<Module>> table;
  return table;
}
// Modules replaced or unregistered while still loaded stay alive, so an outstanding handle never
// dangles.
std::vector<std::unique_ptr<Module>>& retiredModules() {
  static std::vector<std::unique_ptr<Module>> retired;
  return retired;
}

std::string foldCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Module* findLoaded(HMODULE h) {
  auto* m = reinterpret_cast<Module*>(h);
  for (auto& [_, mod] : modules())
    if (mod.get() == m) return m;
  for (auto& mod : retiredModules())
    if (mod.get() == m) return m;
  return nullptr;
}

void retire(std::unique_ptr<Module> m) {
  if (m && m->refs > 0) retiredModules().push_back(std::move(m));
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

std::string ErrorText(DWORD code) {
  {
    std::function<std::string()> custom;
    {
      std::lock_guard lock(errorTextMutex);
      auto it = customErrorTexts().find(code);
      if (it != customErrorTexts().end()) custom = it->second;
    }
    if (custom) return custom();
  }
  if (const char* text = builtinErrorText(code)) return text;
  return "System error " + std::to_string(code) + ".";
}

std::string HResultText(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32 && FAILED(hr)) return ErrorText(HRESULT_CODE(hr));
  switch (hr) {
    case S_OK: return "The operation completed successfully.";
    case S_FALSE: return "The operation completed, with nothing to do.";
    case E_NOTIMPL: return "Not implemented.";
    case E_NOINTERFACE: return "No such interface supported.";
    case E_POINTER: return "Invalid pointer.";
    case E_FAIL: return "Unspecified error.";
    case E_UNEXPECTED: return "Catastrophic failure.";
    default: return "Error " + hex32(static_cast<std::uint32_t>(hr)) + ".";
  }
}

void RegisterErrorText(DWORD code, std::function<std::string()> text) {
  std::lock_guard lock(errorTextMutex);
  customErrorTexts()[code] = std::move(text);
}

HWND CreateWindowHandle(WindowProcedure* proc, HWND parent) {
  std::lock_guard lock(windowMutex);
  const std::uintptr_t h = nextHandle++;
  windows()[h] = {proc, parent, nullptr};
  return reinterpret_cast<HWND>(h);
}

BOOL DestroyWindow(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  if (windows().erase(reinterpret_cast<std::uintptr_t>(hwnd)) == 0) {
    lastError = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  return windows().count(reinterpret_cast<std::uintptr_t>(hwnd)) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  auto it = windows().find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == windows().end() ? nullptr : it->second.parent;
}

void SetWindowWidget(HWND hwnd, void* widget) {
  std::lock_guard lock(windowMutex);
  auto it = windows().find(reinterpret_cast<std::uintptr_t>(hwnd));
  if (it != windows().end()) it->second.widget = widget;
}

void* GetWindowWidget(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  auto it = windows().find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == windows().end() ? nullptr : it->second.widget;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowProcedure* proc = procFor(hwnd);
  if (!proc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return proc->WindowProc(hwnd, msg, wParam, lParam);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return post(hwnd, msg, wParam, lParam, nullptr);
}

BOOL PostMessageWithCleanup(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                            PostedMessageCleanup cleanup) {
  return post(hwnd, msg, wParam, lParam, cleanup);
}

std::size_t PostMessagesWithCleanup(const PostedMessageEntry* messages, std::size_t count) {
  return messages ? postBatch(messages, count) : 0;
}

int DispatchPostedMessages() {
  int n = 0;
  drain(std::chrono::steady_clock::duration::max(), &n);
  return n;
}

std::size_t PostedMessageCount() {
  std::lock_guard lock(queueMutex);
  return queue.size() + (taken.size() - takenAt);
}

void SetPostedMessageExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lock(handlerMutex);
  exceptionHandler = std::move(handler);
}

void RegisterModule(const std::string& name, std::vector<ModuleExport> exports) {
  std::lock_guard lock(moduleMutex);
  auto m = std::make_unique<Module>();
  m->name = name;
  m->exports = std::move(exports);
  auto& slot = modules()[foldCase(name)];
  retire(std::move(slot));
  slot = std::move(m);
}

void UnregisterModule(const std::string& name) {
  std::lock_guard lock(moduleMutex);
  auto it = modules().find(foldCase(name));
  if (it == modules().end()) return;
  retire(std::move(it->second));
  modules().erase(it);
}

bool IsModuleRegistered(const std::string& name) {
  std::lock_guard lock(moduleMutex);
  return modules().count(foldCase(name)) != 0;
}

int ModuleReferenceCount(const std::string& name) {
  std::lock_guard lock(moduleMutex);
  auto it = modules().find(foldCase(name));
  return it == modules().end() ? 0 : it->second->refs;
}

HMODULE LoadLibraryA(LPCSTR name) {
  std::lock_guard lock(moduleMutex);
  if (!name) {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  auto it = modules().find(foldCase(name));
  if (it == modules().end()) {
    lastError = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  ++it->second->refs;
  return reinterpret_cast<HMODULE>(it->second.get());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  std::lock_guard lock(moduleMutex);
  Module* m = findLoaded(module);
  if (!m || !name) {
    lastError = m ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    return nullptr;
  }
  for (const ModuleExport& e : m->exports)
    if (e.Name == name) return e.Address;
  lastError = ERROR_PROC_NOT_FOUND;
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard lock(moduleMutex);
  Module* m = findLoaded(module);
  if (!m || m->refs == 0) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  --m->refs;
  return TRUE;
}
