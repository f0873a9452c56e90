// An owned reference to a COM interface.
#pragma once

#include <utility>

namespace quorvane::windows {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Takes over a reference the caller owns.
  static ComPtr adopt(T* p) noexcept {
    ComPtr owned;
    owned.p_ = p;
    return owned;
  }
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // For functions that fill a T**: releases what is held first.
  T** out() noexcept {
    reset();
    return &p_;
  }
  // A new reference for a caller that releases it.
  T* share() const noexcept {
    if (p_) p_->AddRef();
    return p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace quorvane::windows
