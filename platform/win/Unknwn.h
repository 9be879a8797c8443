// Reference-counted interfaces (the system's on Windows, in win32/; our stand-in on Linux, in
// linux/) and the small intrusive reference that holds them.
#pragma once

#include "win/Windows.h"

#if defined(_WIN32)
#include "win/win32/Unknwn.h"
#else
#include "win/linux/Unknwn.h"
#endif

// Holds one reference; releases it when cleared, reassigned or destroyed.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (T* p = p_) {
      p_ = nullptr;
      p->Release();
    }
  }
  // Adopts a reference that a call has already handed over.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // For out-parameters (`T**`): clears first, so an old reference is never overwritten.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
