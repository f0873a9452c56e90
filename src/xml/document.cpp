// What the XML document offers whatever parser stands behind it: the check of the text, the
// tree's reading and changing, paths, and writing.
#include "xml/document.hpp"

#include "xml/tree.hpp"

#include <quorvane/error.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

namespace {

using detail::DocumentData;
using detail::Kind;
using detail::kSource;
using detail::NodeData;

bool is_text(const NodeData* node) {
  return node->kind == Kind::Text || node->kind == Kind::CData;
}

// The next node after node in document order within top, or nullptr.
const NodeData* next_in(const NodeData* node, const NodeData* top) {
  if (node->first_child) return node->first_child;
  while (node != top && !node->next_sibling) node = node->parent;
  return node == top ? nullptr : node->next_sibling;
}

// -----------------------------------------------------------------------------------------------
// Limits. The text is read once, before any parser sees it, by markup alone: comments, CDATA
// sections, instructions and quoted values are skipped whole, so markup written inside them
// counts for nothing. Both platforms run this same reading, so they refuse the same texts.
// Whatever it cannot read as markup (a document type, "<" before no name, an unclosed piece) no
// parser would load either, and is refused here as well: no parser ever reads past it.

bool IsMarkupBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class LimitScan {
 public:
  explicit LimitScan(std::string_view text) : text_(text) {}

  // True when the text stays within Limits and reads as markup to its end.
  bool Passes() {
    if (text_.size() > Limits::kTextBytes) return false;
    while ((at_ = text_.find('<', at_)) != std::string_view::npos)
      if (!Markup()) return false;
    return true;
  }

 private:
  bool Markup() {
    const std::string_view rest = text_.substr(at_);
    if (rest.starts_with("<!--")) return SkipPast(4, "-->");
    if (rest.starts_with("<![CDATA[")) return SkipPast(9, "]]>");
    if (rest.starts_with("<?")) return Instruction();
    if (rest.starts_with("</")) return EndTag();
    if (rest.starts_with("<!")) return false;
    return StartTag();
  }

  // Moves past the first end found start bytes on.
  bool SkipPast(size_t start, std::string_view end) {
    const size_t found = text_.find(end, at_ + start);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // A name runs to the first blank or delimiter.
  std::string_view Name() {
    const size_t from = at_;
    while (at_ < text_.size() && !IsMarkupBlank(text_[at_]) &&
           std::string_view("/>=<'\"?").find(text_[at_]) == std::string_view::npos)
      ++at_;
    return text_.substr(from, at_ - from);
  }

  static bool NameFits(std::string_view name) {
    return !name.empty() && name.size() <= Limits::kNameBytes;
  }

  void SkipBlanks() {
    while (at_ < text_.size() && IsMarkupBlank(text_[at_])) ++at_;
  }

  bool Instruction() {
    at_ += 2;
    return NameFits(Name()) && SkipPast(0, "?>");
  }

  bool EndTag() {
    if (depth_ == 0) return false;
    --depth_;
    return SkipPast(2, ">");
  }

  // An empty element is as deep as one with content.
  bool StartTag() {
    ++at_;
    if (depth_ == Limits::kDepth || !NameFits(Name())) return false;
    for (size_t attributes = 0;; ++attributes) {
      SkipBlanks();
      if (text_.substr(at_).starts_with("/>")) {
        at_ += 2;
        return true;
      }
      if (text_.substr(at_).starts_with(">")) {
        ++at_;
        ++depth_;
        return true;
      }
      if (attributes == Limits::kAttributes || !NameFits(Name())) return false;
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_] != '=') return false;
      ++at_;
      SkipBlanks();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
      if (!SkipPast(1, text_.substr(at_, 1))) return false;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t depth_ = 0;  // elements open
};

// -----------------------------------------------------------------------------------------------
// Writing. The escaping is what the component's callers have always received: in text "&", "<"
// and ">", in attribute values "&", "<" and '"', and control characters as two-digit references
// (in attribute values tab and line ends too, which a reader would otherwise turn into spaces).

void AppendControlReference(std::string& out, unsigned char c) {
  out += "&#";
  out += static_cast<char>('0' + c / 10);
  out += static_cast<char>('0' + c % 10);
  out += ';';
}

void AppendEscaped(std::string& out, std::string_view value, bool attribute) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>' && !attribute)
      out += "&gt;";
    else if (c == '"' && attribute)
      out += "&quot;";
    else if (c < 0x20 && (attribute || (c != '\t' && c != '\n' && c != '\r')))
      AppendControlReference(out, c);
    else
      out += ch;
  }
}

