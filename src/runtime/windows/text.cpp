// UTF-8 and UTF-16 both ways without loss: a byte that is no part of well-formed UTF-8 travels as
// the lone surrogate U+DC80 + byte and comes back as that byte. So a text that is not UTF-8 (which
// the component must refuse as it does on Linux) reaches it unchanged through a BSTR, instead of
// as U+FFFD, which would read as well-formed.
#include <quorvane/error.hpp>
#include <quorvane/windows/text.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvane::windows {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";
constexpr char32_t kEscapes = 0xDC00;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF
// What bstr_taking converts at a time, in UTF-8 bytes; a shorter text is converted whole.
constexpr size_t kTakenPiece = size_t{1} << 20;

[[noreturn]] void too_long() {
  throw Error(QV_E_OUT_OF_MEMORY, kSource, "文本过长，无法转换");
}

// The code point of the well-formed UTF-8 sequence at text[at] and its length, or length 0.
struct Decoded {
  char32_t code_point;
  size_t length;
};
Decoded decode_at(std::string_view text, size_t at) noexcept {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || at + length > text.size()) return {0, 0};
  char32_t code_point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0, 0};
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length] || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF))
    return {0, 0};
  return {code_point, length};
}

// Whether the eight bytes at p are all ASCII. Replies are mostly ASCII markup: taking it eight
// bytes at a time is most of what their conversion costs.
bool ascii_word(const char* p) noexcept {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080) == 0;
}

// The character at text[at] when it is of two bytes, or of three with a lead byte that admits every
// continuation (as Chinese text's are); else 0, for decode_at to read. A shortcut for the bulk of
// a reply's characters, which reads them as decode_at does.
inline char32_t common_character(std::string_view text, size_t at, unsigned char lead) noexcept {
  const auto next = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) {
    const unsigned char b1 = next(1);
    return continuation(b1) ? (char32_t{lead & 0x1Fu} << 6) | (b1 & 0x3Fu) : 0;
  }
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    const unsigned char b1 = next(1), b2 = next(2);
    if (!continuation(b1) || !continuation(b2)) return 0;
    return (char32_t{lead & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
  }
  return 0;
}

// What a conversion to UTF-16 writes to: each unit, or a run of ASCII bytes, each one unit.
struct UnitCount {
  size_t units = 0;
  void unit(wchar_t) noexcept { ++units; }
  void ascii(const char*, size_t size) noexcept { units += size; }
};
struct UnitWriter {
  wchar_t* out;
  void unit(wchar_t u) noexcept { *out++ = u; }
  void ascii(const char* bytes, size_t size) noexcept {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<wchar_t>(bytes[i]);
    out += size;
  }
};

// The longest run of ASCII one step takes, so that the places steps give stay close together.
constexpr size_t kAsciiRun = 256;

// Gives sink the UTF-16 units of the character (or escaped byte) at text[at], or of a run of
// ASCII words there, and gives the place after them. The conversion has no other state: it may
// stop at any place this gives and go on from there, and a text cut at such a place converts as
// the same part of the whole does (a sequence never reads past the next such place to succeed).
template <class Sink>
size_t utf16_step(std::string_view text, size_t at, Sink& sink) {
  const size_t end = std::min(text.size(), at + kAsciiRun);
  size_t run = at;
  while (run + 8 <= end && ascii_word(text.data() + run)) run += 8;
  if (run > at) {
    sink.ascii(text.data() + at, run - at);
    return run;
  }
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    sink.unit(static_cast<wchar_t>(lead));
    return at + 1;
  }
  if (const char32_t c = common_character(text, at, lead)) {
    sink.unit(static_cast<wchar_t>(c));
    return at + (lead < 0xE0 ? 2 : 3);
  }
  const Decoded d = decode_at(text, at);
  if (d.length == 0) {
    sink.unit(static_cast<wchar_t>(kEscapes + lead));
    return at + 1;
  }
  if (d.code_point < 0x10000) {
    sink.unit(static_cast<wchar_t>(d.code_point));
  } else {
    sink.unit(static_cast<wchar_t>(0xD800 + ((d.code_point - 0x10000) >> 10)));
    sink.unit(static_cast<wchar_t>(0xDC00 + ((d.code_point - 0x10000) & 0x3FF)));
  }
  return at + d.length;
}

