// Inside the shell only: what the change-notification service lets its own tests and benchmarks see
// and hold. Not part of the shell's interface; the system's code never includes this.
#pragma once

#include <cstddef>
#include <cstdint>

// Holds the thread that drains the kernel's queue (true) or lets it go on (false). Holding returns
// once the thread has stopped reading, so whatever happens afterwards piles up in the kernel's
// queue, as it would behind a busy machine. Returns at once when nothing is registered.
void ChangeNotifyHoldReader(bool hold);

// Kernel watches the service holds now: one per watched folder, however many registrations share
// it.
std::size_t ChangeNotifyWatchCount();

// Times the kernel's queue overflowed since the process started.
std::uint64_t ChangeNotifyOverflowCount();

// Entries of new folders reported since the process started although nothing could tell for sure
// whether they were made since the folder appeared (rather than lose them): see settle().
std::uint64_t ChangeNotifyAmbiguousCount();

// The service's inotify descriptor, or -1 while nothing is registered (the service then holds no
// descriptor and no thread).
int ChangeNotifyInotifyFd();
