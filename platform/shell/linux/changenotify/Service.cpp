// What ties the parts: starting, stopping and starting over.
#include "Service.h"

#include <chrono>
#include <new>
#include <thread>

#include "Folders.h"

namespace changenotify {

Service& service() {
  static Service s;
  return s;
}

ULONG Service::registerFolder(HWND hwnd, LONG events, UINT msg, bool recursive,
                              PCIDLIST_ABSOLUTE pidl) {
  DWORD error = ERROR_SUCCESS;
  const ULONG id = registry_.add(hwnd, events, msg, recursive, pidl, error);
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
  if (const DWORD error = reader_.open()) return error;
  mounts_.start();
  reader_.launch(threading_);
  return ERROR_SUCCESS;
}

void Service::stop() {
  reader_.join();
  std::lock_guard lock(mutex_);
  outbox_.flush();  // what the reader held back
  reader_.close();
  mounts_.close();
  forest_.clear();
}

// Whatever was in the kernel's queue is lost. Every registration is told to look again, and the
// service starts over with a new instance and every tree walked again.
void Service::restart(const char* what, int err) {
  reader_.warnOnce(what, err);
  std::lock_guard lock(mutex_);
  for (;;) {
    try {
      // The trees are forgotten first, so letting them go asks the old instance nothing.
      forest_.clear();
      reconciler_.clear();
      registry_.forgetTrees();
      reader_.startOver();
      registry_.rewatchAll();
      break;
    } catch (const std::bad_alloc&) {
      // Nothing can be done but try again a little later: the registrations stay, deaf meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (reader_.stopping()) break;
    }
  }
  outbox_.flush();
  leaveFolder();
}

}  // namespace changenotify
