// The XML text writer: storable text, the serialised form of the document layer, and what an
// independent parser reads back.
#include "xmllint_reader.hpp"

#include "export/xml_writer.hpp"
#include "xml/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::test {
namespace {

using party::StorableText;
using party::XmlTextWriter;

// U+FFFD in UTF-8. The cases below join it with +, since a hex escape written straight before a
// letter such as b would take that letter in as another digit.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(StorableText, KeepsWhatXmlCarries) {
  const std::string cases[] = {
      "",  "plain",        "北京 & <上海> \"'", "tab\tline\ncarriage\r",
      "😀", "\xEF\xBF\xBD", "\x7F\xC2\x80",
  };
  for (const std::string& value : cases) {
    std::string scratch;
    EXPECT_EQ(StorableText(value, scratch), value) << testing::PrintToString(value);
  }
}

TEST(StorableText, ReplacesWhatXmlCannotCarryWithOneReplacementCharacterEach) {
  // The first case gives its length, as a literal alone would end at the NUL. The expected counts
  // follow the broken bytes: E6 B1 is the start of a three-byte character and gives one
  // replacement, while C0 can start no character, so C0 AF gives two. In D6 D0 CE C4 each byte is
  // a lead byte without its continuation, which gives four.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\0b", 3), "a" + kReplacement + "b"},
      {"\x01\x08\x0B\x0C\x1F",
       kReplacement + kReplacement + kReplacement + kReplacement + kReplacement},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBF", "x" + kReplacement + "y" + kReplacement},  // U+FFFE, U+FFFF
      {"\xFF汉", kReplacement + "汉"},
      {"\xE6\xB1", kReplacement},                                    // cut short: one subsequence
      {"\xC0\xAF", kReplacement + kReplacement},                     // overlong
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate
      {"\xD6\xD0\xCE\xC4", kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const auto& [value, storable] : cases) {
    std::string scratch;
    EXPECT_EQ(StorableText(value, scratch), storable) << testing::PrintToString(value);
  }
}

// Values that need no repair, with what the writer escapes and what it leaves.
const std::vector<std::string> kPlainValues = {
    "",
    "C001",
    "北京华信科技有限公司",
    "a&b<c>d",
    "O'Brien \"quoted\"",
    "tab\tand\nline",
    "&amp;",
    // Long enough to be read eight bytes at a time, with what must be escaped at odd places.
    "0123456&89abcdef<ghijklmnopq>stuvwxyz 汉字 ABCDEFGHIJKLMNOP&",
    "finance100042@huaxin.example",
};

// Builds the same records twice, as text through the writer and as nodes in a document, and
// compares the two results byte for byte.
TEST(XmlTextWriter, WritesWhatTheDocumentLayerSerialises) {
  XmlTextWriter writer;
  writer.markup("<Doc><ReturnValue>");
  xml::Document document;
  ASSERT_TRUE(document.load("<Doc><ReturnValue></ReturnValue></Doc>"));
  xml::Node value = document.select_node("Doc/ReturnValue");
  for (const std::string& text : kPlainValues) {
    xml::Node records = value.append_element("Records");
    writer.markup("<Records><Name>");
    writer.text(text);
    records.append_element("Name").set_text(text);
    writer.markup("</Name><Fax>");
    // An empty value must come out as a start tag and an end tag on both sides; the short form of
    // an empty element would fail the comparison.
    writer.text("");
    records.append_element("Fax").set_text("");
    writer.markup("</Fax></Records>");
  }
  writer.markup("</ReturnValue></Doc>");
  EXPECT_EQ(writer.take().view(), document.serialize());
  EXPECT_EQ(writer.size(), 0u) << "take leaves the writer empty";
}

TEST(XmlTextWriter, AParserReadsBackTheStorableTextOfEachValue) {
  std::vector<std::string> values = kPlainValues;
  // The carriage returns matter here: a parser turns a literal one, alone or before a line feed,
  // into a line feed, so they survive only when the writer puts them out as character references.
  for (std::string v : {"line\r\nend\r", "\r", "bell\x07", "bad\xFFutf8", "\xEF\xBF\xBF",
                        "long & plain ASCII <over> several words\r\n", "汉字&<>\x01\xE6\xB1"})
    values.push_back(v);
  XmlTextWriter writer;
  writer.markup("<Doc>");
  std::vector<std::string> expected;
  for (const std::string& v : values) {
    writer.markup("<Value>");
    writer.text(v);
    writer.markup("</Value>");
    std::string scratch;
    // emplace_back makes its own string from the result before scratch goes out of scope.
    expected.emplace_back(StorableText(v, scratch));
  }
  writer.markup("</Doc>");

  const XmlElement read_doc = ReadWithXmllint(std::string(writer.take().view()));
  std::vector<std::string> read;
  for (const XmlElement& e : read_doc.children) read.push_back(e.text);
  EXPECT_EQ(read, expected);
}

}  // namespace
}  // namespace quorvane::test
