// The XML document over the platform's DOM, MSXML 6.0 through COM. The DOM decides whether a text
// is well-formed, gives the elements and decodes the texts; this file builds the document's own
// tree (tree.hpp) from the DOM, which document.cpp reads and writes back, so that what loads reads
// and writes exactly as on every other platform.
//
// What a DOM does not keep the way this document reads it comes from the text as written, read
// here alongside the DOM: names as written, attributes in the order written with their values
// (DOMs differ in how they order and read namespace declarations), CDATA sections one by one
// (Wine's joins neighbours), whether white space between two pieces of markup was written as such
// (dropped) or as references (kept), and the XML declaration, which is checked here and never
// reaches the DOM as written (the text is UTF-8 whatever it declares, and the DOM would refuse
// versions other than 1.0).
//
// No document type is read: the DOM is told to prohibit one and not to resolve anything external,
// but a reading that does not honour that (Wine's) would still load and expand one, so a document
// type in the text refuses the document here, before the DOM sees it.
#include "xml/tree.hpp"

#include <quorvane/error.hpp>
#include <quorvane/windows/com_ptr.hpp>
#include <quorvane/windows/text.hpp>
#include <quorvane/windows/variant.hpp>

#include <windows.h>

#include <msxml2.h>
#include <oleauto.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::xml {
namespace {

using detail::DocumentData;
using detail::Kind;
using detail::kSource;
using detail::NodeData;
using windows::ComPtr;

// MSXML 6.0's DOMDocument60 and the interface of its second-level properties; mingw-w64's headers
// know only the older versions' identifiers.
constexpr CLSID kDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr IID kIXMLDOMDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// -----------------------------------------------------------------------------------------------
// COM and its strings.

[[noreturn]] void ThrowComFailure(HRESULT result, const char* what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  throw Error(result == E_OUTOFMEMORY ? QV_E_OUT_OF_MEMORY : QV_E_FAIL, kSource,
              std::string(what) + "（HRESULT " + code + "）");
}

void Check(HRESULT result) {
  if (FAILED(result)) ThrowComFailure(result, "读取 XML 文档失败");
}

// COM on this thread while an Apartment lives (no DOM object outlives it). A thread already in an
// apartment keeps it (the component runs on its caller's thread); one in none is entered into a
// single-threaded one and left again, so the thread ends as it was found.
class Apartment {
 public:
  Apartment() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result) && result != RPC_E_CHANGED_MODE) ThrowComFailure(result, "无法初始化 COM");
    entered_ = SUCCEEDED(result);  // S_FALSE too: every success is balanced by CoUninitialize
  }
  ~Apartment() {
    if (entered_) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  bool entered_ = false;
};

std::string NodeValue(IXMLDOMNode* node) {
  windows::ComVariant value;
  Check(node->get_nodeValue(&value.get()));
  return V_VT(&value.get()) == VT_BSTR ? windows::text_of(V_BSTR(&value.get())) : std::string();
}

std::string NodeName(IXMLDOMNode* node) {
  windows::Bstr name;
  Check(node->get_nodeName(name.out()));
  return windows::text_of(name.get());
}

DOMNodeType NodeType(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  Check(node->get_nodeType(&type));
  return type;
}

ComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNode> child;
  Check(node->get_firstChild(child.out()));
  return child;
}

ComPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNode> sibling;
  Check(node->get_nextSibling(sibling.out()));
  return sibling;
}

// -----------------------------------------------------------------------------------------------
// The text as written.

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads the XML declaration at the start of a text the way the other platform's parser does:
// version 1.x ("1." and digits), an optional encoding name, an optional standalone yes or no.
class DeclarationReader {
 public:
  explicit DeclarationReader(std::string_view text) : text_(text) {}

  // The length of the declaration, or 0 when it is not one.
  size_t Read() {
    at_ = 5;  // "<?xml" and a blank, checked by the caller
    SkipBlanks();
    if (!Value("version", [this] { return VersionNumber(); })) return 0;
    if (!SkipBlanks()) return Take("?>") ? at_ : 0;
    if (Starts("encoding") && !Value("encoding", [this] { return EncodingName(); })) return 0;
    SkipBlanks();
    if (Starts("standalone") && !Value("standalone", [this] { return Take("yes") || Take("no"); }))
      return 0;
    SkipBlanks();
    return Take("?>") ? at_ : 0;
  }

