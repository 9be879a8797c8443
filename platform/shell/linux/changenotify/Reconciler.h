// What the first listings of folders that appeared found, reconciled with what their new watches
// queued, so each change is told exactly once (settle, in Reconciler.cpp). The walker notes what it
// finds while it grows a tree; whoever grew it settles.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Outbox.h"
#include "Reader.h"
#include "RenamePairs.h"
#include "WatchForest.h"
#include "WatchTree.h"

namespace changenotify {

class Reconciler {
 public:
  // `pairs`: the pump's, to know which event is being handled.
  Reconciler(Reader& reader, const RenamePairs& pairs, WatchForest& forest, Outbox& outbox)
      : reader_(reader), pairs_(pairs), forest_(forest), outbox_(outbox) {}
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // How an entry a listing found came to be in the folder: made or moved in since it appeared (to
  // be told), or along with it.
  enum class Came { Since, Along };
  // What the walker tells while it grows a tree: an entry a listing found, and a folder watched.
  void noteListed(const Dir* dir, std::string_view name, bool isDir, Came came) {
    listed_.push_back({dir, static_cast<std::uint32_t>(listedNames_.size()),
                       static_cast<std::uint16_t>(name.size()), isDir, came == Came::Along});
    listedNames_ += name;
  }
  void noteNewWatch(const Dir* d) { newWatches_.push_back(d); }
  // Reconciles what listings found with what the new watches queued.
  void settle();

  // Entries reported although nothing could tell for sure whether they were made since their
  // folder appeared (rather than lose them).
  std::atomic<std::uint64_t>& ambiguousCount() { return ambiguous_; }
  // Forgets what was not settled yet: the events it was to be settled with are lost.
  void clear() {
    listed_.clear();
    listedNames_.clear();
    newWatches_.clear();
  }

 private:
  Reader& reader_;
  const RenamePairs& pairs_;
  WatchForest& forest_;
  Outbox& outbox_;
  struct Listed {
    const Dir* dir;
    std::uint32_t nameAt;  // in listedNames_
    std::uint16_t nameLen;
    bool isDir;
    bool cameAlong;  // with its folder, so not to be reported
  };
  std::vector<Listed> listed_;  // what listings of new folders found
  std::string listedNames_;
  std::vector<const Dir*> newWatches_;  // those folders, on the watches they got
  std::atomic<std::uint64_t> ambiguous_{0};
};

}  // namespace changenotify
