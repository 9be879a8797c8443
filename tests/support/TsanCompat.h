// Included first in every unit of the ThreadSanitizer build. Its runtime (GCC 12's) does not see
// pthread_mutex_clocklock, which std::timed_mutex::try_lock_for uses for the steady clock: a lock
// taken that way is invisible to it, and what that lock guards reads as a race. Without these the
// library times the wait on the system clock with pthread_mutex_timedlock, which it does see.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
