// The local time on Linux, whichever back end draws (or not): the clock and zone of the C library.
#include <time.h>

#include <algorithm>

#include "vcl/BackEndPrivate.h"

namespace vcl_backend {

// The log asks for the time once per change, so the local date and time of the current second is
// worked out once and only the milliseconds are added after that.
LocalTime LocalTimeNow() {
  struct Second {
    time_t Epoch = -1;  // seconds since 1970, in UTC
    tm Local{};
  };
  thread_local Second cached;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cached.Epoch) {
    const time_t t = ts.tv_sec;
    localtime_r(&t, &cached.Local);
    cached.Epoch = ts.tv_sec;
  }
  const tm& l = cached.Local;
  return {l.tm_year + 1900,
          l.tm_mon + 1,
          l.tm_mday,
          l.tm_hour,
          l.tm_min,
          std::min(l.tm_sec, 59),
          static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace vcl_backend
