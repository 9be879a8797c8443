// Linux: the descriptors the GUI thread's loop waits on for the platform's services (see
// LoopWatchesPrivate.h). A handful at most, so a small list under a lock, and an epoll instance
// that holds them: a change of what a watch waits for costs a system call, the loop's wait none
// per descriptor (a poll of every descriptor each turn costs more than the turn's own work).
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <utility>

#include "win/Windows.h"
#include "win/linux/LoopWatchesPrivate.h"

namespace {

struct Entry {
  LoopWatchId Id;
  LoopWatch Watch;
};

std::atomic<bool> takesWatches{false};
std::mutex watchesMutex;
std::vector<Entry> watches;  // under watchesMutex
LoopWatchId lastId = 0;      // under watchesMutex
int epollFd = -1;            // under watchesMutex; made by the first LoopWatchEpoll

// The epoll instance follows what the watch waits for now; under watchesMutex. poll's event bits
// are epoll's.
void follow(const Entry& e, short before, bool renew = false) {
  if (epollFd < 0 || e.Watch.Fd < 0) return;
  const short now = e.Watch.Events;
  if (now == before && !renew) return;
  epoll_event ev{};
  ev.events = static_cast<std::uint32_t>(static_cast<unsigned short>(now));
  ev.data.u32 = static_cast<std::uint32_t>(e.Id);
  if (renew || now == 0) ::epoll_ctl(epollFd, EPOLL_CTL_DEL, e.Watch.Fd, nullptr);
  if (now == 0) return;
  if ((before == 0 || renew) || ::epoll_ctl(epollFd, EPOLL_CTL_MOD, e.Watch.Fd, &ev) != 0)
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, e.Watch.Fd, &ev);
}

Entry* find(LoopWatchId id) {
  for (Entry& e : watches)
    if (e.Id == id) return &e;
  return nullptr;
}

// Its procedure, taken out of the lock, which the procedure may want again.
std::function<void(short)> readyOf(LoopWatchId id) {
  std::lock_guard lock(watchesMutex);
  const Entry* e = find(id);
  return e ? e->Watch.Ready : nullptr;
}

}  // namespace

bool LoopTakesWatches() { return takesWatches.load(std::memory_order_acquire); }
void SetLoopTakesWatches(bool takes) { takesWatches.store(takes, std::memory_order_release); }

LoopWatchId AddLoopWatch(LoopWatch watch) {
  std::lock_guard lock(watchesMutex);
  const LoopWatchId id = ++lastId;
  watches.push_back({id, std::move(watch)});
  follow(watches.back(), 0);
  return id;
}

void SetLoopWatch(LoopWatchId id, short events,
                  std::optional<LoopWatchClock::time_point> deadline) {
  std::lock_guard lock(watchesMutex);
  if (Entry* e = find(id)) {
    const short before = e->Watch.Events;
    e->Watch.Events = events;
    e->Watch.Deadline = deadline;
    follow(*e, before);
  }
}

void RenewLoopWatch(LoopWatchId id) {
  std::lock_guard lock(watchesMutex);
  if (const Entry* e = find(id)) follow(*e, e->Watch.Events, true);
}

void RemoveLoopWatch(LoopWatchId id) {
  std::lock_guard lock(watchesMutex);
  for (const Entry& e : watches)
    if (e.Id == id && epollFd >= 0 && e.Watch.Events != 0)
      ::epoll_ctl(epollFd, EPOLL_CTL_DEL, e.Watch.Fd, nullptr);
  std::erase_if(watches, [id](const Entry& e) { return e.Id == id; });
}

int LoopWatchEpoll() {
  std::lock_guard lock(watchesMutex);
  if (epollFd < 0) {
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    for (const Entry& e : watches) follow(e, 0);
  }
  return epollFd;
}

std::optional<LoopWatchClock::time_point> NextLoopWatchDeadline() {
  std::optional<LoopWatchClock::time_point> earliest;
  std::lock_guard lock(watchesMutex);
  for (const Entry& e : watches)
    if (e.Watch.Deadline && (!earliest || *e.Watch.Deadline < *earliest))
      earliest = e.Watch.Deadline;
  return earliest;
}

std::optional<LoopWatchClock::time_point> GatherLoopWatches(std::vector<pollfd>& fds,
                                                            std::vector<LoopWatchId>& ids) {
  std::optional<LoopWatchClock::time_point> earliest;
  std::lock_guard lock(watchesMutex);
  for (const Entry& e : watches) {
    if (e.Watch.Events != 0 && e.Watch.Fd >= 0) {
      fds.push_back({e.Watch.Fd, e.Watch.Events, 0});
      ids.push_back(e.Id);
    }
    if (e.Watch.Deadline && (!earliest || *e.Watch.Deadline < *earliest))
      earliest = e.Watch.Deadline;
  }
  return earliest;
}

void RunLoopWatch(LoopWatchId id, short revents) {
  if (const std::function<void(short)> ready = readyOf(id)) ready(revents);
}

void RunExpiredLoopWatches(LoopWatchClock::time_point now) {
  std::vector<LoopWatchId> due;
  {
    std::lock_guard lock(watchesMutex);
    for (Entry& e : watches)
      if (e.Watch.Deadline && *e.Watch.Deadline <= now) {
        // Once per deadline: the procedure sets the next one, if any.
        e.Watch.Deadline.reset();
        due.push_back(e.Id);
      }
  }
  for (const LoopWatchId id : due) RunLoopWatch(id, 0);
}

void WaitUntilWritable(int fd) {
  std::vector<pollfd> fds;
  std::vector<LoopWatchId> ids;
  for (;;) {
    fds.assign(1, {fd, POLLOUT, 0});
    ids.assign(1, 0);
    std::optional<LoopWatchClock::time_point> deadline;
    if (LoopTakesWatches()) deadline = GatherLoopWatches(fds, ids);
    timespec timeout{0, 0};
    const timespec* waitFor = nullptr;
    if (deadline) {
      const auto left = std::max(*deadline - LoopWatchClock::now(), LoopWatchClock::duration{0});
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      waitFor = &timeout;
    }
    if (::ppoll(fds.data(), fds.size(), waitFor, nullptr) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) RunLoopWatch(ids[i], fds[i].revents);
    if (deadline) RunExpiredLoopWatches(LoopWatchClock::now());
  }
}