// Gives sink each UTF-16 unit of text.
template <class Sink>
void utf16_of(std::string_view text, Sink& sink) {
  for (size_t at = 0; at < text.size();) at = utf16_step(text, at, sink);
}

// Whether the four UTF-16 units at p are all ASCII, as most of a reply's are.
bool ascii_units(const wchar_t* p) noexcept {
  static_assert(sizeof(wchar_t) == 2);
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0xFF80FF80FF80FF80) == 0;
}

bool is_escape(wchar_t unit) noexcept {
  const char32_t c = static_cast<char16_t>(unit);
  return c >= kEscapes + 0x80 && c <= kEscapes + 0xFF;
}

// Whether the escape at text[at] stands for a byte that utf16_of can have escaped: one at which no
// well-formed UTF-8 sequence starts, read from the escapes that follow it. (After an escaped byte
// utf16_of escapes what it cannot decode; any other unit gives UTF-8 that starts with no
// continuation byte, so it cannot complete a sequence either.) Escapes that spell well-formed
// UTF-8 come from elsewhere: taken as bytes they would read as that text.
bool escaped_byte_at(const wchar_t* text, size_t size, size_t at) noexcept {
  char bytes[4];
  size_t count = 0;
  for (; count < 4 && at + count < size && is_escape(text[at + count]); ++count)
    bytes[count] = static_cast<char>(static_cast<char16_t>(text[at + count]) - kEscapes);
  return decode_at(std::string_view(bytes, count), 0).length == 0;
}

// Calls put with each byte of the UTF-8 of size units at text. A lone surrogate that stands for a
// byte gives that byte; any other lone surrogate, and an escape at which the escapes spell
// well-formed UTF-8, is written as its three bytes, which are no well-formed UTF-8 either.
template <class Put>
void utf8_of(const wchar_t* text, size_t size, Put&& put) {
  for (size_t i = 0; i < size; ++i) {
    if (i + 4 <= size && ascii_units(text + i)) {
      for (size_t k = 0; k < 4; ++k) put(static_cast<char>(text[i + k]));
      i += 3;
      continue;
    }
    char32_t c = static_cast<char16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(text[++i]) - 0xDC00);
    } else if (is_escape(text[i]) && escaped_byte_at(text, size, i)) {
      put(static_cast<char>(c - kEscapes));
      continue;
    }
    if (c < 0x80) {
      put(static_cast<char>(c));
    } else if (c < 0x800) {
      put(static_cast<char>(0xC0 | (c >> 6)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      put(static_cast<char>(0xE0 | (c >> 12)));
      put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      put(static_cast<char>(0xF0 | (c >> 18)));
      put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

size_t utf16_size(std::string_view text) {
  UnitCount count;
  utf16_of(text, count);
  return count.units;
}

}  // namespace

std::wstring widen(std::string_view text) {
  std::wstring wide;
  wide.resize(utf16_size(text));
  UnitWriter writer{wide.data()};
  utf16_of(text, writer);
  return wide;
}

std::string narrow(const wchar_t* text, size_t size) {
  std::string utf8;
  narrow_into(text, size, utf8);
  return utf8;
}

void narrow_into(const wchar_t* text, size_t size, std::string& out) {
  if (!text) {
    out.clear();
    return;
  }
  size_t bytes = 0;
  utf8_of(text, size, [&](char) { ++bytes; });
  out.resize(bytes);
  char* at = out.data();
  utf8_of(text, size, [&](char byte) { *at++ = byte; });
}

Text narrow_text(const wchar_t* text, size_t size) {
  Text utf8;
  if (!text) return utf8;
  size_t bytes = 0;
  utf8_of(text, size, [&](char) { ++bytes; });
  utf8.reserve(bytes);
  // Appended a piece at a time: the text grows once, to its size, and no byte is copied twice.
  char piece[1 << 16];
  size_t filled = 0;
  utf8_of(text, size, [&](char byte) {
    piece[filled++] = byte;
    if (filled == sizeof piece) {
      utf8.append(std::string_view(piece, filled));
      filled = 0;
    }
  });
  utf8.append(std::string_view(piece, filled));
  return utf8;
}

void narrow_in_pieces(const wchar_t* text, size_t size, size_t piece,
                      const std::function<void(std::string_view)>& write) {
  if (!text || size == 0) return;
  piece = std::max<size_t>(piece, 1);
  // One character gives at most four bytes: a piece is cut only after the byte that fills it.
  std::vector<char> buffer(piece);
  size_t filled = 0;
  utf8_of(text, size, [&](char byte) {
    buffer[filled++] = byte;
    if (filled == piece) {
      write(std::string_view(buffer.data(), filled));
      filled = 0;
    }
  });
  if (filled) write(std::string_view(buffer.data(), filled));
}

namespace {

constexpr size_t kPage = 4096;

char* page_below(char* p) noexcept {
  return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kPage - 1});
}
char* page_above(char* p) noexcept {
  return page_below(p + kPage - 1);
}

// Tells the system that the whole pages in [from, to) of memory this process owns hold nothing it
// needs: their physical memory goes back at once (VirtualUnlock drops them from the working set
// on Windows, where MEM_RESET alone would leave them there until memory is short), and a later
// write to one gets a fresh page. The memory stays allocated and writable.
void discard_pages(char* from, char* to) noexcept {
  from = page_above(from);
  to = page_below(to);
  if (to <= from) return;
  const auto size = static_cast<size_t>(to - from);
  if (VirtualAlloc(from, size, MEM_RESET, PAGE_READWRITE)) VirtualUnlock(from, size);
}

BSTR allocate_units(size_t units) {
  if (units > UINT_MAX / sizeof(wchar_t)) too_long();
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!b) throw Error(QV_E_OUT_OF_MEMORY, kSource, "内存不足");
  return b;
}

