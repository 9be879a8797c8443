// Notifications: each holds the two pointers and the identifier lists they point to, carved from a
// block that many notifications share (see Batch), which the last of them to be dispatched on the
// GUI thread gives back.
#include "Outbox.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace changenotify {

std::size_t Outbox::itemSize(const Registration* r, Place item) {
  std::size_t size = sizeof(USHORT) + r->records.size();
  for (const Dir* d = item.dir; d && d->parent; d = d->parent) size += sizeof(USHORT) + d->nameLen;
  if (!item.name.empty()) size += sizeof(USHORT) + item.name.size();
  return size;
}

// Writes from the end backwards, so the path is never built as a string.
void Outbox::writeItem(const Registration* r, Place item, char* at, std::size_t size) {
  char* end = at + size;
  auto put = [&end](std::string_view part) {
    end -= part.size();
    std::copy(part.begin(), part.end(), end);
    const USHORT cb = static_cast<USHORT>(sizeof(USHORT) + part.size());
    end -= sizeof cb;
    std::memcpy(end, &cb, sizeof cb);
  };
  const USHORT terminator = 0;
  end -= sizeof terminator;
  std::memcpy(end, &terminator, sizeof terminator);
  if (!item.name.empty()) put(item.name);
  for (const Dir* d = item.dir; d && d->parent; d = d->parent) put(d->name());
  end -= r->records.size();
  std::copy(r->records.begin(), r->records.end(), end);
}

void Outbox::notify(Registration* r, LONG event, Place a, const Place* b) {
  if (!(r->events & event)) return;
  r->reported = true;
  constexpr std::size_t head = sizeof(PCIDLIST_ABSOLUTE[2]);
  const std::size_t sizeA = itemSize(r, a);
  const std::size_t sizeB = b ? itemSize(r, *b) : 0;
  Batch::Piece block = batch_.carve(head + sizeA + sizeB);
  if (!block) return;
  char* at = block.get();
  PCIDLIST_ABSOLUTE pidls[2] = {reinterpret_cast<PCIDLIST_ABSOLUTE>(at + head), nullptr};
  writeItem(r, a, at + head, sizeA);
  if (b) {
    writeItem(r, *b, at + head + sizeA, sizeB);
    pidls[1] = reinterpret_cast<PCIDLIST_ABSOLUTE>(at + head + sizeA);
  }
  std::memcpy(at, pidls, head);
  if (gathered_.capacity() < kOutboxLimit) {
    try {
      gathered_.reserve(kOutboxLimit);
    } catch (const std::bad_alloc&) {
      // No room to gather: post this one on its own, after those gathered already.
      flush();
      if (PostMessageWithCleanup(r->hwnd, r->msg, reinterpret_cast<WPARAM>(at), event,
                                 Batch::release))
        static_cast<void>(block.release());  // the posted message gives it back
      return;
    }
  }
  gathered_.push_back(
      {r->hwnd, r->msg, reinterpret_cast<WPARAM>(block.release()), event, Batch::release});
  if (gathered_.size() >= kOutboxLimit) flush();
}

void Outbox::flush() {
  if (gathered_.empty()) return;
  PostMessagesWithCleanup(gathered_.data(), gathered_.size());
  gathered_.clear();
}

}  // namespace changenotify
