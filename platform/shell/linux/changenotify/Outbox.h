// The outbox: notifications made from events, each written with the identifier lists it points
// to into a block many of them share (Batch.h), and posted to the GUI thread's queue together,
// taking its lock once per read rather than once each. Under the service's lock, like the making
// of the notifications, so once a registration is removed nothing more is posted for it.
#pragma once

#include <cstddef>
#include <vector>

#include "Batch.h"
#include "Registration.h"
#include "shell/ShlObj.h"

namespace changenotify {

class Outbox {
 public:
  // A notification of `event` about `a` (and, for a rename, its new place `b`), if the
  // registration asked for that event.
  void notify(Registration* r, LONG event, Place a, const Place* b = nullptr);
  // Posts what was gathered.
  void flush();

 private:
  static std::size_t itemSize(const Registration* r, Place item);
  static void writeItem(const Registration* r, Place item, char* at, std::size_t size);

  // A folder that appears with thousands of entries is shown as it is listed, not at the end.
  static constexpr std::size_t kOutboxLimit = 4096;
  std::vector<PostedMessageEntry> gathered_;
  Batch batch_;  // what the gathered notifications point to
};

}  // namespace changenotify
