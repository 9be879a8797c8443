/*
 * Keeps in-process tables that answer the window, message, module and error-text calls, with Qt's
 * event loop driving posted messages. A post appends to one queue under a lock and, unless a wake
 * is already pending, posts an event to a QObject on the application's thread; that object drains
 * the queue, looks up each handle, calls its procedure and then releases the payload. Sent
 * messages skip the queue and run on the caller's thread. A window must be created before messages
 * can reach it, and a module registered before it can be loaded. Window procedures, text callbacks
 * and exception handlers are called after the table's lock is released.
 */
#include "win/Windows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

// One value per thread, so a failure on one thread does not overwrite the code another is about to
// read. Successful calls here leave it as it was, so it means something only after a call has
// reported failure.
thread_local DWORD lastError = ERROR_SUCCESS;

// ----------------------------------------------------------------------------------------------
// Error texts

std::mutex errorTextMutex;
// A function-local static is built on first use, so texts can be registered from static
// initialisers in other sources. Hold errorTextMutex while using the map.
std::map<DWORD, std::function<std::string()>>& customErrorTexts() {
  static std::map<DWORD, std::function<std::string()>> texts;
  return texts;
}

// Returns null for a code without a text, which lets ErrorText fall back to one that names the
// number.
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
    case ERROR_TOO_MANY_OPEN_FILES: return "The system cannot open the file: too many files are open.";
    // On a folder, r permits listing its names and x permits reaching what lies under them, hence
    // both are asked for.
    case ERROR_ACCESS_DENIED:
      return "Access is denied: this account may not open the folder or a folder on its path. "
             "Choose another folder, or ask its owner for read and search permission (r and x).";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation.";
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
    // The figures are Linux's NAME_MAX of 255 and PATH_MAX of 4096, the latter less its
    // terminating NUL.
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
    case ERROR_NO_SYSTEM_RESOURCES: return "Insufficient system resources exist to complete the requested service.";
    case ERROR_WATCH_LIMIT: return "The system's limit on watched folders has been reached.";
    case ERROR_INSTANCE_LIMIT: return "The system's limit on change-notification instances has been reached.";
    default: return nullptr;
  }
}

// Pads to eight digits, so 0x1F gives "0x0000001F"; those ten characters and the NUL fit the
// buffer.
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
// Guarded by windowMutex. It starts above zero, so no new handle equals the null HWND, and it
// counts up rather than reusing freed values, so a message still queued for a destroyed window
// cannot land in a newer one.
std::uintptr_t nextHandle = 0x10000;

// Gives the procedure back after releasing the lock, so that WindowProc may itself create, destroy
// or query windows; the mutex is not recursive.
WindowProcedure* procFor(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  auto it = windows().find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == windows().end() ? nullptr : it->second.proc;
}

// ----------------------------------------------------------------------------------------------
// Posted messages: one queue for the GUI thread. The loop is woken once when the queue stops
// being empty, not once per message, so a burst costs one event and a lock per message, or per
// batch where the poster gathers them.

using PostedMessage = PostedMessageEntry;

std::mutex queueMutex;
std::deque<PostedMessage> queue;
// Under queueMutex, this is true whenever the queue holds messages. It stays true while the last
// slice is being dispatched, so posts made by those handlers raise no second event: drain looks at
// the queue again before it clears the flag.
bool wakePending = false;

// Messages still queued when the process ends are dropped, but what they carry is released.
struct QueueReleaser {
  ~QueueReleaser() {
    std::lock_guard lock(queueMutex);
    for (const PostedMessage& m : queue)
      if (m.cleanup) m.cleanup(m.wParam, m.lParam);
    queue.clear();
  }
} queueReleaser;

std::mutex handlerMutex;
std::function<void(std::exception_ptr)> exceptionHandler;

// Qt hands out a number no other registration gets, so the wake event cannot be mistaken for
// another custom event.
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Copies the handler and calls it unlocked, so it may install a different one. Without a handler,
// the exception is rethrown merely to reach its what() text for stderr.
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

// The cleanup runs whether the procedure returned, threw, or was not found because the window has
// gone, so the payload is released in each case. Catching here also lets the rest of the batch go
// on after a failing handler.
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
// are left over.
bool drain(std::chrono::steady_clock::duration budget, int* dispatched) {
  const auto start = std::chrono::steady_clock::now();
  std::deque<PostedMessage> batch;
  for (;;) {
    {
      std::lock_guard lock(queueMutex);
      if (queue.empty()) {
        // Cleared under the same lock as the emptiness check. Otherwise a post between the two
        // could see the flag still set, skip its wake and leave its message lying in the queue.
        wakePending = false;
        return false;
      }
      // Take a slice at a time, so producers are not held up while a batch is dispatched.
      constexpr std::size_t kSlice = 512;
      const std::size_t n = std::min(kSlice, queue.size());
      batch.assign(std::make_move_iterator(queue.begin()),
                   std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(n)));
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (const PostedMessage& m : batch) {
      dispatchOne(m);
      if (dispatched) ++*dispatched;
    }
    batch.clear();
    if (std::chrono::steady_clock::now() - start > budget) {
      std::lock_guard lock(queueMutex);
      if (queue.empty()) {
        wakePending = false;
        return false;
      }
      // wakePending stays true here, so later posts will not wake the loop: the caller has to
      // arrange the next drain itself.
      return true;
    }
  }
}

