// Inside the change-notification service: the parts and what ties them. The service is one
// instance for the process (service()); each part is a type of its own with the state it needs,
// given when it is made the parts it uses, and no others. From the bottom up:
//   Kernel       (Kernel.h)       every system call: the real kernel's, or a simulated one's
//   Reader       (Reader.h)       the inotify instance and the buffer its queue is read into,
//                                 gathered there while the lock is busy, and the moments its reads
//                                 stamp; uses the kernel
//   WatchForest  (WatchForest.h)  the registrations' trees of Dirs (WatchTree.h), their two
//                                 indexes (DirIndex.h) and the kernel watches they stand on; the
//                                 kernel, the reader's instance
//   Outbox       (Outbox.h)       notifications, written into shared blocks (Batch.h), posted
//   RenamePairs  (RenamePairs.h)  the two halves of each rename, paired for the mapper
//   Exclusions   (Exclusions.h)   what a registration leaves out (gitignore patterns, the tree's
//                                 .gitignore files), held by the registration; asked by the walks,
//                                 watching, the mapper
//   Watching     (Watching.h)     watching one subfolder, with its caller's policy for one watched
//                                 already and for running out, and what is told when limits are
//                                 reached, never one left out; the kernel, forest, outbox
//   Reconciler   (Reconciler.h)   what new folders' first listings found against what their new
//                                 watches queued; the reader, the pairs (which event is being
//                                 handled), forest, outbox
//   Walker       (Walker.h)       watching whole trees, in place; the kernel, forest, watching,
//                                 reconciler. ParallelWalk.h, while a registration is set up, on
//                                 threads of its own: the kernel, forest, watching, walker
//   Growth       (Growth.h)       folders that appear in a recursive tree, judged (Judge.h), and
//                                 placeholders; the kernel, forest, reader, watching, walker,
//                                 reconciler
//   Registry     (Registry.h)     registrations, whether their paths still lead to their folders,
//                                 following a missing folder, rescans; the kernel, the lock,
//                                 reader, forest, outbox, watching, walker, reconciler, and the
//                                 mount table
//   Mounts       (Mounts.h)       the mount table, for mounts on and inside watched trees; the
//                                 kernel, forest, outbox, watching, walker, registry
//   EventMapper  (EventMapper.h)  what each event means for every registration it touches; reaches
//                                 the rest only through its environment, the pump
//   Pump         (Pump.h)         the thread (or the steps) that hands each batch read on under
//                                 the lock, holds back or posts what it made, follows the mount
//                                 table and starts over; the kernel, the lock, reader, pairs,
//                                 forest, outbox, reconciler, growth, registry, mounts
// Two calls go up and are given from above: the registry asks the mount table (which acts on the
// registrations) through MountChanges, which Mounts is, and starts the service, the first time
// something is registered, through Registry::Start. Everything but the reader's buffer is under
// the one lock here. Nothing but the shell's entry points (../ChangeNotify.cpp) includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Growth.h"
#include "Kernel.h"
#include "Mounts.h"
#include "Outbox.h"
#include "Pump.h"
#include "Reader.h"
#include "Reconciler.h"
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
  ULONG registerFolder(HWND hwnd, LONG events, UINT msg, bool recursive, PCIDLIST_ABSOLUTE pidl,
                       std::unique_ptr<Exclusions> exclusions = nullptr);
  BOOL deregister(ULONG id);
  void hold() { pump_.hold(); }
  void letGo() { pump_.letGo(); }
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

 private:
  // The reader and the mount table under the lock, the first time something is registered.
  DWORD start();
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
  Walker walker_{kernel_, forest_, watching_, reconciler_};
  Growth growth_{kernel_, forest_, reader_, watching_, walker_, reconciler_};
  // Before the registry, which asks it as MountChanges: it only keeps the registry meanwhile.
  Mounts mounts_{kernel_, forest_, outbox_, watching_, walker_, registry_};
  // Its trees go while the forest is still there.
  Registry registry_{kernel_,
                     mutex_,
                     threading_,
                     reader_,
                     forest_,
                     outbox_,
                     watching_,
                     walker_,
                     reconciler_,
                     mounts_,
                     [this] { return start(); }};
  Pump pump_{kernel_, mutex_,      reader_, pairs_,    forest_,
             outbox_, reconciler_, growth_, registry_, mounts_};
};

Service& service();

}  // namespace changenotify
