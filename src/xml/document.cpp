#include "document.hpp"

#include <sstream>

namespace quorvane::xml {
namespace {

// pugixml never reads external entities, and without parse_doctype a DOCTYPE is skipped. As a
// fragment, text outside the document element is kept, so that load() can refuse it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment;

bool is_text(pugi::xml_node n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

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

// True when text holds the character reference &#0; (or &#x0;, &#000;, ...). XML has no such
// character, and pugixml would decode it to NUL and cut the value there: "ab&#0;cd" would read
// as "ab". Inside CDATA or a comment the same letters are refused too, which costs nothing real.
bool HasNulReference(std::string_view text) {
  for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
    size_t digits = at + 2;
    if (digits < text.size() && (text[digits] == 'x' || text[digits] == 'X')) ++digits;
    size_t end = digits;
    while (end < text.size() && text[end] == '0') ++end;
    if (end > digits && end < text.size() && text[end] == ';') return true;
  }
  return false;
}

}  // namespace

bool IsXmlText(std::string_view text) noexcept {
  for (size_t at = 0; at < text.size();) {
    const size_t length = XmlCharLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Node::text() const {
  std::string out;
  if (!node_) return out;
  if (is_text(node_)) return node_.value();
  // Iterative walk: documents may nest deeply.
  for (pugi::xml_node n = node_.first_child(); n;) {
    if (is_text(n)) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling() && n != node_) n = n.parent();
    if (!n || n == node_) break;
    n = n.next_sibling();
  }
  return out;
}

void Node::set_text(std::string_view text) {
  while (node_.first_child()) node_.remove_child(node_.first_child());
  node_.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

std::vector<Node> Node::children() const {
  std::vector<Node> out;
  for (pugi::xml_node n : node_.children()) out.emplace_back(n);
  return out;
}

const char* Node::attribute_value(size_t position) const noexcept {
  pugi::xml_attribute a = node_.first_attribute();
  for (size_t i = 0; a && i < position; ++i) a = a.next_attribute();
  return a ? a.value() : nullptr;
}

Node Node::append_element(std::string_view name) {
  return Node(node_.append_child(std::string(name).c_str()));
}

bool Document::load(std::string_view text) {
  doc_.reset();
  // pugixml stops reading at a NUL byte and would take the text before it for the whole document.
  if (text.find('\0') != std::string_view::npos) return false;
  if (HasNulReference(text)) return false;
  pugi::xml_parse_result result =
      doc_.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!result) {
    doc_.reset();
    return false;
  }
  // A document has exactly one element and no text at the top.
  size_t elements = 0;
  for (pugi::xml_node n : doc_.children()) {
    if (n.type() == pugi::node_element) ++elements;
    if (is_text(n)) elements = 2;
  }
  if (elements != 1) {
    doc_.reset();
    return false;
  }
  return true;
}

Node Document::select_node(const char* path) const {
  return Node(doc_.select_node(path).node());
}

std::string Document::serialize() const {
  std::ostringstream out;
  doc_.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

}  // namespace quorvane::xml
