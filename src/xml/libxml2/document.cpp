// The XML document over libxml2's parser. libxml2 reads the text (with its SAX1 interface, so that
// names and attributes stay as written and in document order) and this file keeps the nodes in a
// small tree of its own, which it also writes back.
//
// The parser runs without network access, without loading or substituting any entity, and stops
// at a document type declaration. Errors go to a handler of the parser context, never to
// libxml2's global error output, so documents load on any number of threads at once.
#include "xml/document.hpp"

#include <quorvane/error.hpp>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace quorvane::xml {
namespace detail {

enum class Kind : unsigned char {
  Document,  // the document node: its children are the document element
  Element,
  Text,
  CData,
};

struct Attribute {
  std::string name, value;
};

struct NodeData {
  Kind kind = Kind::Element;
  DocumentData* document = nullptr;
  std::string value;                                // an element's name, or the text
  size_t first_attribute = 0, attribute_count = 0;  // in DocumentData::attributes
  NodeData* parent = nullptr;
  NodeData* first_child = nullptr;
  NodeData* last_child = nullptr;
  NodeData* next_sibling = nullptr;
};

struct DocumentData {
  DocumentData() {
    root.kind = Kind::Document;
    root.document = this;
  }
  DocumentData(const DocumentData&) = delete;
  DocumentData& operator=(const DocumentData&) = delete;

  NodeData root;
  std::deque<NodeData> nodes;         // every node but the root; a deque never moves them
  std::vector<Attribute> attributes;  // only added while loading, so values stay in place

  NodeData* append(NodeData* parent, Kind kind, std::string value) {
    NodeData& node = nodes.emplace_back();
    node.kind = kind;
    node.document = this;
    node.value = std::move(value);
    node.parent = parent;
    if (parent->last_child)
      parent->last_child->next_sibling = &node;
    else
      parent->first_child = &node;
    parent->last_child = &node;
    return &node;
  }
};

}  // namespace detail

namespace {

using detail::DocumentData;
using detail::Kind;
using detail::NodeData;

constexpr const char* kSource = "Quorvane.Xml";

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
// Loading.

// Builds the tree from libxml2's SAX1 events. Character data between two pieces of markup is one
// text node, dropped when it is only white space as written: indentation never becomes a node,
// but a value written as character references ("&#9;") is a value, whatever it decodes to.
class Loader {
 public:
  Loader(DocumentData& document, xmlParserCtxt* context, std::string_view text)
      : document_(document), context_(context), text_(text), current_(&document.root) {}

  bool failed() const noexcept { return failed_; }

  // A SAX1 handler: libxml2 then does no namespace processing and hands over names and attributes
  // as written. Errors come to OnError, warnings (an XML version other than 1.0, for one) go
  // nowhere; neither reaches libxml2's global error output.
  static xmlSAXHandler Handler() {
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = 1;
    handler.internalSubset = &Loader::OnDocumentType;
    handler.startElement = &Loader::OnStartElement;
    handler.endElement = &Loader::OnEndElement;
    handler.characters = &Loader::OnCharacters;
    handler.ignorableWhitespace = &Loader::OnCharacters;
    handler.cdataBlock = &Loader::OnCData;
    handler.comment = &Loader::OnComment;
    handler.processingInstruction = &Loader::OnProcessingInstruction;
    handler.error = &Loader::OnError;
    return handler;
  }

 private:
  static Loader& Of(void* user_data) { return *static_cast<Loader*>(user_data); }
  static std::string Text(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

  // Without entity substitution libxml2's SAX1 interface hands over every "&" of an attribute
  // value, however it was written, as the reference "&#38;", and decodes every other reference.
  static std::string AttributeValue(const xmlChar* value) {
    std::string text = value ? Text(value) : std::string();
    if (text.find('&') == std::string::npos) return text;
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
      out += text[at];
      if (text[at] == '&' && text.compare(at, 5, "&#38;") == 0) at += 4;
    }
    return out;
  }

