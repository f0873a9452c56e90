/*
 * Hands a document to the xmllint program and turns the canonical XML it prints into a tree of
 * elements, so that tests can compare the values another parser saw. The text goes through files
 * in a temporary folder, and a small recursive reader then walks the output from front to back
 * with one shared position. A party reply is read the same way and then flattened into records of
 * name and text pairs. Input or output of another shape ends in a std::runtime_error.
 */
#include "xmllint_reader.hpp"

#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace quorvane::test {
namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads xmllint's canonical form (C14N): elements without attributes here, and text in which only
// '&', '<', '>' and the carriage return are escaped, always the same way.
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : text_(text) {}

  XmlElement document() {
    XmlElement root = element();
    if (at_ != text_.size()) fail("text after the document element");
    return root;
  }

 private:
  // Reads one element, its children by recursion, and leaves at_ just past the end tag.
  XmlElement element() {
    XmlElement e;
    expect("<");
    e.name = until('>');
    expect(">");
    for (;;) {
      if (at_ >= text_.size()) fail("unclosed element " + e.name);
      if (text_.compare(at_, 2, "</") == 0) {
        expect("</");
        if (until('>') != e.name) fail("mismatched end of " + e.name);
        expect(">");
        return e;
      }
      if (text_[at_] == '<')
        e.children.push_back(element());
      else
        e.text += unescape(until('<'));
    }
  }

  static std::string unescape(std::string_view s) {
    static const std::pair<std::string_view, char> kEscapes[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#xD;", '\r'}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
      bool escaped = false;
      // The text is decoded in one pass, so an escaped ampersand followed by lt; becomes the four
      // characters of an entity and is not decoded again: i already stands on the l.
      for (const auto& [entity, c] : kEscapes) {
        if (s.compare(i, entity.size(), entity) == 0) {
          out += c;
          i += entity.size();
          escaped = true;
          break;
        }
      }
      if (!escaped) out += s[i++];
    }
    return out;
  }

  // Stops in front of c, which is left for the next read.
  std::string until(char c) {
    size_t end = text_.find(c, at_);
    if (end == std::string_view::npos) fail(std::string("missing ") + c);
    std::string out(text_.substr(at_, end - at_));
    at_ = end;
    return out;
  }

  void expect(std::string_view s) {
    if (text_.compare(at_, s.size(), s) != 0) fail("expected " + std::string(s));
    at_ += s.size();
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("unexpected canonical XML at " + std::to_string(at_) + ": " + what);
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

XmlElement ReadWithXmllint(const std::string& document) {
  TempDir dir;
  const fs::path in = dir / "document.xml", out = dir / "canonical.xml", err = dir / "errors";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(in, std::ios::binary) << document;
  const std::string command =
      "xmllint --c14n '" + in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("xmllint refuses the document: " + ReadFile(err));
  // The reader holds just a view. The string from ReadFile lives until the end of this full
  // expression, which covers the call of document.
  return CanonicalReader(ReadFile(out)).document();
}

ReadRecords ReadPartyReply(const std::string& reply) {
  const XmlElement doc = ReadWithXmllint(reply);
  if (doc.name != "Doc" || doc.children.size() != 1 || doc.children[0].name != "ReturnValue")
    throw std::runtime_error("not <Doc><ReturnValue>: " + reply);
  ReadRecords records;
  for (const XmlElement& r : doc.children[0].children) {
    if (r.name != "Records") throw std::runtime_error("unexpected <" + r.name + "> in the reply");
    auto& fields = records.emplace_back();
    for (const XmlElement& field : r.children) {
      if (!field.children.empty()) throw std::runtime_error("nested <" + field.name + ">");
      fields.emplace_back(field.name, field.text);
    }
  }
  return records;
}

}  // namespace quorvane::test
