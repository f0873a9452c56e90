/*
 * Reports a broken property by printing it and aborting, cuts text at a separator, and parses XML
 * with libxml2. ReadStrictly has libxml2 build its tree, copies that tree from the root down
 * through Convert, and then frees it, so the caller's ReadElement holds no pointer into libxml2's
 * memory. Convert takes an element's direct text from OwnText and its attribute values from
 * Content.
 */
#include "fuzz_support.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstdio>
#include <cstdlib>

namespace quorvane::fuzz {
namespace {

// The text of a node's text and CDATA children, joined.
std::string OwnText(xmlNode* node) {
  std::string text;
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) continue;
    if (child->content) text += reinterpret_cast<const char*>(child->content);
  }
  return text;
}

std::string Content(xmlNode* node) {
  // libxml2 allocates this string for the caller, so it is copied first and then released with
  // xmlFree.
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

ReadElement Convert(xmlNode* node) {
  ReadElement element{reinterpret_cast<const char*>(node->name), {}, OwnText(node), {}};
  for (xmlAttr* a = node->properties; a; a = a->next)
    element.attributes.emplace_back(reinterpret_cast<const char*>(a->name),
                                    Content(reinterpret_cast<xmlNode*>(a)));
  for (xmlNode* child = node->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) element.children.push_back(Convert(child));
  return element;
}

}  // namespace

void Fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "==fuzz== property broken: %.*s\n", static_cast<int>(what.size()),
               what.data());
  if (!detail.empty())
    std::fprintf(stderr, "==fuzz== %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    // At the last part end is npos and substr stops at the end of the text. "a,,b" cut at ','
    // gives "a", "" and "b"; an empty text gives one empty part.
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool ReadStrictly(std::string_view text, ReadElement& root, std::string& why) {
  // libxml2 keeps its last error between calls; clearing it keeps an earlier input's message out
  // of why.
  xmlResetLastError();
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    const xmlError* error = xmlGetLastError();
    why = error && error->message ? error->message : "unreadable";
    return false;
  }
  root = Convert(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return true;
}

}  // namespace quorvane::fuzz
