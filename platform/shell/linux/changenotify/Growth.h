// The growth of a recursive tree: a folder that appears is watched at once with everything in it
// (by the walker), what its first listing found reconciled with what its new watches queued
// (Reconciler.h); one that cannot be opened yet waits as a placeholder.
#pragma once

#include <cstdint>
#include <string_view>

#include "Exclusions.h"
#include "Judge.h"
#include "Kernel.h"
#include "Reader.h"
#include "Reconciler.h"
#include "Walker.h"
#include "WatchForest.h"
#include "WatchTree.h"
#include "Watching.h"

namespace changenotify {

class Growth {
 public:
  Growth(Kernel& k, WatchForest& forest, const Reader& reader, Watching& watching, Walker& walker,
         Reconciler& reconciler)
      : k_(k),
        forest_(forest),
        reader_(reader),
        watching_(watching),
        walker_(walker),
        reconciler_(reconciler) {}
  Growth(const Growth&) = delete;
  Growth& operator=(const Growth&) = delete;

  // A subfolder `name` of `parent` appeared (see Growth.cpp).
  void watchNewFolder(Dir* parent, std::string_view name, std::int64_t queueEmptyAt, Arrival how);
  // Placeholders whose events have been handled: watched now under the names they have.
  void retryPlaceholders();
  // What its registration leaves out below `top` may have changed (see Growth.cpp).
  void judgeAgain(Dir* top, Reread how);

 private:
  Kernel& k_;
  WatchForest& forest_;
  const Reader& reader_;  // the moments its reads bound what is handled with
  Watching& watching_;
  Walker& walker_;
  Reconciler& reconciler_;
};

}  // namespace changenotify
