// Documents read back by xmllint (libxml2), an XML parser that shares nothing with the component.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvane::test {

struct XmlElement {
  std::string name;
  std::string text;  // of an element without child elements
  std::vector<XmlElement> children;
};

// The document as xmllint reads it. Throws std::runtime_error, with xmllint's complaint, when
// xmllint refuses the text.
XmlElement ReadWithXmllint(const std::string& document);

// The Records elements of a party reply as xmllint reads it: for each, its children's names and
// texts in document order. Throws std::runtime_error when the reply is not
// <Doc><ReturnValue><Records>...</Records>...</ReturnValue></Doc>.
using ReadRecords = std::vector<std::vector<std::pair<std::string, std::string>>>;
ReadRecords ReadPartyReply(const std::string& reply);

}  // namespace quorvane::test
