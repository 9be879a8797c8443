// Inside the change-notification service: the parts and what ties them. The service is one
// instance for the process (service()), each part a type of its own with the state it needs:
//   Reader       (Reader.h)       the inotify instance and the thread that drains it, pairing
//                                 renames (RenamePairs.h); can be held for tests
//   EventMapper  (EventMapper.h)  what each event means for every registration it touches
//   WatchForest  (WatchForest.h)  the registrations' trees of Dirs (WatchTree.h), their two
//                                 indexes (DirIndex.h) and the kernel watches they stand on
//   Walker       (Walker.h)       watching whole trees, in place; ParallelWalk.h on threads of
//                                 its own while a registration is set up
//   Growth       (Growth.h)       folders that appear in a recursive tree, judged (Judge.h) and
//                                 reconciled with their first events (Growth.cpp)
//   Outbox       (Outbox.h)       notifications, written into shared blocks (Batch.h), posted
//   Registry     (Registry.h)     registrations, following a missing folder, rescans
//   Mounts       (Mounts.h)       the mount table, for mounts inside watched trees
// They reach one another through the Service, which is also the mapper's environment; everything
// but the reader's buffer is under the one lock here. Nothing outside the service includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "Growth.h"
#include "Kernel.h"
#include "Mounts.h"
#include "Outbox.h"
#include "Pump.h"
#include "Reader.h"
#include "Reconciler.h"
#include "Registration.h"
#include "Registry.h"
#include "RenamePairs.h"
#include "Threading.h"
#include "Walker.h"
#include "WatchForest.h"
#include "Watching.h"
#include "shell/ShlObj.h"

namespace changenotify {

class Service final {
 public:
  explicit Service(Kernel& kernel = linuxKernel(), Threading threading = Threading::Own)
      : kernel_(kernel), threading_(threading) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() { stop(); }

  // What the shell's entry points and the service's own tests ask.
  ULONG registerFolder(HWND hwnd, LONG events, UINT msg, bool recursive, PCIDLIST_ABSOLUTE pidl);
  BOOL deregister(ULONG id);
  void hold(bool hold) {
    if (hold) {
      pump_.hold();
    } else {
      pump_.letGo();
    }
  }
  std::size_t watchCount() {
    std::lock_guard lock(mutex_);
    return forest_.watchCount();
  }
  std::uint64_t overflows() const { return registry_.overflows(); }
  std::uint64_t ambiguous() { return reconciler_.ambiguousCount().load(); }
  int inotifyFd() {
    std::lock_guard lock(mutex_);
    return reader_.instance().get();
  }

  // Stepped: one read of what the kernel gives and its handling, what it made posted; false when
  // the kernel had nothing and nothing waits in the buffer. Not under the lock.
  bool step() { return reader_.instance() && pump_.step(); }

  // The parts, for one another.
  Kernel& kernel() { return kernel_; }
  bool stepped() const { return threading_ == Threading::Stepped; }
  std::timed_mutex& mutex() { return mutex_; }
  Reader& reader() { return reader_; }
  WatchForest& forest() { return forest_; }
  Watching& watching() { return watching_; }
  Walker& walker() { return walker_; }
  Growth& growth() { return growth_; }
  Reconciler& reconciler() { return reconciler_; }
  Outbox& outbox() { return outbox_; }
  Registry& registry() { return registry_; }
  Mounts& mounts() { return mounts_; }

  // The reader and the walks under the lock, the first time something is registered.
  DWORD start();

 private:
  void stop();

  Kernel& kernel_;
  const Threading threading_;
  std::timed_mutex mutex_;  // everything below, between the GUI thread and the reader
  Reader reader_{kernel_};
  RenamePairs pairs_;
  WatchForest forest_{kernel_, reader_.instance()};
  Outbox outbox_;
  Watching watching_{kernel_, forest_, outbox_};
  Reconciler reconciler_{reader_, pairs_, forest_, outbox_};
  Walker walker_{*this};
  Growth growth_{*this};
  Mounts mounts_{*this};
  Registry registry_{*this};  // its trees go while the forest is still there
  Pump pump_{kernel_, mutex_,      reader_, pairs_,    forest_,
             outbox_, reconciler_, growth_, registry_, mounts_};
};

Service& service();

}  // namespace changenotify
