#include "xml_writer.hpp"

#include "utf8.hpp"

#include <utility>

namespace quorvane::party {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

constexpr bool IsStorableAscii(unsigned char c) {
  return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool IsStorable(const utf8::Step& step) {
  return step.valid && step.code_point != 0xFFFE && step.code_point != 0xFFFF;
}

// The length of the prefix of text that is storable as it is.
size_t StorablePrefix(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if (!IsStorableAscii(c)) break;
      ++at;
      continue;
    }
    const utf8::Step step = utf8::Decode(text, at);
    if (!IsStorable(step)) break;
    at += step.length;
  }
  return at;
}

}  // namespace

std::string_view StorableText(std::string_view value, std::string& scratch) {
  size_t at = StorablePrefix(value);
  if (at == value.size()) return value;

  scratch.assign(value.substr(0, at));
  while (at < value.size()) {
    const auto c = static_cast<unsigned char>(value[at]);
    if (c < 0x80) {
      if (IsStorableAscii(c))
        scratch += static_cast<char>(c);
      else
        scratch += kReplacement;
      ++at;
      continue;
    }
    const utf8::Step step = utf8::Decode(value, at);
    if (IsStorable(step))
      scratch.append(value.substr(at, step.length));
    else
      scratch += kReplacement;
    at += step.length;
  }
  return scratch;
}

void XmlTextWriter::open(std::string_view name) {
  out_ += '<';
  out_ += name;
  out_ += '>';
}

void XmlTextWriter::close(std::string_view name) {
  out_ += "</";
  out_ += name;
  out_ += '>';
}

void XmlTextWriter::element(std::string_view name, std::string_view text) {
  open(name);
  escaped(text);
  close(name);
}

std::string XmlTextWriter::take() noexcept {
  return std::exchange(out_, std::string());
}

void XmlTextWriter::escaped(std::string_view text) {
  for (size_t at = 0;;) {
    const size_t special = text.find_first_of("&<>\r", at);
    out_.append(text.substr(at, special - at));
    if (special == std::string_view::npos) return;
    switch (text[special]) {
      case '&':
        out_ += "&amp;";
        break;
      case '<':
        out_ += "&lt;";
        break;
      case '>':
        out_ += "&gt;";
        break;
      default:
        out_ += "&#13;";
    }
    at = special + 1;
  }
}

}  // namespace quorvane::party
