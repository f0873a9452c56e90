// What the XML document offers whatever parser stands behind it.
#include "document.hpp"

#include <cstdint>
#include <cstring>

namespace quorvane::xml {
namespace {

// The length of the UTF-8 sequence of a character XML 1.0 can carry at text[at], or 0.
size_t XmlCharLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  char32_t code_point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length] || code_point > 0x10FFFF) return 0;
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point == 0xFFFE ||
      code_point == 0xFFFF)
    return 0;
  return length;
}

}  // namespace

bool IsXmlText(std::string_view text) noexcept {
  for (size_t at = 0; at < text.size();) {
    // Printable ASCII, most of any document, is checked eight bytes at a time.
    if (at + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      constexpr uint64_t kHigh = 0x8080808080808080, kSpaces = 0x2020202020202020;
      if ((word & kHigh) == 0 && ((word - kSpaces) & kHigh) == 0) {
        at += 8;
        continue;
      }
    }
    const size_t length = XmlCharLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace quorvane::xml
