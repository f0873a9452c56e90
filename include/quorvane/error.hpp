// The one error type of Quorvane: a code, a source and a description.
#pragma once

#include <quorvane/component.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// Raised where a component fails; carried unchanged to the caller of the public method.
class Error : public std::runtime_error {
 public:
  Error(int32_t code, std::string source, std::string description)
      : std::runtime_error(source + ": " + description),
        code_(code),
        source_(std::move(source)),
        description_(std::move(description)) {}

  int32_t code() const noexcept { return code_; }
  const std::string& source() const noexcept { return source_; }
  const std::string& description() const noexcept { return description_; }

  // Takes the failure a call across the C boundary reported. Clears error.
  static Error take(qv_error& error) {
    auto text = [](const qv_text& t) {
      return t.data ? std::string(t.data, t.size) : std::string();
    };
    Error e(error.code == 0 ? QV_E_FAIL : error.code, text(error.source), text(error.description));
    qv_error_clear(&error);
    return e;
  }

  // Writes this failure into a qv_error for the caller across the C boundary.
  // Throws: nothing; returns QV_FAILED.
  qv_status store(qv_error* error) const noexcept {
    return qv_fail(error, code_, source_.c_str(), description_.c_str());
  }

 private:
  int32_t code_;
  std::string source_;
  std::string description_;
};

// Throws the error a failed call across the C boundary reported.
inline void check(qv_status status, qv_error& error) {
  if (status < 0) throw Error::take(error);
}

}  // namespace quorvane