 private:
  bool Starts(std::string_view word) const { return text_.substr(at_).starts_with(word); }
  bool Take(std::string_view word) {
    if (!Starts(word)) return false;
    at_ += word.size();
    return true;
  }
  bool SkipBlanks() {
    const size_t from = at_;
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    return at_ > from;
  }
  bool Digits() {
    const size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > from;
  }
  bool VersionNumber() {
    if (!Take("1.")) return false;
    Digits();
    return true;
  }
  bool EncodingName() {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (at_ >= text_.size() || !letter(text_[at_])) return false;
    while (at_ < text_.size() && (letter(text_[at_]) || (text_[at_] >= '0' && text_[at_] <= '9') ||
                                  text_[at_] == '.' || text_[at_] == '_' || text_[at_] == '-'))
      ++at_;
    return true;
  }
  // name = "value" or 'value', with blanks allowed around "=", the value read by value_reader.
  template <typename Reader>
  bool Value(std::string_view name, Reader value_reader) {
    if (!Take(name)) return false;
    SkipBlanks();
    if (!Take("=")) return false;
    SkipBlanks();
    if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
    const char quote = text_[at_++];
    return value_reader() && at_ < text_.size() && text_[at_++] == quote;
  }

  std::string_view text_;
  size_t at_ = 0;
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character a reference names (what lies between "&" and ";"): one of the five predefined
// entities or a character reference to a character XML can carry.
std::optional<std::string> ReferencedText(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""}};
  for (const auto& [entity, text] : kEntities)
    if (name == entity) return std::string(text);
  if (!name.starts_with('#') || name.size() < 2) return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  char32_t code_point = 0;
  for (char d : digits) {
    const int value = d >= '0' && d <= '9'          ? d - '0'
                      : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : -1;
    if (value < 0) return std::nullopt;
    code_point = code_point * (hex ? 16 : 10) + static_cast<char32_t>(value);
    if (code_point > 0x10FFFF) return std::nullopt;  // before it could wrap
  }
  std::string text;
  AppendUtf8(text, code_point);
  if (!IsXmlText(text)) return std::nullopt;
  return text;
}

