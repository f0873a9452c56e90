// The XML document the component reads and writes: just the operations it needs. The parser
// behind it lives in a file of its own (libxml2/document.cpp on Linux, msxml/document.cpp on
// Windows); nothing here names it, and whichever reads a text, the answers are the same.
//
// Loading never throws: load() answers whether the text is one well-formed XML 1.0 document in
// UTF-8 without a document type declaration. Text that is only white space between elements is
// dropped, so indentation never becomes a node; comments and processing instructions are not kept.
// Entities other than the five predefined ones do not exist, so a reference to one does not load.
// A text past one of the limits below does not load either, before any parser reads it.
//
// Thread-safety: documents are independent; one document is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::xml {

namespace detail {
struct NodeData;  // the parser's node, opaque here
struct DocumentData;
}  // namespace detail

// A node of a Document, valid while the document lives and is not loaded again.
class Node {
 public:
  Node() = default;
  explicit Node(detail::NodeData* node) noexcept : node_(node) {}

  // False for the absent node ("none").
  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool is_element() const noexcept;
  // True for a CDATA section, which is kept whatever it holds (white space alone included).
  bool is_cdata() const noexcept;
  // The element's name as written, prefix included; empty for text and the absent node.
  std::string_view name() const noexcept;

  // The node's own text and that of all its descendants, in document order.
  std::string text() const;
  // Replaces the node's children with one text node.
  void set_text(std::string_view text);

  bool has_children() const noexcept;
  std::vector<Node> children() const;

  // The value of the attribute at position (0 is the first in document order); nullptr when the
  // node has fewer attributes.
  const char* attribute_value(size_t position) const noexcept;

  // Appends a new element and returns it.
  Node append_element(std::string_view name);

 private:
  detail::NodeData* node_ = nullptr;
};

// True when text is well-formed UTF-8 of characters XML 1.0 can carry (tab, line feed, carriage
// return, and U+0020 onwards without the surrogates, U+FFFE and U+FFFF).
bool IsXmlText(std::string_view text) noexcept;

// The largest documents load() reads. No document a caller or peer sends comes near them (a
// pay-state document of 1,000 items is 49 KB, a LoginXML a few hundred bytes); past them a parser
// could hold the call, and every call waiting on the module's lock, for minutes (libxml2 compares
// each attribute of an element with all the earlier ones), and the platforms' parsers would
// differ (Wine's DOM reads no deeper than 257 levels, no name over 50,000 bytes and no value of
// 10,000,000 characters).
struct Limits {
  static constexpr size_t kTextBytes = 9 * 1024 * 1024;  // the whole text, as given
  static constexpr size_t kDepth = 256;        // elements open at once, the document element one
  static constexpr size_t kAttributes = 256;   // on one element
  static constexpr size_t kNameBytes = 50000;  // of an element's, attribute's or instruction's name
};

class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // Loads text as UTF-8; false when it is not exactly one well-formed XML 1.0 document (the empty
  // text, ill-formed UTF-8, a character XML cannot carry, an undefined entity and any document
  // type declaration included), or when it goes past Limits. A failed load leaves the document
  // empty.
  bool load(std::string_view text);

  // The first element in document order at a location path of element names from the document,
  // such as "/Info/LoginInfo/Year" (the leading "/" may be left out); the absent node when none
  // matches. Throws Error for a path of another form.
  Node select_node(const char* path) const;

  // The document as text, without an XML declaration and without indentation.
  std::string serialize() const;

 private:
  std::unique_ptr<detail::DocumentData> data_;
};

}  // namespace quorvane::xml
