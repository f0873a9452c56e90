#include "xml_writer.hpp"

#include "utf8.hpp"

#include <algorithm>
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
bool KeptWord(std::string_view text, size_t at, bool escaping) {
  const uint64_t word = Word(text, at);
  return !ControlOrNonAscii(word) &&
         !(escaping && (Holds(word, '&') || Holds(word, '<') || Holds(word, '>')));
}

// Where the run of text from at on that is kept as it is ends: at the next character that must be
// escaped (when escaping) or replaced, or at the end.
size_t KeptRun(std::string_view text, size_t at, bool escaping) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  while (at < text.size()) {
    const unsigned char c = byte(at);
    if (c < 0x80) {
      while (at + 8 <= text.size() && KeptWord(text, at, escaping)) at += 8;
      if (at == text.size()) break;
      const unsigned char next = byte(at);
      if (next >= 0x80) continue;
      const Ascii kind = kAscii[next];
      if (kind == Ascii::kReplaced || (escaping && kind == Ascii::kEscaped)) return at;
      ++at;
      continue;
    }
    const utf8::Step step = utf8::Decode(text, at);
    if (!IsStorable(step)) return at;
    at += step.length;
  }
  return at;
}

// Appends value to out, storable, and escaped when escaping.
void AppendText(std::string& out, std::string_view value, bool escaping) {
  for (size_t at = 0;;) {
    const size_t end = KeptRun(value, at, escaping);
    out.append(value, at, end - at);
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

std::string_view StorableText(std::string_view value, std::string& scratch) {
  if (KeptRun(value, 0, false) == value.size()) return value;
  scratch.clear();
  AppendText(scratch, value, false);
  return scratch;
}

XmlTag::XmlTag(std::string_view name)
    : start_("<" + std::string(name) + ">"), end_("</" + std::string(name) + ">") {}

void XmlTextWriter::element(const XmlTag& tag, std::string_view text) {
  // Growing four times over instead of twice touches a third less memory on the way to a reply of
  // hundreds of megabytes; what is reserved and not written costs address space only.
  const size_t most = tag.start().size() + 5 * text.size() + tag.end().size();
  if (out_.capacity() - out_.size() < most)
    out_.reserve(std::max(4 * out_.capacity(), out_.size() + most));
  out_ += tag.start();
  AppendText(out_, text, true);
  out_ += tag.end();
}

std::string XmlTextWriter::take() noexcept {
  return std::exchange(out_, std::string());
}

}  // namespace quorvane::party
