// Byte lengths of text in code page 936, the Simplified Chinese ANSI code page (GBK).
//
// ASCII and the euro sign (0x80) take one byte; every other character the code page holds takes
// two. Which characters it holds comes from a table made at build time from the C library's CP936
// converter, which agrees with the code page on every assigned character and maps no private-use
// character. A character the code page cannot represent (emoji, private use, U+FFFD, ...) counts
// one byte, as the '?' it would be replaced with. Text that is not UTF-8 counts one byte for each
// maximal ill-formed subsequence, as the U+FFFD that stands for it.
//
// Thread-safety: pure functions over constant data.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::cp936 {

// True when code page 936 writes the character in two bytes.
bool IsDoubleByte(char32_t code_point) noexcept;

// The number of bytes of the UTF-8 text written in code page 936.
size_t ByteLength(std::string_view utf8) noexcept;

}  // namespace quorvane::cp936