// A BSTR of units units whose memory is not written yet. SysAllocStringLen may clear a string it
// is given no text for (Wine's does), which would make every page of it resident while the text
// it is converted from is still whole; growing a string without text leaves the new part as it is.
Bstr allocate_unwritten(size_t units) {
  if (units > UINT_MAX / sizeof(wchar_t)) too_long();
  Bstr b = Bstr::adopt(SysAllocStringLen(nullptr, 0));
  if (!b.get()) throw Error(QV_E_OUT_OF_MEMORY, kSource, "内存不足");
  BSTR grown = b.get();
  if (!SysReAllocStringLen(&grown, nullptr, static_cast<UINT>(units)))
    throw Error(QV_E_OUT_OF_MEMORY, kSource, "内存不足");
  b.release();
  return Bstr::adopt(grown);
}

// Where the conversion of a text stands at a place utf16_step gave: its byte and its unit.
struct Place {
  size_t byte;
  size_t unit;
};

}  // namespace

Bstr bstr_taking(qv_text& text) {
  struct Cleared {
    qv_text& text;
    ~Cleared() { qv_text_clear(&text); }
  } cleared{text};
  const std::string_view utf8 =
      text.data ? std::string_view(text.data, text.size) : std::string_view();
  if (utf8.size() < kTakenPiece) return Bstr(utf8);
  // The places to convert from, about a piece apart, and the units before each.
  std::vector<Place> places;
  UnitCount count;
  for (size_t at = 0; at < utf8.size();) {
    if (at >= places.size() * kTakenPiece) places.push_back({at, count.units});
    at = utf16_step(utf8, at, count);
  }
  Bstr b = allocate_unwritten(count.units);
  // Last piece first, so that each piece's UTF-8 is given back as soon as its UTF-16 is written:
  // the process holds little more than the BSTR at any time, where it held both whole.
  size_t end = utf8.size();
  char* kept_to = page_below(text.data + end);  // what is past it is given back, or never was
  for (size_t i = places.size(); i-- > 0;) {
    const std::string_view piece = utf8.substr(places[i].byte, end - places[i].byte);
    UnitWriter writer{b.get() + places[i].unit};
    utf16_of(piece, writer);
    end = places[i].byte;
    char* from = page_above(text.data + end);
    if (from < kept_to) {
      discard_pages(from, kept_to);
      kept_to = from;
    }
  }
  return b;
}

// Converts straight into the BSTR's memory: a reply of hundreds of megabytes is not held a third
// time on its way.
Bstr::Bstr(std::string_view text) {
  const size_t units = utf16_size(text);
  b_ = allocate_units(units);
  UnitWriter writer{b_};
  utf16_of(text, writer);
}

std::string text_of(BSTR b) {
  return narrow(b, SysStringLen(b));
}

}  // namespace quorvane::windows