class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kWakeEvent) return QObject::event(e);
    // A bounded slice per turn of the loop, so painting and input go on during a long burst.
    if (drain(std::chrono::milliseconds(8), nullptr)) {
      // Posting a fresh event instead of looping returns control to Qt, and the low priority puts
      // it behind ordinary posted events. Qt takes ownership of the event.
      QCoreApplication::postEvent(this, new QEvent(kWakeEvent), Qt::LowEventPriority);
    }
    return true;
  }
};

std::mutex dispatcherMutex;
QPointer<Dispatcher> dispatcher;

// Can be called from any posting thread. The Dispatcher is made on first need and moved to the
// application's thread, where Qt then delivers its events. Moving it is allowed because an object
// may be pushed away by the thread it lives in, here the one that just created it.
void wakeLoop() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // nobody runs a loop yet: DispatchPostedMessages will find the messages
  QPointer<Dispatcher> target;
  {
    std::lock_guard lock(dispatcherMutex);
    if (!dispatcher) {
      auto* d = new Dispatcher;
      if (d->thread() != app->thread()) d->moveToThread(app->thread());
      dispatcher = d;
    }
    target = dispatcher;
  }
  QCoreApplication::postEvent(target.data(), new QEvent(kWakeEvent), Qt::LowEventPriority);
}

// Queues the batch under a single lock, so its messages stay adjacent and in order. Entries with a
// null window are not queued, but their cleanup still runs: of three entries with the middle one
// null, two are queued, one is cleaned up, and 2 is returned. Whether a non-null handle still
// names a window is decided at dispatch.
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
  // Refused before postBatch sees it, so the cleanup does not run and the payload remains the
  // caller's; in a batch, a null window has its payload released instead.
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
// The map holds pointers so that a Module keeps its address when the table changes or the module
// is retired; that address is the HMODULE.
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
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Needs moduleMutex held. Compares addresses without dereferencing the handle, so an unknown one
// simply yields null. A registered module matches even with no references, which is why
// FreeLibrary checks the count itself.
Module* findLoaded(HMODULE h) {
  auto* m = reinterpret_cast<Module*>(h);
  for (auto& [_, mod] : modules())
    if (mod.get() == m) return m;
  for (auto& mod : retiredModules())
    if (mod.get() == m) return m;
  return nullptr;
}

// Needs moduleMutex held. A module with no references is destroyed on return, as the parameter
// owns it; null, from a name not registered before, is accepted.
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

// Replaces an earlier text for the code; an empty function brings the built-in text back.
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

// Removes just this entry: child windows keep theirs, and messages already queued for the handle
// are later cleaned up without being delivered.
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

// Null means either no parent or an unknown handle, and the last error does not tell which.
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

// Runs the procedure before returning, and its exceptions reach the caller instead of the
// posted-message handler. A result of 0 may also be the procedure's own answer.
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
  // No elapsed time exceeds the largest duration, so this returns once the queue is found empty,
  // including messages posted by handlers meanwhile. The count covers messages whose window had
  // gone.
  drain(std::chrono::steady_clock::duration::max(), &n);
  return n;
}

std::size_t PostedMessageCount() {
  std::lock_guard lock(queueMutex);
  // Messages in a slice already taken by drain are no longer counted, even if not yet dispatched.
  return queue.size();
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
  // The slot is null for a new name. For a name that differs only in case it is the existing
  // entry: if "Foo" is loaded once and "foo" is registered, the old module is retired with its one
  // reference and the new one starts at 0.
  auto& slot = modules()[foldCase(name)];
  retire(std::move(slot));
  slot = std::move(m);
}

void UnregisterModule(const std::string& name) {
  std::lock_guard lock(moduleMutex);
  auto it = modules().find(foldCase(name));
  if (it == modules().end()) return;
  // Moved out before the erase, which would otherwise destroy a module that handles still point
  // to.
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
  // Counts the current registration alone; references to a replaced module of the same name are
  // not included.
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
    // A bad handle takes precedence over a null name when both are wrong.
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
  // Refusing at zero keeps the count from going negative when a module is freed more often than
  // loaded.
  if (!m || m->refs == 0) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  --m->refs;
  return TRUE;
}
