// The memory of posted notifications: many share one block, so a read that yields thousands of
// them allocates a few times, not thousands, and a single change, most often, not at all. Each
// notification is carved behind the address of its block; the block counts the notifications not
// yet released, plus one while the service still carves from it, and the last release gives it
// back. One block given back is kept for the next to be carved from, so the reader and the GUI
// thread pass memory to and fro rather than to the allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "win/Windows.h"

namespace changenotify {

class Batch {
 public:
  Batch() = default;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() { retire(); }

  // Gives a carved piece back unless it was handed on (released from its owner) to be posted.
  struct Unref {
    void operator()(char* at) const { release(reinterpret_cast<WPARAM>(at), 0); }
  };
  using Piece = std::unique_ptr<char, Unref>;

  // Room for `size` bytes, aligned for pointers, which live until `release` is called with their
  // address; empty when there is no memory.
  Piece carve(std::size_t size) {
    const std::size_t piece = (kLink + size + alignof(Block*) - 1) & ~(alignof(Block*) - 1);
    if (!block_ || used_ + piece > block_->size) {
      retire();
      block_ = take(piece > kBlockSize ? piece : kBlockSize);
      if (!block_) return Piece();
      used_ = 0;
    }
    char* at = reinterpret_cast<char*>(block_ + 1) + used_;
    used_ += piece;
    std::memcpy(at, &block_, kLink);
    block_->refs.fetch_add(1, std::memory_order_relaxed);
    return Piece(at + kLink);
  }

  // No more is carved from the present block: it goes with its last notification.
  void retire() {
    if (block_) drop(block_);
    block_ = nullptr;
  }

  // A posted message's cleanup: `wParam` is what carve returned.
  static void release(WPARAM wParam, LPARAM) {
    Block* b;
    std::memcpy(&b, reinterpret_cast<const char*>(wParam) - kLink, kLink);
    drop(b);
  }

 private:
  // Some hundreds of notifications, and below the size the allocator maps on its own.
  static constexpr std::size_t kBlockSize = 64 * 1024 - 64;
  struct Block {
    std::atomic<std::size_t> refs;
    std::size_t size;  // of the bytes that follow
  };
  static_assert(sizeof(Block) % alignof(Block*) == 0);
  // The address of its block, in front of every piece.
  static constexpr std::size_t kLink = sizeof(void*);
  static_assert(sizeof(Block*) == kLink);  // NOLINT(bugprone-sizeof-expression)

  static std::atomic<Block*>& spare() {
    static std::atomic<Block*> s{nullptr};
    return s;
  }
  static Block* take(std::size_t size) {
    Block* b = spare().exchange(nullptr, std::memory_order_acquire);
    if (b && b->size < size) {
      b->~Block();
      std::free(b);
      b = nullptr;
    }
    if (!b) {
      void* raw = std::malloc(sizeof(Block) + size);
      if (!raw) return nullptr;
      b = new (raw) Block{{0}, size};
    }
    b->refs.store(1, std::memory_order_relaxed);
    return b;
  }
  static void drop(Block* b) {
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (Block* old = spare().exchange(b, std::memory_order_acq_rel)) {
      old->~Block();
      std::free(old);
    }
  }

  Block* block_ = nullptr;  // being carved from, under the service's lock
  std::size_t used_ = 0;
};

}  // namespace changenotify
