// The service's two flat indexes of Dirs: by parent and name, and by kernel watch.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "WatchTree.h"

namespace changenotify {

// A set of Dirs in one flat table (linear probing, eight bytes a slot), found by the key that
// Keys::of gives each Dir. A Dir's key must not change while it is in the table.
template <class Keys>
class DirIndex {
 public:
  using Key = typename Keys::Key;

  Dir** find(const Key& key) {
    if (!size_) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      if (!slots_[i]) return nullptr;
      if (Keys::same(Keys::of(slots_[i]), key)) return &slots_[i];
    }
  }

  void insert(Dir* d) {
    if ((size_ + 1) * 4 > capacity() * 3) rehash(std::max<std::size_t>(16, capacity() * 2));
    std::size_t i = home(Keys::of(d));
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = d;
    ++size_;
  }

  // Takes the entry out, moving later ones of the same run back so no search stops short.
  void erase(Dir** slot) {
    std::size_t hole = static_cast<std::size_t>(slot - slots_.get());
    for (std::size_t j = (hole + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      const std::size_t h = home(Keys::of(slots_[j]));
      // Moves back unless its home lies cyclically in (hole, j].
      if (((j - h) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = nullptr;
    --size_;
    if (!size_) {
      slots_.reset();
      mask_ = 0;
    } else if (capacity() > 64 && size_ * 8 < capacity()) {
      rehash(capacity() / 2);  // a large tree gone gives its memory back
    }
  }

  std::size_t size() const { return size_; }
  // Slots held: grows at three quarters full, halves below an eighth, none when empty.
  std::size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
  void clear() {
    slots_.reset();
    size_ = 0;
    mask_ = 0;
  }

 private:
  std::size_t home(const Key& key) const {
    return (Keys::hash(key) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
  }
  void rehash(std::size_t capacity) {
    auto fresh =
        std::make_unique<Dir*[]>(capacity);  // first: it may throw, and then nothing changed
    std::unique_ptr<Dir*[]> old = std::move(slots_);
    const std::size_t oldCapacity = old ? mask_ + 1 : 0;
    slots_ = std::move(fresh);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (!old[i]) continue;
      std::size_t j = home(Keys::of(old[i]));
      while (slots_[j]) j = (j + 1) & mask_;
      slots_[j] = old[i];
    }
  }

  std::unique_ptr<Dir*[]> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Subfolders, by the folder they are in and their name.
struct ByName {
  struct Key {
    const Dir* parent;
    std::string_view name;
  };
  static Key of(const Dir* d) { return {d->parent, d->name()}; }
  static bool same(const Key& a, const Key& b) { return a.parent == b.parent && a.name == b.name; }
  static std::size_t hash(const Key& k) {
    return std::hash<std::string_view>{}(k.name) ^ reinterpret_cast<std::uintptr_t>(k.parent);
  }
};

// The first Dir of each kernel watch, by its descriptor.
struct ByWatch {
  using Key = int;
  static Key of(const Dir* d) { return d->wd; }
  static bool same(int a, int b) { return a == b; }
  static std::size_t hash(int wd) { return static_cast<std::size_t>(static_cast<unsigned>(wd)); }
};

}  // namespace changenotify