// An attribute's value as written between its quotes, read as XML 1.0 reads the value of an
// attribute without a declared type: references replaced, and every white-space character written
// as such (a line end written as CR LF counting as one) a space. The DOM has refused any value
// with a reference to something else; nullopt if one slips through all the same.
std::optional<std::string> AttributeValue(std::string_view written) {
  std::string out;
  for (size_t at = 0; at < written.size(); ++at) {
    const char c = written[at];
    if (c == '&') {
      const size_t end = written.find(';', at);
      if (end == std::string_view::npos) return std::nullopt;
      std::optional<std::string> text = ReferencedText(written.substr(at + 1, end - at - 1));
      if (!text) return std::nullopt;
      out += *text;
      at = end;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      if (c == '\r' && at + 1 < written.size() && written[at + 1] == '\n') ++at;
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// A CDATA section's content as written, with its line ends (CR LF, or CR alone) read as LF.
std::string CDataValue(std::string_view written) {
  std::string out;
  out.reserve(written.size());
  for (size_t at = 0; at < written.size(); ++at) {
    if (written[at] != '\r') {
      out += written[at];
      continue;
    }
    out += '\n';
    if (at + 1 < written.size() && written[at + 1] == '\n') ++at;
  }
  return out;
}

// One piece of the text as written, in document order.
struct Piece {
  enum Type : unsigned char {
    End,       // the end of the text
    Text,      // character data between two pieces of markup
    StartTag,  // a start tag or an empty-element tag
    EndTag,
    CData,
    Ignored,     // a comment or a processing instruction
    Unexpected,  // a document type or other markup the document does not read
  } type = End;
  struct Attribute {
    std::string_view name, value;  // as written, the value without its quotes
  };
  std::string_view name;              // a start tag's element name
  std::vector<Attribute> attributes;  // a start tag's, in the order written
  std::string_view content;           // a CDATA section's, as written
  bool empty = false;                 // an empty-element tag
  bool blank = false;                 // text of white space only, without references
};

// Reads a text the DOM has loaded piece by piece. It only splits markup from text: what is well
// formed the DOM has decided, and any piece this reading does not expect is Unexpected.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  Piece Next() {
    Piece piece;
    if (at_ >= text_.size()) return piece;
    if (text_[at_] != '<') return ReadText();
    const size_t start = at_;
    const std::string_view rest = text_.substr(at_);
    if (rest.starts_with("<!--")) return Skip(Piece::Ignored, 4, "-->");
    if (rest.starts_with("<![CDATA[")) {
      Piece piece = Skip(Piece::CData, 9, "]]>");
      piece.content = text_.substr(start + 9, at_ - 3 - start - 9);
      return piece;
    }
    if (rest.starts_with("<?")) return Skip(Piece::Ignored, 2, "?>");
    if (rest.starts_with("</")) return Skip(Piece::EndTag, 2, ">");
    if (rest.starts_with("<!")) return Unexpected();
    return ReadStartTag();
  }

 private:
  Piece Unexpected() {
    at_ = text_.size();
    Piece piece;
    piece.type = Piece::Unexpected;
    return piece;
  }

  // A piece of markup from its start of start_length characters to the first end after it.
  Piece Skip(Piece::Type type, size_t start_length, std::string_view end) {
    const size_t found = text_.find(end, at_ + start_length);
    if (found == std::string_view::npos) return Unexpected();
    at_ = found + end.size();
    Piece piece;
    piece.type = type;
    return piece;
  }

  Piece ReadText() {
    const size_t end = std::min(text_.find('<', at_), text_.size());
    Piece piece;
    piece.type = Piece::Text;
    piece.blank = true;
    for (size_t i = at_; i < end; ++i) piece.blank = piece.blank && IsBlank(text_[i]);
    at_ = end;
    return piece;
  }

  std::string_view Name() {
    const size_t from = at_;
    while (at_ < text_.size() && !IsBlank(text_[at_]) && text_[at_] != '/' && text_[at_] != '>' &&
           text_[at_] != '=')
      ++at_;
    return text_.substr(from, at_ - from);
  }

  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
  }

  Piece ReadStartTag() {
    Piece piece;
    piece.type = Piece::StartTag;
    ++at_;
    piece.name = Name();
    for (;;) {
      SkipBlanks();
      const std::string_view rest = text_.substr(at_);
      if (rest.starts_with("/>")) {
        at_ += 2;
        piece.empty = true;
        return piece;
      }
      if (rest.starts_with(">")) {
        ++at_;
        return piece;
      }
      const std::string_view name = Name();
      SkipBlanks();
      if (name.empty() || at_ >= text_.size() || text_[at_] != '=') return Unexpected();
      ++at_;
      SkipBlanks();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return Unexpected();
      const size_t end = text_.find(text_[at_], at_ + 1);
      if (end == std::string_view::npos) return Unexpected();
      piece.attributes.push_back({name, text_.substr(at_ + 1, end - at_ - 1)});
      at_ = end + 1;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

// -----------------------------------------------------------------------------------------------
// Building the tree from the DOM and the text as written.

// Walks the text's pieces and the DOM's nodes side by side and builds the tree; false when the
// two do not tell the same document.
class TreeBuilder {
 public:
  TreeBuilder(DocumentData& document, std::string_view text) : document_(document), text_(text) {}

  bool Build(IXMLDOMElement* document_element) {
    if (!ReachDocumentElement()) return false;
    ComPtr<IXMLDOMNode> root;
    Check(document_element->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(root.out())));
    levels_.push_back({root, &document_.root});
    return ReadContent() && RestIsOutsideMarkup();
  }

 private:
  struct Level {
    ComPtr<IXMLDOMNode> next;  // the DOM's next node not yet read at this level
    NodeData* parent;
  };

  // Before the document element: white space, comments and instructions only.
  bool ReachDocumentElement() {
    for (;;) {
      TextReader saved = text_;
      const Piece piece = text_.Next();
      if (piece.type == Piece::StartTag) {
        text_ = saved;
        return true;
      }
      if (piece.type != Piece::Ignored && !(piece.type == Piece::Text && piece.blank)) return false;
    }
  }

  bool RestIsOutsideMarkup() {
    for (Piece piece; (piece = text_.Next()).type != Piece::End;)
      if (piece.type != Piece::Ignored && !(piece.type == Piece::Text && piece.blank)) return false;
    return true;
  }

  // Reads pieces until the document element ends, without recursion: levels_ holds the level of
  // the document and one for each element open.
  bool ReadContent() {
    Piece::Type previous = Piece::End;
    while (levels_.size() > 1 || !document_.root.first_child) {
      const Piece piece = text_.Next();
      Level& level = levels_.back();
      switch (piece.type) {
        case Piece::Text:
          if (!ReadText(level, piece.blank)) return false;
          break;
        case Piece::CData:
          // A DOM may make one node of sections that follow each other (Wine's does).
          if (Expect(level, NODE_CDATA_SECTION))
            level.next = NextSibling(level.next.get());
          else if (previous != Piece::CData)
            return false;
          document_.append(level.parent, Kind::CData, CDataValue(piece.content));
          break;
        case Piece::Ignored:
          if (level.next && IsIgnored(NodeType(level.next.get())))
            level.next = NextSibling(level.next.get());
          break;
        case Piece::StartTag:
          if (!ReadElement(level, piece)) return false;
          break;
        case Piece::EndTag:
          if (level.next) return false;
          levels_.pop_back();
          break;
        case Piece::End:
        case Piece::Unexpected:
          return false;
      }
      previous = piece.type;
    }
    return true;
  }

  static bool IsIgnored(DOMNodeType type) {
    return type == NODE_COMMENT || type == NODE_PROCESSING_INSTRUCTION;
  }

  bool Expect(const Level& level, DOMNodeType type) const {
    return level.next && NodeType(level.next.get()) == type;
  }

  // Text written as white space alone is dropped; the DOM may or may not keep a node of it. Other
  // text is one node, whatever number of text nodes the DOM made of it.
  bool ReadText(Level& level, bool blank) {
    if (blank) {
      if (Expect(level, NODE_TEXT)) level.next = NextSibling(level.next.get());
      return true;
    }
    if (!Expect(level, NODE_TEXT)) return false;
    std::string value;
    while (Expect(level, NODE_TEXT)) {
      value += NodeValue(level.next.get());
      level.next = NextSibling(level.next.get());
    }
    document_.append(level.parent, Kind::Text, std::move(value));
    return true;
  }

  // The element's name as written, with the attributes in the order written. A DOM may read a
  // name of more than one colon differently (Wine's keeps what follows the first), so the DOM's
  // name only has to end as the name written does.
  bool ReadElement(Level& level, const Piece& piece) {
    if (!Expect(level, NODE_ELEMENT) ||
        LocalPart(NodeName(level.next.get())) != LocalPart(piece.name))
      return false;
    ComPtr<IXMLDOMNode> element = level.next;
    level.next = NextSibling(element.get());
    NodeData* node = document_.append(level.parent, Kind::Element, std::string(piece.name));
    node->first_attribute = document_.attributes.size();
    for (const Piece::Attribute& attribute : piece.attributes) {
      std::optional<std::string> value = AttributeValue(attribute.value);
      if (!value) return false;
      document_.attributes.push_back({std::string(attribute.name), std::move(*value)});
    }
    node->attribute_count = piece.attributes.size();
    if (piece.empty) return !FirstChild(element.get());
    levels_.push_back({FirstChild(element.get()), node});
    return true;
  }

  static std::string_view LocalPart(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  }

  DocumentData& document_;
  TextReader text_;
  std::vector<Level> levels_;
};

// -----------------------------------------------------------------------------------------------
// The DOM.

ComPtr<IXMLDOMDocument2> CreateDom() {
  ComPtr<IXMLDOMDocument2> dom;
  const HRESULT created = CoCreateInstance(kDomDocument60, nullptr, CLSCTX_INPROC_SERVER,
                                           kIXMLDOMDocument2, reinterpret_cast<void**>(dom.out()));
  if (FAILED(created)) ThrowComFailure(created, "无法创建 XML 解析器（MSXML 6.0）");
  Check(dom->put_async(VARIANT_FALSE));
  Check(dom->put_validateOnParse(VARIANT_FALSE));
  Check(dom->put_resolveExternals(VARIANT_FALSE));
  Check(dom->put_preserveWhiteSpace(VARIANT_TRUE));
  // Second-level properties: no document type, nothing external, and no depth limit of the
  // DOM's own: the document's limits (xml::Limits), checked before the DOM sees a text, are the
  // same on every platform. A DOM that lacks one of them still loads only what this file lets
  // through.
  const auto set = [&dom](const char* name, VARIANT value) {
    dom->setProperty(windows::Bstr(name).get(), value);
  };
  VARIANT yes, no, unlimited;
  V_VT(&yes) = V_VT(&no) = VT_BOOL;
  V_BOOL(&yes) = VARIANT_TRUE;
  V_BOOL(&no) = VARIANT_FALSE;
  V_VT(&unlimited) = VT_I4;
  V_I4(&unlimited) = 0;
  set("NewParser", yes);
  set("ProhibitDTD", yes);
  set("ResolveExternals", no);
  set("ValidateOnParse", no);
  set("MaxElementDepth", unlimited);
  return dom;
}

// The length of the XML declaration at the start of text: 0 when there is none, npos when it is
// not well-formed.
size_t DeclarationLength(std::string_view text) {
  if (!text.starts_with("<?xml") || text.size() < 6 || !IsBlank(text[5])) return 0;
  const size_t length = DeclarationReader(text).Read();
  return length ? length : std::string_view::npos;
}

// Whether markup before the document element is a document type (or other markup "<!" that is
// not a comment). Only white space, comments and instructions can come before it; what else the
// text holds there the DOM refuses.
bool HasDocumentType(std::string_view text) {
  TextReader reader(text);
  for (;;) {
    const Piece piece = reader.Next();
    if (piece.type == Piece::Unexpected) return true;
    if (piece.type != Piece::Ignored && !(piece.type == Piece::Text && piece.blank)) return false;
  }
}

}  // namespace

bool detail::Parse(std::string_view text, DocumentData& document) {
  if (text.empty() || text.size() > INT_MAX || !IsXmlText(text)) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The DOM is given a declaration it takes in place of the one written, which may name any
  // encoding or version 1.x and is checked here.
  const size_t declaration = DeclarationLength(text);
  if (declaration == std::string_view::npos) return false;
  const std::string_view body = text.substr(declaration);
  // A document type is refused before the DOM could read (and expand) it.
  if (HasDocumentType(body)) return false;

  Apartment apartment;
  ComPtr<IXMLDOMDocument2> dom = CreateDom();
  const std::string given =
      declaration ? "<?xml version=\"1.0\"?>" + std::string(body) : std::string(body);
  const windows::Bstr wide(given);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A text the DOM does not read is S_FALSE, or a failure of its own; only memory running out is
  // the component's failure rather than the text's.
  const HRESULT read = dom->loadXML(wide.get(), &loaded);
  if (read == E_OUTOFMEMORY) ThrowComFailure(read, "读取 XML 文档失败");
  if (read != S_OK || loaded != VARIANT_TRUE) return false;
  ComPtr<IXMLDOMDocumentType> document_type;
  Check(dom->get_doctype(document_type.out()));
  if (document_type) return false;
  ComPtr<IXMLDOMElement> document_element;
  Check(dom->get_documentElement(document_element.out()));
  if (!document_element) return false;
  return TreeBuilder(document, body).Build(document_element.get());
}

}  // namespace quorvane::xml
