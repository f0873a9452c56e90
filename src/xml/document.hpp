// The XML document the component reads and writes: just the operations it needs, over pugixml.
//
// Loading never throws: load() answers whether the text is one well-formed document. Text that is
// only white space between elements is dropped, so indentation never becomes a node. DOCTYPE
// declarations are skipped and entities other than the five predefined ones are never expanded.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::xml {

class Node {
 public:
  Node() = default;
  explicit Node(pugi::xml_node node) : node_(node) {}

  // False for the absent node ("none").
  explicit operator bool() const noexcept { return static_cast<bool>(node_); }
  bool is_element() const noexcept { return node_.type() == pugi::node_element; }
  std::string_view name() const noexcept { return node_.name(); }

  // The node's own text and that of all its descendants, in document order.
  std::string text() const;
  // Replaces the node's children with one text node.
  void set_text(std::string_view text);

  bool has_children() const noexcept { return static_cast<bool>(node_.first_child()); }
  std::vector<Node> children() const;

  // The value of the attribute at position (0 is the first in document order); nullptr when the
  // node has fewer attributes.
  const char* attribute_value(size_t position) const noexcept;

  // Appends a new element and returns it.
  Node append_element(std::string_view name);

  pugi::xml_node raw() const noexcept { return node_; }

 private:
  pugi::xml_node node_;
};

// True when text is well-formed UTF-8 of characters XML 1.0 can carry (tab, line feed, carriage
// return, and U+0020 onwards without the surrogates, U+FFFE and U+FFFF). The reader lets other
// bytes through, and a document written with them would be refused by any strict reader.
bool IsXmlText(std::string_view text) noexcept;

class Document {
 public:
  // Loads text as UTF-8; false when it is not exactly one well-formed document (the empty text
  // and text holding a NUL byte included). A failed load leaves the document empty.
  bool load(std::string_view text);

  // The first node that matches an XPath location path such as "/Info/LoginInfo/Year"; the
  // absent node when nothing matches.
  Node select_node(const char* path) const;

  // The document as text, without an XML declaration and without indentation.
  std::string serialize() const;

 private:
  pugi::xml_document doc_;
};

}  // namespace quorvane::xml
