#include "xml_writer.hpp"

#include "cp936.hpp"
#include "utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quorvane::party {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What becomes of an ASCII character in element text.
enum class Ascii : unsigned char {
  kKept,      // written as itself
  kEscaped,   // written as a reference
  kReplaced,  // XML 1.0 cannot carry it: U+FFFD
};

constexpr std::array<Ascii, 128> kAscii = [] {
  std::array<Ascii, 128> kinds{};
  for (unsigned char c = 0; c < 0x20; ++c) kinds[c] = Ascii::kReplaced;
  kinds['\t'] = kinds['\n'] = Ascii::kKept;
  for (unsigned char c : {'&', '<', '>', '\r'}) kinds[c] = Ascii::kEscaped;
  return kinds;
}();

// The reference a character that kAscii marks kEscaped is written as.
constexpr std::string_view ReferenceOf(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return "&#13;";
  }
}

constexpr bool IsStorable(const utf8::Step& step) {
  return step.valid && step.code_point != 0xFFFE && step.code_point != 0xFFFF;
}

// Eight bytes at a time over the common case, ASCII that needs nothing done: the scans over the
// text are most of what an export spends beyond fetching its rows.
constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighs = 0x8080808080808080;

uint64_t Word(std::string_view text, size_t at) {
  uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// Non-zero when a byte of the word is below 0x20 or not ASCII. A borrow can only flag a byte above
// one that is flagged already.
constexpr uint64_t ControlOrNonAscii(uint64_t word) {
  return ((word - kOnes * 0x20) | word) & kHighs;
}

// Non-zero when a byte of the word equals c.
constexpr uint64_t Holds(uint64_t word, unsigned char c) {
  const uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

// Whether the eight bytes at text[at] are ASCII to be kept as they are.
template <bool kEscaping>
bool KeptWord(std::string_view text, size_t at) {
  const uint64_t word = Word(text, at);
  return !ControlOrNonAscii(word) &&
         !(kEscaping && (Holds(word, '&') || Holds(word, '<') || Holds(word, '>')));
}

// Whether the three bytes at p are one character of U+1000 to U+CFFF (leads E1 to EC), where most
// Chinese text lies: well-formed and storable with no further check.
bool IsCommonThreeByte(const unsigned char* p) {
  return static_cast<unsigned>(p[0] - 0xE1) <= 0xEC - 0xE1 && (p[1] & 0xC0) == 0x80 &&
         (p[2] & 0xC0) == 0x80;
}

// Where the run of text from at on that is kept as it is ends: at the next character that must be
// escaped (when escaping) or replaced, or at the end.
template <bool kEscaping>
size_t KeptRun(std::string_view text, size_t at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (at < text.size()) {
    const unsigned char c = bytes[at];
    if (c < 0x80) {
      const Ascii kind = kAscii[c];
      if (kind == Ascii::kReplaced || (kEscaping && kind == Ascii::kEscaped)) return at;
      ++at;
      // ASCII comes in runs: digits, codes, addresses of mail.
      while (at + 8 <= text.size() && KeptWord<kEscaping>(text, at)) at += 8;
    } else if (at + 3 <= text.size() && IsCommonThreeByte(bytes + at)) {
      at += 3;
    } else {
      const utf8::Step step = utf8::Decode(text, at);
      if (!IsStorable(step)) return at;
      at += step.length;
    }
  }
  return at;
}

// Appends value to out (a std::string or a Text), storable, and escaped when escaping.
template <bool kEscaping, class Out>
void AppendText(Out& out, std::string_view value) {
  for (size_t at = 0;;) {
    const size_t end = KeptRun<kEscaping>(value, at);
    out += value.substr(at, end - at);
    if (end == value.size()) return;
    const auto c = static_cast<unsigned char>(value[end]);
    if (c < 0x80) {
      out += kAscii[c] == Ascii::kEscaped ? ReferenceOf(value[end]) : kReplacement;
      at = end + 1;
    } else {
      out += kReplacement;
      at = end + utf8::Decode(value, end).length;
    }
  }
}

}  // namespace

Measured MeasureText(std::string_view value) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  size_t at = 0, cp936_bytes = 0;
  while (at < value.size()) {
    const unsigned char c = bytes[at];
    if (c < 0x80) {
      if (kAscii[c] != Ascii::kKept) return {false, 0};
      const size_t from = at++;
      while (at + 8 <= value.size() && KeptWord<true>(value, at)) at += 8;
      cp936_bytes += at - from;
    } else if (at + 3 <= value.size() && IsCommonThreeByte(bytes + at)) {
      const char32_t code_point = static_cast<char32_t>(
          (bytes[at] & 0x0F) << 12 | (bytes[at + 1] & 0x3F) << 6 | (bytes[at + 2] & 0x3F));
      cp936_bytes += cp936::IsDoubleByte(code_point) ? 2 : 1;
      at += 3;
    } else {
      const utf8::Step step = utf8::Decode(value, at);
      if (!IsStorable(step)) return {false, 0};
      cp936_bytes += cp936::IsDoubleByte(step.code_point) ? 2 : 1;
      at += step.length;
    }
  }
  return {true, cp936_bytes};
}

std::string_view StorableText(std::string_view value, std::string& scratch) {
  if (KeptRun<false>(value, 0) == value.size()) return value;
  scratch.clear();
  AppendText<false>(scratch, value);
  return scratch;
}

void XmlTextWriter::text(std::string_view text) {
  // Room for the longest form the text can take, so the appends do not grow the reply one by one.
  out_.reserve(out_.size() + 5 * text.size());
  AppendText<true>(out_, text);
}

Text XmlTextWriter::take() noexcept {
  return std::exchange(out_, Text());
}

}  // namespace quorvane::party