  // Called at every piece of markup, once libxml2 has read at least its first character.
  void end_text() {
    // The text as written runs from the end of the markup before to the "<" of this one: no
    // text holds a "<" of its own.
    const size_t markup = std::min(text_.find('<', written_from_), text_.size());
    const bool referenced =
        text_.substr(written_from_, markup - written_from_).find('&') != std::string_view::npos;
    written_from_ = static_cast<size_t>(xmlByteConsumed(context_));
    if (pending_.empty()) return;
    if (referenced || pending_.find_first_not_of(" \t\n\r") != std::string::npos)
      document_.append(current_, Kind::Text, std::move(pending_));
    pending_.clear();
  }

  // None of this protocol's documents has a document type; one is refused before its
  // declarations are read.
  static void OnDocumentType(void* user_data, const xmlChar*, const xmlChar*, const xmlChar*) {
    Loader& loader = Of(user_data);
    loader.failed_ = true;
    xmlStopParser(loader.context_);
  }

  static void OnStartElement(void* user_data, const xmlChar* name, const xmlChar** attributes) {
    Loader& loader = Of(user_data);
    loader.end_text();
    DocumentData& document = loader.document_;
    NodeData* element = document.append(loader.current_, Kind::Element, Text(name));
    element->first_attribute = document.attributes.size();
    for (const xmlChar** a = attributes; a && a[0]; a += 2)
      document.attributes.push_back({Text(a[0]), AttributeValue(a[1])});
    element->attribute_count = document.attributes.size() - element->first_attribute;
    loader.current_ = element;
  }

  static void OnEndElement(void* user_data, const xmlChar*) {
    Loader& loader = Of(user_data);
    loader.end_text();
    if (loader.current_->parent) loader.current_ = loader.current_->parent;
  }

  static void OnCharacters(void* user_data, const xmlChar* text, int length) {
    Of(user_data).pending_.append(reinterpret_cast<const char*>(text), length);
  }

  static void OnCData(void* user_data, const xmlChar* text, int length) {
    Loader& loader = Of(user_data);
    loader.end_text();
    loader.document_.append(loader.current_, Kind::CData,
                            std::string(reinterpret_cast<const char*>(text), length));
  }

  static void OnComment(void* user_data, const xmlChar*) { Of(user_data).end_text(); }

  static void OnProcessingInstruction(void* user_data, const xmlChar*, const xmlChar*) {
    Of(user_data).end_text();
  }

  // libxml2 fills in the context's last error before it calls here. An error of the namespace
  // rules (a colon in an instruction's target) is none of XML 1.0's, like the names read as
  // written.
  static void OnError(void* user_data, const char*, ...) {
    Loader& loader = Of(user_data);
    if (loader.context_->lastError.domain != XML_FROM_NAMESPACE) loader.failed_ = true;
  }

  DocumentData& document_;
  xmlParserCtxt* context_;
  std::string_view text_;    // the text being loaded, as written
  size_t written_from_ = 0;  // where the text after the last markup read begins in text_
  NodeData* current_;
  std::string pending_;
  bool failed_ = false;
};

// No network, no entity loading or substitution, no limits on the size of a text or the depth of
// a document (the tree and every walk over it are iterative), and the text is UTF-8 whatever its
// declaration says.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC;

void InitializeParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct ContextDeleter {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

bool Parse(std::string_view text, DocumentData& document) {
  // libxml2 would switch to another encoding on a byte order mark or the pattern of one, and takes
  // a length of int. The empty text is no document.
  if (text.empty() || text.size() > INT_MAX || !IsXmlText(text)) return false;
  InitializeParserOnce();
  std::unique_ptr<xmlParserCtxt, ContextDeleter> context(
      xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size())));
  if (!context) throw Error(QV_E_OUT_OF_MEMORY, kSource, "无法创建 XML 解析器");
  xmlCtxtUseOptions(context.get(), kParseOptions);
  Loader loader(document, context.get(), text);
  *context->sax = Loader::Handler();
  context->userData = &loader;
  const int status = xmlParseDocument(context.get());
  context->userData = context.get();
  if (context->myDoc) {
    xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
  }
  return status == 0 && context->wellFormed && !loader.failed();
}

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
  if (Parse(text, *data_)) return true;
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
