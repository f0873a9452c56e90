// Byte lengths in code page 936.
#include "export/cp936.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::test {
namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Cp936ByteLength, CountsOneByteForAsciiAndTwoForChinese) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"ABC 123-x@y.example", 19},
      {"北京华信科技有限公司", 20},
      {Repeat("汉", 25), 50},
      {Repeat("汉", 24) + "ab", 50},
      {Repeat("汉", 25) + "a", 51},
      {"全角：，。（）", 14},  // full-width punctuation
      {"·—①〇ⅰ￥", 12},        // symbols the code page holds
      {"龘齉", 4},             // rare ideographs inside GBK
      {"€", 1},                // the euro sign has the one-byte code 0x80
      {"\t\r\n\x7F", 4},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(cp936::ByteLength(text), bytes) << text;
}

TEST(Cp936ByteLength, CountsWhatTheCodePageCannotHoldAsOneByte) {
  const std::pair<std::string, size_t> cases[] = {
      {"😀", 1},             // outside the Basic Multilingual Plane
      {"\xEE\x80\x80", 1},  // U+E000, private use
      {"₩", 1},             // a currency sign the code page lacks
      {"\xEF\xBF\xBD", 1},  // U+FFFD itself
      {"\xC2\x80", 1},      // U+0080, a C1 control
      {"a😀b汉", 5},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(cp936::ByteLength(text), bytes) << text;
}

TEST(Cp936ByteLength, CountsEachIllFormedSubsequenceAsOneByte) {
  const std::pair<std::string, size_t> cases[] = {
      {"\xFF", 1},
      {"\xC3", 1},      // a lead byte at the end
      {"\xE6\xB1", 1},  // a character cut short: one maximal subsequence
      {"\xE6\xB1"
       "a",
       2},
      {"\xC0\xAF", 2},          // overlong: neither byte can start a character
      {"\xED\xA0\x80", 3},      // an encoded surrogate
      {"\xD6\xD0\xCE\xC4", 4},  // "中文" in GBK bytes, not UTF-8
      {"\x80\x80汉", 4},
  };
  for (const auto& [text, bytes] : cases)
    EXPECT_EQ(cp936::ByteLength(text), bytes) << testing::PrintToString(text);
}

}  // namespace
}  // namespace quorvane::test
