// XML written as text, straight into the runtime's text that the caller receives: the party reply
// is built row by row without a document tree and handed over without a copy, so an export of many
// rows holds little more than its reply.
//
// The text is what the XML document layer serialises for the same elements: no declaration, no
// indentation, an element with empty text written <Fax></Fax>, and '&', '<' and '>' escaped in
// text. Two things go further, so that every XML 1.0 parser reads back the values that were given:
//   - a carriage return is written as the reference &#13;, since a parser turns a literal one into
//     a line feed;
//   - element text is made storable (StorableText), since XML 1.0 cannot carry some characters at
//     all and a reply holding them would be refused.
//
// Thread-safety: a writer belongs to one thread at a time; StorableText is a pure function.
#pragma once

#include <quorvane/text.hpp>

#include <string>
#include <string_view>

namespace quorvane::party {

// The text an element holds once it is set: UTF-8 of characters XML 1.0 can carry. Each ill-formed
// UTF-8 subsequence (one U+FFFD for each maximal one) and each character XML 1.0 has no place for
// (U+0000 to U+001F except tab, line feed and carriage return; U+FFFE; U+FFFF) becomes U+FFFD.
// Returns value itself when it is storable as it is, else the repaired text, kept in scratch.
std::string_view StorableText(std::string_view value, std::string& scratch);

// What one pass over a value finds: whether it goes into element text as it is (storable, and
// nothing to escape), and, when it does, how many bytes code page 936 writes it in.
struct Measured {
  bool as_is;
  size_t cp936_bytes;  // meaningful only when as_is
};
Measured MeasureText(std::string_view value) noexcept;

class XmlTextWriter {
 public:
  // Writes tags the caller has made, as they are.
  void markup(std::string_view tags) { out_ += tags; }
  // Writes element content: the storable form of text (StorableText), escaped.
  void text(std::string_view text);
  // Writes element content that MeasureText found to go in as it is.
  void text_as_is(std::string_view text) { out_ += text; }

  size_t size() const noexcept { return out_.size(); }
  // The text written so far; the writer is empty afterwards.
  Text take() noexcept;

 private:
  Text out_;
};

}  // namespace quorvane::party
