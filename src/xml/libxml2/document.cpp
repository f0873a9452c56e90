// The XML document over libxml2's parser. libxml2 reads the text (with its SAX1 interface, so that
// names and attributes stay as written and in document order) into the document's own tree
// (tree.hpp), which document.cpp reads and writes back.
//
// The parser runs without network access, without loading or substituting any entity, and stops
// at a document type declaration. Errors go to a handler of the parser context, never to
// libxml2's global error output, so documents load on any number of threads at once.
#include "xml/tree.hpp"

#include <quorvane/error.hpp>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace quorvane::xml {
namespace {

using detail::DocumentData;
using detail::Kind;
using detail::kSource;
using detail::NodeData;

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
  // written. Any other refuses the text, so the parser stops there: left alone it would read on
  // to the end, reporting error after error (a text of bare "&"s took twenty times as long as a
  // document of its size).
  static void OnError(void* user_data, const char*, ...) {
    Loader& loader = Of(user_data);
    if (loader.context_->lastError.domain == XML_FROM_NAMESPACE) return;
    loader.failed_ = true;
    xmlStopParser(loader.context_);
  }

  DocumentData& document_;
  xmlParserCtxt* context_;
  std::string_view text_;    // the text being loaded, as written
  size_t written_from_ = 0;  // where the text after the last markup read begins in text_
  NodeData* current_;
  std::string pending_;
  bool failed_ = false;
};

// No network, no entity loading or substitution, none of libxml2's own limits on sizes and depth
// (the document's limits, xml::Limits, checked before the parser sees a text, are the same on
// every platform), and the text is UTF-8 whatever its declaration says.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC;

void InitializeParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct ContextDeleter {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

}  // namespace

bool detail::Parse(std::string_view text, DocumentData& document) {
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

}  // namespace quorvane::xml
