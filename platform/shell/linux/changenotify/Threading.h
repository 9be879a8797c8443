// Who drains the kernel's queue, which decides on which thread the service's own work runs.
#pragma once

namespace changenotify {

// A thread of the service's own, or the caller, one step at a time (a test that decides exactly
// where the reader's reads fall between other threads' changes; see Service::step).
enum class Threading { Own, Stepped };

}  // namespace changenotify
