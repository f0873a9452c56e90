// Decoding UTF-8 one character at a time, with ill-formed input taken apart the way Unicode
// recommends: each maximal ill-formed subsequence stands for one U+FFFD.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Step {
  char32_t code_point;  // kReplacement when !valid
  size_t length;        // bytes taken, at least 1
  bool valid;
};

// The character that starts at byte `at` (< text.size()) of text.
constexpr Step Decode(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  // Most Chinese text: three bytes whose lead needs no check of the range that follows.
  if (lead >= 0xE1 && lead <= 0xEC && at + 2 < text.size() && (byte(at + 1) & 0xC0) == 0x80 &&
      (byte(at + 2) & 0xC0) == 0x80)
    return {static_cast<char32_t>((lead & 0x0F) << 12 | (byte(at + 1) & 0x3F) << 6 |
                                  (byte(at + 2) & 0x3F)),
            3, true};

  size_t trailing = 0;
  char32_t code_point = 0;
  // The range of the first trailing byte rules out overlong forms, surrogates and values above
  // U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (size_t i = 1; i <= trailing; ++i) {
    if (at + i >= text.size() || byte(at + i) < low || byte(at + i) > high)
      return {kReplacement, i, false};
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, trailing + 1, true};
}

}  // namespace quorvane::utf8
