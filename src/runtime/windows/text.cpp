#include <quorvane/error.hpp>
#include <quorvane/windows/text.hpp>

#include <climits>

namespace quorvane::windows {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";

[[noreturn]] void too_long() {
  throw Error(QV_E_OUT_OF_MEMORY, kSource, "文本过长，无法转换");
}

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > INT_MAX) too_long();
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (units <= 0) too_long();
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
  return wide;
}

std::string narrow(const wchar_t* text, size_t size) {
  if (!text || size == 0) return {};
  if (size > INT_MAX) too_long();
  const int units = static_cast<int>(size);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) too_long();
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

// Converts straight into the BSTR's memory: a reply of hundreds of megabytes is not held a third
// time on its way.
Bstr::Bstr(std::string_view text) {
  if (text.size() > INT_MAX) too_long();
  const int size = static_cast<int>(text.size());
  const int units = size ? MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0) : 0;
  if (size && units <= 0) too_long();
  b_ = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!b_) throw Error(QV_E_OUT_OF_MEMORY, kSource, "内存不足");
  if (units) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, b_, units);
}

std::string text_of(BSTR b) {
  return narrow(b, SysStringLen(b));
}

}  // namespace quorvane::windows
