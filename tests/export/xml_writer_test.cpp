// The XML text writer: storable text, the serialised form of the document layer, and what an
// independent parser reads back.
#include "xmllint_reader.hpp"

#include "export/cp936.hpp"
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

TEST(MeasureText, GoesAsItIsExactlyWhenNothingIsRepairedOrEscapedAndCountsCodePage936) {
  // value, goes as it is, its length in code page 936 (when it does)
  const struct {
    std::string value;
    bool as_is;
    size_t cp936_bytes;
  } cases[] = {
      {"", true, 0},
      {"C001", true, 4},
      {"北京华信科技有限公司", true, 20},
      {"tab\tline\n", true, 9},
      {"0123456789abcdefghijklmnopqrstuvwxyz", true, 36},  // runs read eight bytes at a time
      {"€", true, 1},                                      // U+20AC, one byte in the code page
      {"😀", true, 1},                                      // not in the code page: its '?'
      {"\xEF\xBF\xBD", true, 1},                           // U+FFFD itself
      {"\xC2\xA4\xC3\xA9", true, 4},                       // two-byte forms, both in the code page
      {"\x7F\xC2\x80", true, 2},                           // DEL and U+0080
      {"ㄅ丂", true, 4},  // leads E3 and E4, inside and at the edge
      {std::string(25, 'a') + "汉" + std::string(23, 'b'), true, 50},
      {"a&b", false, 0},
      {"0123456789abcdef<", false, 0},  // found past a run read eight bytes at a time
      {"0123456789abcdef>x", false, 0},
      {"line\r", false, 0},
      {std::string("a\0b", 3), false, 0},
      {"\x1F", false, 0},
      {"x\xEF\xBF\xBE", false, 0},  // U+FFFE
      {"\xFF汉", false, 0},
      {"汉\xE6\xB1", false, 0},  // cut short at the end
      {"\xED\xA0\x80", false, 0},
  };
  for (const auto& c : cases) {
    const party::Measured measured = party::MeasureText(c.value);
    EXPECT_EQ(measured.as_is, c.as_is) << testing::PrintToString(c.value);
    if (!c.as_is) continue;
    EXPECT_EQ(measured.cp936_bytes, c.cp936_bytes) << testing::PrintToString(c.value);
    EXPECT_EQ(measured.cp936_bytes, cp936::ByteLength(c.value)) << testing::PrintToString(c.value);
    XmlTextWriter writer;
    writer.text(c.value);
    EXPECT_EQ(writer.size(), c.value.size()) << "escaped or repaired: " << c.value;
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
