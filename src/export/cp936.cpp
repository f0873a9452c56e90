#include "cp936.hpp"

#include "utf8.hpp"

#include <array>
#include <cstdint>

namespace quorvane::cp936 {
namespace {

// Bit c % 64 of word c / 64 is set when code point c takes two bytes.
constexpr std::array<uint64_t, 0x10000 / 64> kDoubleByte = {
#include "export/cp936_double_byte.inc"
};

}  // namespace

bool IsDoubleByte(char32_t code_point) noexcept {
  return code_point <= 0xFFFF && (kDoubleByte[code_point / 64] >> (code_point % 64) & 1) != 0;
}

size_t ByteLength(std::string_view utf8) noexcept {
  size_t bytes = 0;
  for (size_t at = 0; at < utf8.size();) {
    if (static_cast<unsigned char>(utf8[at]) < 0x80) {
      ++bytes;
      ++at;
      continue;
    }
    const utf8::Step step = utf8::Decode(utf8, at);
    bytes += IsDoubleByte(step.code_point) ? 2 : 1;
    at += step.length;
  }
  return bytes;
}

}  // namespace quorvane::cp936
