// The reader's buffer: events read and not yet handled are [data(), data() + size()), the rest is
// room for the next read. It grows while events pile up (a walk holding the lock, a new folder's
// events read in while it is set up), is compacted as events are handled, and shrinks back once
// the pile is gone. Its memory is never zeroed: only what the kernel writes is ever read, and
// untouched pages cost nothing.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace changenotify {

class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { std::free(data_); }

  // Takes `room` bytes (malloc's alignment suits the events); false when there is no memory.
  bool allocate(std::size_t room) {
    release();
    data_ = static_cast<char*>(std::malloc(room));
    room_ = data_ ? room : 0;
    return data_ != nullptr;
  }
  void release() {
    std::free(data_);
    data_ = nullptr;
    room_ = size_ = 0;
  }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t room() const { return room_; }
  std::size_t spare() const { return room_ - size_; }
  bool empty() const { return size_ == 0; }
  explicit operator bool() const { return data_ != nullptr; }

  // Where the next read goes (spare() bytes), and what it brought.
  char* end() const { return data_ + size_; }
  void added(std::size_t n) { size_ += n; }

  // The first `used` bytes are handled: what follows moves to the front.
  void consume(std::size_t used) {
    std::memmove(data_, data_ + used, size_ - used);
    size_ -= used;
  }
  void clear() { size_ = 0; }

  // Grows or shrinks the room, keeping what is held; stays as it is when there is no memory
  // (or when shrinking would cut what is held).
  void resize(std::size_t to) {
    if (to < size_) return;
    if (char* moved = static_cast<char*>(std::realloc(data_, to))) {
      data_ = moved;
      room_ = to;
    }
  }

 private:
  char* data_ = nullptr;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
};

}  // namespace changenotify
