// Text written in runtime-owned memory: a component builds a long answer in it piece by piece and
// hands it across the boundary as a qv_text without copying it.
#pragma once

#include <quorvane/component.h>
#include <quorvane/error.hpp>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace quorvane {

class Text {
 public:
  Text() noexcept = default;
  explicit Text(std::string_view s) { append(s); }
  Text(Text&& other) noexcept
      : raw_(std::exchange(other.raw_, qv_text{})), size_(std::exchange(other.size_, 0)) {}
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      qv_text_clear(&raw_);
      raw_ = std::exchange(other.raw_, qv_text{});
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Text() { qv_text_clear(&raw_); }

  std::string_view view() const noexcept {
    return raw_.data ? std::string_view(raw_.data, size_) : std::string_view();
  }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Makes room for a text of at least capacity bytes, growing at least twofold so that appending
  // stays linear. Throws Error (out of memory).
  void reserve(size_t capacity) {
    if (capacity <= raw_.size) return;
    const size_t grown = raw_.size > SIZE_MAX / 4 ? capacity : 2 * raw_.size;
    if (qv_text_resize(&raw_, capacity > grown ? capacity : grown) != QV_OK)
      throw Error(QV_E_OUT_OF_MEMORY, "Quorvane.Runtime", "内存不足");
  }

  // s must not point into this text, whose memory may move as it grows.
  void append(std::string_view s) {
    if (raw_.size - size_ < s.size()) reserve(size_ + s.size());
    if (!s.empty()) std::memcpy(raw_.data + size_, s.data(), s.size());
    size_ += s.size();
  }
  Text& operator+=(std::string_view s) {
    append(s);
    return *this;
  }

  // The text as a qv_text of size() bytes, to be freed with qv_text_clear; this object is empty
  // afterwards.
  qv_text release() noexcept {
    // Shrinking gives back what was reserved and not written; where it cannot, the longer block
    // serves as well, since only data[size] needs to be NUL.
    if (raw_.data && qv_text_resize(&raw_, size_) != QV_OK) raw_.data[size_] = '\0';
    raw_.size = size_;
    size_ = 0;
    return std::exchange(raw_, qv_text{});
  }

 private:
  qv_text raw_{};  // raw_.size is the capacity: bytes from size_ on are not written yet
  size_t size_ = 0;
};

}  // namespace quorvane
