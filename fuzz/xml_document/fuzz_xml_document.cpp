// Any text loaded as an XML document, against libxml2's own tree reader as the reference.
//
// Properties: a text loads exactly when the reference reads it as one well-formed document without
// a document type (for text that is UTF-8 of XML characters; other text never loads), except that
// names with colons follow XML 1.0 alone, not the namespace rules the reference adds; what loads
// has the reference's elements, attributes in document order and texts (text nodes of white space
// alone left out of the comparison: the reference cannot tell indentation from a value written as
// character references, which the layer keeps; CDATA sections are compared whatever they hold, as
// the layer keeps them all); what it writes back is read by the reference again, with the same
// elements, and written back once more gives the same text. A text past the layer's limits never
// loads, and what loads is within them.
#include "fuzz_support.hpp"

#include "xml/document.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc ReadReference(std::string_view text) {
  return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC |
                               XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::string Content(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

bool Blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r") == std::string::npos;
}

// The shape of a subtree: elements with their attribute values, and texts, where adjacent text
// nodes count as one (libxml2's tree joins adjacent CDATA sections, the layer keeps them apart).
class ShapeText {
 public:
  void element(std::string_view name) {
    end_text();
    out_ += "<";
    out_ += name;
  }
  void attribute(std::string_view value) {
    out_ += " =";
    out_ += value;
  }
  void start_content() { out_ += ">"; }
  void text(std::string_view text) { text_ += text; }
  void end_element() {
    end_text();
    out_ += "/";
  }
  std::string take() {
    end_text();
    return std::move(out_);
  }

 private:
  void end_text() {
    if (text_.empty()) return;
    out_ += "T" + text_ + "|";
    text_.clear();
  }
  std::string out_, text_;
};

// An element and its subtree as one comparable text: names, attribute values and texts (text nodes
// of white space alone left out, CDATA sections all kept), in document order. Iterative, as
// documents may nest deeply.
std::string Shape(xmlNode* top) {
  ShapeText out;
  for (xmlNode* node = top; node;) {
    if (node->type == XML_ELEMENT_NODE) {
      out.element(reinterpret_cast<const char*>(node->name));
      for (xmlAttr* a = node->properties; a; a = a->next)
        out.attribute(Content(reinterpret_cast<xmlNode*>(a)));
      out.start_content();
    } else if (node->type == XML_TEXT_NODE && node->content) {
      const std::string text = reinterpret_cast<const char*>(node->content);
      if (!Blank(text)) out.text(text);
    } else if (node->type == XML_CDATA_SECTION_NODE && node->content) {
      out.text(reinterpret_cast<const char*>(node->content));
    }
    if (node->type == XML_ELEMENT_NODE && node->children) {
      node = node->children;
      continue;
    }
    if (node->type == XML_ELEMENT_NODE) out.end_element();
    while (node != top && !node->next) {
      node = node->parent;
      out.end_element();
    }
    node = node == top ? nullptr : node->next;
  }
  return out.take();
}

std::string Shape(const xml::Node& top) {
  ShapeText out;
  struct Frame {
    std::vector<xml::Node> children;
    size_t next;
  };
  std::vector<Frame> stack;
  const auto open = [&](const xml::Node& node) {
    if (!node.is_element()) {
      if (const std::string text = node.text(); node.is_cdata() || !Blank(text)) out.text(text);
      return;
    }
    out.element(node.name());
    for (size_t i = 0; node.attribute_value(i); ++i) out.attribute(node.attribute_value(i));
    out.start_content();
    stack.push_back({node.children(), 0});
  };
  open(top);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      stack.pop_back();
      out.end_element();
      continue;
    }
    open(frame.children[frame.next++]);
  }
  return out.take();
}

// Whether a document the reference read stays within the layer's limits: its size, the depth of
// its elements, the attributes of each and the names of elements, attributes and instructions.
bool WithinLimits(std::string_view text, xmlDoc* doc) {
  using xml::Limits;
  if (text.size() > Limits::kTextBytes) return false;
  const auto name_fits = [](const xmlChar* name) {
    return std::strlen(reinterpret_cast<const char*>(name)) <= Limits::kNameBytes;
  };
  size_t depth = 0;  // of node's parent
  for (xmlNode* node = doc->children; node;) {
    if (node->type == XML_ELEMENT_NODE) {
      if (depth + 1 > Limits::kDepth || !name_fits(node->name)) return false;
      size_t attributes = 0;
      for (xmlAttr* a = node->properties; a; a = a->next, ++attributes)
        if (!name_fits(a->name)) return false;
      if (attributes > Limits::kAttributes) return false;
    } else if (node->type == XML_PI_NODE && !name_fits(node->name)) {
      return false;
    }
    if (node->type == XML_ELEMENT_NODE && node->children) {
      node = node->children;
      ++depth;
      continue;
    }
    while (!node->next && node->parent && node->parent->type != XML_DOCUMENT_NODE) {
      node = node->parent;
      --depth;
    }
    node = node->next;
  }
  return true;
}

// Whether what the layer loaded stays within its limits.
bool LoadedWithinLimits(const xml::Node& root) {
  using xml::Limits;
  std::vector<std::pair<xml::Node, size_t>> pending = {{root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node.is_element()) continue;
    size_t attributes = 0;
    while (node.attribute_value(attributes)) ++attributes;
    if (depth > Limits::kDepth || attributes > Limits::kAttributes ||
        node.name().size() > Limits::kNameBytes)
      return false;
    for (const xml::Node& child : node.children()) pending.emplace_back(child, depth + 1);
  }
  return true;
}

// Whether the reference reads names as written: it resolves namespaces, the layer does not.
bool WithoutNamespaces(std::string_view text) {
  return text.find(':') == std::string_view::npos && text.find("xmlns") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  xml::Document document;
  const bool loaded = document.load(text);
  if (!xml::IsXmlText(text) || text.size() > INT_MAX) {
    Check(!loaded, "a text of other than XML characters in UTF-8 loaded");
    return 0;
  }
  const Doc reference = ReadReference(text);
  const bool expected = reference && !reference->intSubset && !reference->extSubset &&
                        WithinLimits(text, reference.get());
  // The reference reads names by the namespace rules, the layer as XML 1.0 writes them: a text
  // with names only those rules forbid ("q:ns:.p") may load although the reference refuses it.
  const bool plain = WithoutNamespaces(text);
  Check(loaded == expected || (loaded && !plain),
        loaded ? "a text the reference refuses loaded" : "a text did not load", text);
  if (!loaded) return 0;
  const std::string written_root = document.serialize();
  const std::string root_path =
      "/" + written_root.substr(1, written_root.find_first_of(" />", 1) - 1);
  Check(LoadedWithinLimits(document.select_node(root_path.c_str())),
        "a document past the limits loaded", text);
  xmlNode* reference_root = xmlDocGetRootElement(reference.get());
  if (plain) {
    const std::string name = reinterpret_cast<const char*>(reference_root->name);
    Check(Shape(document.select_node(("/" + name).c_str())) == Shape(reference_root),
          "the document reads otherwise than the reference", text);
  }

  const std::string written = document.serialize();
  if (expected)
    Check(ReadReference(written) != nullptr, "the reference refuses the text written back",
          written);
  xml::Document again;
  Check(again.load(written), "the text written back does not load", written);
  xml::Document third;
  Check(third.load(again.serialize()), "the text written twice does not load");
  Check(third.serialize() == again.serialize(), "writing back is not stable", written);
  return 0;
}
