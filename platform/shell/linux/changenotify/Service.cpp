// What ties the parts: starting and stopping.
#include "Service.h"

#include "win/linux/LoopWatchesPrivate.h"

namespace changenotify {

// On the GUI thread's loop where that loop waits on the platform's descriptors; else a thread of
// its own, which drains the kernel's queue while the window paints.
Service& service() {
  static Service s(linuxKernel(), LoopTakesWatches() ? Threading::Loop : Threading::Own);
  return s;
}

ULONG Service::registerFolder(HWND hwnd, LONG events, UINT msg, bool recursive,
                              PCIDLIST_ABSOLUTE pidl, std::unique_ptr<Exclusions> exclusions) {
  DWORD error = ERROR_SUCCESS;
  const ULONG id = registry_.add(hwnd, events, msg, recursive, pidl, std::move(exclusions), error);
  if (error) {
    bool idle;
    {
      std::lock_guard lock(mutex_);
      idle = registry_.empty();
    }
    if (idle) stop();
    SetLastError(error);
    return 0;
  }
  return id;
}

BOOL Service::deregister(ULONG id) {
  bool idle = false;
  if (!registry_.remove(id, idle)) return FALSE;
  // The last registration gone: no thread and no descriptor stay behind.
  if (idle) stop();
  return TRUE;
}

DWORD Service::start() {
  if (const DWORD error = pump_.open()) return error;
  mounts_.start();
  pump_.launch(threading_);
  return ERROR_SUCCESS;
}

void Service::stop() {
  pump_.join();
  std::lock_guard lock(mutex_);
  outbox_.flush();  // what the reader held back
  pump_.close();
  mounts_.close();
  forest_.clear();
}

}  // namespace changenotify
