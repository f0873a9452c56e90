// The document's own tree, the same whatever parser reads the text: the parser's file builds it
// from the text in Parse, and document.cpp reads, changes and writes it. Not part of the seam.
#pragma once

#include "xml/document.hpp"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::xml::detail {

// The source of the errors the document raises.
constexpr const char* kSource = "Quorvane.Xml";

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

// Builds document from text; false when text is not one well-formed XML 1.0 document in UTF-8
// without a document type. Implemented by the parser's own file.
bool Parse(std::string_view text, DocumentData& document);

}  // namespace quorvane::xml::detail
