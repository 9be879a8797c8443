// The growth of a recursive tree: a folder that appears is watched at once with everything in it
// (by the walker), what its first listing found reconciled with what its new watches queued
// (Reconciler.h); one that cannot be opened yet waits as a placeholder.
#pragma once

#include <cstdint>
#include <string_view>

#include "Judge.h"
#include "WatchTree.h"

namespace changenotify {

class Service;

class Growth {
 public:
  explicit Growth(Service& s) : s_(s) {}

  // A subfolder `name` of `parent` appeared (see Growth.cpp).
  void watchNewFolder(Dir* parent, std::string_view name, std::int64_t queueEmptyAt, Arrival how);
  // Placeholders whose events have been handled: watched now under the names they have.
  void retryPlaceholders();

 private:
  Service& s_;
};

}  // namespace changenotify
