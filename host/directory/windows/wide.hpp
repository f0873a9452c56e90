// UTF-8 and the UTF-16 of the Windows API's W functions.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvane::host::windows {

// The length is passed explicitly, so text need not end in a null and the size counts no
// terminator. The first call only measures, the second fills; empty text returns early because the
// API rejects a length of zero.
inline std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Measures and then fills, as widen does. With CP_UTF8 the last two arguments must be null, or the
// call fails.
inline std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace quorvane::host::windows
