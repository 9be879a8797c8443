// Who drains the kernel's queue, which decides on which thread the service's own work runs.
#pragma once

namespace changenotify {

// A thread of the service's own; the GUI thread's loop, which waits on the kernel's queue with
// its other descriptors and runs the service's step when it is readable (where nothing is drawn,
// see win/linux/LoopWatchesPrivate.h), so a change reaches its window in one wake-up; or the
// caller, one step at a time (a test that decides exactly where the reader's reads fall between
// other threads' changes; see Service::step). Walks of large trees may use helper threads in all
// but the last.
enum class Threading { Own, Loop, Stepped };

}  // namespace changenotify