void AppendCData(std::string& out, std::string_view value) {
  out += "<![CDATA[";
  // A "]]>" inside would end the section: it is split over two sections.
  for (size_t end; (end = value.find("]]>")) != std::string_view::npos;) {
    out.append(value.substr(0, end + 2));
    out += "]]><![CDATA[";
    value.remove_prefix(end + 2);
  }
  out.append(value);
  out += "]]>";
}

std::string_view ElementName(const NodeData* element) {
  return element->value.empty() ? std::string_view(":anonymous") : element->value;
}

void AppendStartTag(std::string& out, const NodeData* element) {
  out += '<';
  out += ElementName(element);
  const auto& attributes = element->document->attributes;
  for (size_t i = 0; i < element->attribute_count; ++i) {
    const detail::Attribute& a = attributes[element->first_attribute + i];
    out += ' ';
    out += a.name;
    out += "=\"";
    AppendEscaped(out, a.value, true);
    out += '"';
  }
  out += element->first_child ? ">" : "/>";
}

void AppendEndTag(std::string& out, const NodeData* element) {
  out += "</";
  out += ElementName(element);
  out += '>';
}

void AppendNode(std::string& out, const NodeData* node) {
  if (node->kind == Kind::Text)
    AppendEscaped(out, node->value, false);
  else if (node->kind == Kind::CData)
    AppendCData(out, node->value);
  else
    AppendStartTag(out, node);
}

// Writes the children of top and all below them, without recursion.
void AppendChildren(std::string& out, const NodeData* top) {
  for (const NodeData* node = top->first_child; node;) {
    AppendNode(out, node);
    if (node->first_child) {
      node = node->first_child;
      continue;
    }
    while (node != top && !node->next_sibling) {
      node = node->parent;
      if (node != top) AppendEndTag(out, node);
    }
    node = node == top ? nullptr : node->next_sibling;
  }
}

// -----------------------------------------------------------------------------------------------
// Paths.

std::vector<std::string_view> PathSteps(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> steps;
  for (;;) {
    const size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    if (step.empty() || step == "." || step == ".." ||
        step.find_first_of("[]@*()=|$'\" \t\n\r") != std::string_view::npos)
      throw Error(QV_E_INVALID_ARGUMENT, kSource, "不支持的 XML 路径：" + std::string(path));
    steps.push_back(step);
    if (slash == std::string_view::npos) return steps;
    path.remove_prefix(slash + 1);
  }
}

// The first element in document order below parent that the steps from depth on lead to. The
// recursion is as deep as the path, never as the document.
NodeData* Find(const NodeData* parent, const std::vector<std::string_view>& steps, size_t depth) {
  for (NodeData* child = parent->first_child; child; child = child->next_sibling) {
    if (child->kind != Kind::Element || child->value != steps[depth]) continue;
    if (depth + 1 == steps.size()) return child;
    if (NodeData* found = Find(child, steps, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

bool Node::is_element() const noexcept {
  return node_ && node_->kind == Kind::Element;
}

bool Node::is_cdata() const noexcept {
  return node_ && node_->kind == Kind::CData;
}

std::string_view Node::name() const noexcept {
  return is_element() ? std::string_view(node_->value) : std::string_view();
}

std::string Node::text() const {
  if (!node_) return {};
  if (is_text(node_)) return node_->value;
  std::string out;
  for (const NodeData* n = node_->first_child; n; n = next_in(n, node_))
    if (is_text(n)) out += n->value;
  return out;
}

void Node::set_text(std::string_view text) {
  if (!node_ || is_text(node_)) return;
  node_->first_child = node_->last_child = nullptr;
  node_->document->append(node_, Kind::Text, std::string(text));
}

bool Node::has_children() const noexcept {
  return node_ && node_->first_child;
}

std::vector<Node> Node::children() const {
  std::vector<Node> out;
  if (!node_) return out;
  for (NodeData* n = node_->first_child; n; n = n->next_sibling) out.emplace_back(n);
  return out;
}

const char* Node::attribute_value(size_t position) const noexcept {
  if (!is_element() || position >= node_->attribute_count) return nullptr;
  return node_->document->attributes[node_->first_attribute + position].value.c_str();
}

Node Node::append_element(std::string_view name) {
  if (!node_ || is_text(node_)) return Node();
  return Node(node_->document->append(node_, Kind::Element, std::string(name)));
}

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

bool Document::load(std::string_view text) {
  data_ = std::make_unique<DocumentData>();
  if (LimitScan(text).Passes() && detail::Parse(text, *data_)) return true;
  data_.reset();
  return false;
}

Node Document::select_node(const char* path) const {
  const std::vector<std::string_view> steps = PathSteps(path);
  return data_ ? Node(Find(&data_->root, steps, 0)) : Node();
}

std::string Document::serialize() const {
  std::string out;
  if (data_) AppendChildren(out, &data_->root);
  return out;
}

}  // namespace quorvane::xml
