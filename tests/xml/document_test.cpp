// The XML document: only well-formed XML 1.0 in UTF-8 without a document type loads, quietly and
// on any thread; what loads reads as the component has always read it, and is written back in
// the same bytes.
#include "xml/document.hpp"
#include "support/secret_watch.hpp"

#include <quorvane/error.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvane::test {
namespace {

using namespace std::string_literals;

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// levels elements, one in the other, around content.
std::string Nested(size_t levels, std::string_view content) {
  return Repeat("<a>", levels) + std::string(content) + Repeat("</a>", levels);
}

// count attributes, each with a blank before it.
std::string Attributes(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
  return out;
}

// Texts that are not one well-formed XML 1.0 document in UTF-8, or that have a document type.
const std::vector<std::pair<std::string, std::string>> kNotLoading = {
    {"the empty text", ""},
    {"white space", "  \n"},
    {"plain text", "Info"},
    {"an unclosed element", "<a>"},
    {"mismatched tags", "<a></b>"},
    {"two document elements", "<a/><b/>"},
    {"text before the document element", "x<a/>"},
    {"text after the document element", "<a/>x"},
    {"a duplicate attribute", "<a x='1' x='2'/>"},
    {"an undefined entity in text", "<a>&bogus;</a>"},
    {"an undefined entity in an attribute", "<a x='&bogus;'/>"},
    {"a bare ampersand", "<a>&</a>"},
    {"an unterminated reference", "<a>&amp</a>"},
    {"< in an attribute value", "<a x='<'/>"},
    {"]]> in text", "<a>]]></a>"},
    {"an attribute without quotes", "<a x=1/>"},
    {"a name starting with a digit", "<1a/>"},
    {"-- inside a comment", "<a><!-- a -- b --></a>"},
    {"an unclosed CDATA section", "<a><![CDATA[x</a>"},
    {"an XML declaration after the start", " <?xml version='1.0'?><a/>"},
    {"an XML declaration of version 2.0", "<?xml version='2.0'?><a/>"},
    {"a reference to character 1 in text", "<a>&#1;</a>"},
    {"a reference to character 1 in an attribute", "<a x='&#1;'/>"},
    {"a reference to character 0", "<a>ab&#0;cd</a>"},
    {"a reference to a surrogate", "<a>&#xD800;</a>"},
    {"a reference to U+FFFE", "<a>&#xFFFE;</a>"},
    {"a reference beyond U+10FFFF", "<a>&#x110000;</a>"},
    {"a decimal reference that overflows 32 bits", "<a>ab&#4294967296;cd</a>"},
    {"a hexadecimal reference that overflows 32 bits", "<a>ab&#x100000000;cd</a>"},
    {"a reference with no digits", "<a>&#x;</a>"},
    {"a NUL byte", "<a>a\0b</a>"s},
    {"a control character", "<a>\x01</a>"},
    {"ill-formed UTF-8", "<a>\xff</a>"},
    {"an overlong sequence", "<a>\xc0\xaf</a>"},
    {"an encoded surrogate", "<a>\xed\xa0\x80</a>"},
    {"a sequence cut short", "<a>\xe6\xb1</a>"},
    {"ill-formed UTF-8 in a name", "<a\xff/>"},
    {"UTF-16 with a byte order mark", "\xff\xfe<\0a\0/\0>\0"s},
    {"a document type", "<!DOCTYPE a><a/>"},
    {"a document type with an internal entity", "<!DOCTYPE a [<!ENTITY b 'x'>]><a>&b;</a>"},
    {"an internal entity declared, not used", "<!DOCTYPE a [<!ENTITY b 'x'>]><a>b</a>"},
    {"an external document type", "<!DOCTYPE a SYSTEM 'a.dtd'><a/>"},
};

// Each text gets a document of its own, so one failed load cannot affect the next. After load()
// returns false the document must behave as empty: select_node() gives a node that tests false
// instead of throwing, and serialize() gives an empty string.
TEST(XmlDocument, TextThatIsNotWellFormedDoesNotLoadAndNothingIsPrinted) {
  // The watch starts before the first load and is read once after the last, so output caused by
  // any text in the table fails the final comparison.
  OutputWatch output;
  for (const auto& [what, text] : kNotLoading) {
    xml::Document document;
    EXPECT_FALSE(document.load(text)) << what;
    EXPECT_FALSE(document.select_node("/a")) << what;
    EXPECT_EQ(document.serialize(), "") << what;
  }
  EXPECT_EQ(output.finish(), "") << "the parser reports nothing of its own";
}

// Each case pairs a text with the bytes serialize() gives back, which shows what loading drops:
// the byte order mark, the declaration and processing instructions. References come back as plain
// UTF-8, so &#xE000; is written as EE 80 80. That literal is split before "A" because a
// hexadecimal escape takes every hex digit that follows it, and \x80A would be one escape.
TEST(XmlDocument, LoadsWellFormedDocuments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a/>", "<a/>"},
      {"\xEF\xBB\xBF<a/>", "<a/>"},
      // The text is UTF-8, whatever the declaration says.
      {"<?xml version='1.0' encoding='GB2312'?><a>汉字</a>", "<a>汉字</a>"},
      {"<?xml version='1.1'?><a/>", "<a/>"},
      // Names are read as written: namespaces are not resolved, declared or not.
      {"<p:a xmlns:p='u' q:x='1'/>", "<p:a xmlns:p=\"u\" q:x=\"1\"/>"},
      {"<a><?p:i x?></a>", "<a/>"},
      {"<a>&#x10FFFF;&#xE000;&#65;</a>",
       "<a>\xF4\x8F\xBF\xBF\xEE\x80\x80"
       "A</a>"},
  };
  // ASSERT_TRUE leaves the whole test at the first text that does not load, as comparing the
  // output of an empty document would say nothing more.
  for (const auto& [text, written] : cases) {
    xml::Document document;
    ASSERT_TRUE(document.load(text)) << text;
    EXPECT_EQ(document.serialize(), written) << text;
  }
}

// Compares what eight threads get, loading the same four texts 200 times each, with what a single
// thread got beforehand. Three of the texts must fail, so the error path is run concurrently as
// well as the successful one.
TEST(XmlDocument, LoadsOnSeveralThreadsAsOnOne) {
  std::vector<std::string> texts = {"<Info><Bill s='1'>B1</Bill></Info>", "<a x='1' x='2'/>",
                                    "<!DOCTYPE a><a/>", "<a>\xff</a>"};
  std::vector<bool> alone;
  for (const std::string& text : texts) alone.push_back(xml::Document().load(text));
  // Each thread appends to a vector of its own, because the elements of one vector<bool> share
  // bytes and could not be written from two threads. The outer vector has its full size before any
  // thread starts, so the references the lambdas capture stay valid.
  std::vector<std::vector<bool>> seen(8);
  std::vector<std::thread> threads;
  for (auto& results : seen)
    threads.emplace_back([&texts, &results] {
      for (int round = 0; round < 200; ++round)
        for (const std::string& text : texts) results.push_back(xml::Document().load(text));
    });
  // Every thread must have ended before its results are read below; the join is the only
  // synchronisation here.
  for (std::thread& t : threads) t.join();
  // A thread stores its results in the order of texts, round after round, so result i belongs to
  // text i % 4: result 6 is the third text, the one with a document type.
  for (const auto& results : seen)
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], alone[i % texts.size()]);
}

// Indentation is markup's white space; a value written as character references is a value, and
// must read back as it was written out ("\t" goes out as "&#9;").
TEST(XmlDocument, DropsWhiteSpaceAsWrittenButKeepsReferencedWhiteSpace) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<a>\t \n</a>", std::nullopt},
      {"<a>&#9;&#9;</a>", "\t\t"},
      {"<a> &#32; </a>", "   "},
      {"<a>\n  <b/>&#10;</a>", "\n"},
      {"<a><!-- &#9; -->\t</a>", std::nullopt},
  };
  // One referenced character keeps the whole run of text it stands in, so " &#32; " reads as three
  // spaces. In the fourth case the line break and indentation before <b/> form a separate run and
  // are dropped, while the &#10; after it stays. Inside a comment "&#9;" is no reference, so it
  // keeps nothing.
  for (const auto& [text, kept] : cases) {
    SCOPED_TRACE(text);
    xml::Document document;
    ASSERT_TRUE(document.load(text));
    std::optional<std::string> found;
    for (const xml::Node& child : document.select_node("/a").children())
      if (!child.is_element()) found = child.text();
    // Comparing optionals tells "no text node at all" from a text node that is empty.
    EXPECT_EQ(found, kept);
  }
}

// White space written beside a CDATA section is markup's like any other and is dropped; the
// section itself is kept, even when it holds white space alone.
TEST(XmlDocument, DropsWhiteSpaceWrittenBesideCDataSections) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a >\nt;;<![CDATA[>]\n<![CDATA[]]><![CDATA[\t]]> </a>", "\nt;;>]\n<![CDATA[\t"},
      {"<a>a\n<![CDATA[]]>\n</a>", "a\n"},
      {"<a> <![CDATA[x]]> </a>", "x"},
      {"<a>ab<![CDATA[\t]]></a>", "ab\t"},
  };
  for (const auto& [text, read] : cases) {
    xml::Document document;
    ASSERT_TRUE(document.load(text)) << text;
    EXPECT_EQ(document.select_node("/a").text(), read) << text;
  }
}

// Covers reading through nodes: children, attributes by position, gathered text and the paths
// select_node() takes. The line breaks in the sample are deliberate, as they must not show up
// among the children of Info.
TEST(XmlDocument, ReadsNodesAsWritten) {
  xml::Document document;
  ASSERT_TRUE(document.load(
      "<Info>\n  <Bill xmlns:p='u' p:x='1' State='2'> B<i>-</i>1 </Bill>\n"
      "  <Bill s=''>x<!-- c -->y<?p i?><![CDATA[ ]]></Bill>\n  <Empty>  </Empty>\n</Info>"));
  // A path without a leading slash also starts at the document element, so "Info" finds what
  // "/Info" would.
  const std::vector<xml::Node> items = document.select_node("Info").children();
  ASSERT_EQ(items.size(), 3u) << "white space between elements is dropped";
  EXPECT_EQ(items[0].name(), "Bill");
  // The namespace declaration counts as an ordinary attribute and takes position 0, which puts p:x
  // at 1 and State at 2. Position 3 is past the end and gives a null pointer, not an empty string.
  EXPECT_STREQ(items[0].attribute_value(0), "u") << "attributes by position, as written";
  EXPECT_STREQ(items[0].attribute_value(2), "2");
  EXPECT_EQ(items[0].attribute_value(3), nullptr);
  // text() joins the text of all descendants in document order: " B", then "-" from inside <i>,
  // then "1 ". The spaces at both ends stay, since they belong to runs that are not blank.
  EXPECT_EQ(items[0].text(), " B-1 ");
  // A comment or an instruction ends a text node, and is not kept itself.
  const std::vector<xml::Node> parts = items[1].children();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].text(), "x");
  EXPECT_EQ(parts[1].text(), "y");
  EXPECT_EQ(parts[2].text(), " ") << "CDATA is kept, even when blank";
  EXPECT_FALSE(items[2].has_children());
  EXPECT_EQ(document.select_node("/Info/Bill/i").text(), "-");
  // A valid path that matches nothing gives a node that tests false, whereas the unsupported forms
  // below throw. The first step must name the document element, which is why "/Bill" finds nothing
  // here.
  EXPECT_FALSE(document.select_node("/Bill"));
  for (const char* path : {"", "/", "//Bill", "/Info/*", "/Info/Bill[1]", "/Info/@s", "../Info"})
    EXPECT_THROW(document.select_node(path), Error) << path;
}

TEST(XmlDocument, WritesTheSameBytesAsBefore) {
  // The escaping callers have always received: "&", "<", ">" in text, "&", "<", '"' in attribute
  // values, control characters as two-digit references, in attribute values tab and line ends too.
  const std::vector<std::pair<std::string, std::string>> loaded = {
      {"<a x='&quot;&apos;&lt;&gt;&amp;&#9;&#10;&#13;'>&lt;&gt;&amp;\"'\t\n&#13;</a>",
       "<a x=\"&quot;'&lt;>&amp;&#09;&#10;&#13;\">&lt;&gt;&amp;\"'\t\n\r</a>"},
      {"<a>\r\n<b></b><c/><![CDATA[x<&]]></a>", "<a><b/><c/><![CDATA[x<&]]></a>"},
  };
  // In text, tab and line ends are written as they are, so &#13; comes out as a bare carriage
  // return there but as a reference in the attribute. The second case shows that <b></b> is
  // written as <b/>, and that a CDATA section stays one with its content unescaped.
  for (const auto& [text, written] : loaded) {
    xml::Document document;
    ASSERT_TRUE(document.load(text)) << text;
    EXPECT_EQ(document.serialize(), written) << text;
  }

  xml::Document document;
  ASSERT_TRUE(document.load("<Voucher><Code>old<b/></Code></Voucher>"));
  // set_text() replaces everything inside the element, so the child <b/> goes along with "old".
  // The references are decimal: \x1F is written as &#31;.
  document.select_node("/Voucher/Code").set_text("\x01<&>\x1F");
  // Setting an empty text differs from setting none: this element is written with a start and an
  // end tag, while New, which is never given a text, becomes <New/>.
  document.select_node("/Voucher").append_element("Empty").set_text("");
  document.select_node("/Voucher").append_element("New");
  EXPECT_EQ(document.serialize(),
            "<Voucher><Code>&#01;&lt;&amp;&gt;&#31;</Code><Empty></Empty><New/></Voucher>");
}

TEST(XmlDocument, ReadsAndWritesDocumentsNestedAsDeepAsTheLimit) {
  const std::string text = Nested(xml::Limits::kDepth, "x");
  xml::Document document;
  ASSERT_TRUE(document.load(text));
  EXPECT_EQ(document.select_node("/a").text(), "x");
  EXPECT_EQ(document.serialize(), text);
}

// Texts at each limit load; one step past it they do not, whatever else they hold. Markup written
// inside comments, CDATA sections, instructions, quoted values and text counts for nothing.
TEST(XmlDocument, LoadsUpToItsLimitsAndNoFurther) {
  using xml::Limits;
  const std::string name(Limits::kNameBytes, 'n'), longer = name + "n";
  const std::string many = Attributes(Limits::kAttributes),
                    more = Attributes(Limits::kAttributes + 1);
  const auto sized = [](size_t bytes) { return "<a>" + std::string(bytes - 7, 'x') + "</a>"; };
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"levels at the limit", Nested(Limits::kDepth, "x"), true},
      {"levels past the limit", Nested(Limits::kDepth + 1, "x"), false},
      {"an empty element at the deepest level", Nested(Limits::kDepth - 1, "<e/>"), true},
      {"an empty element past the deepest level", Nested(Limits::kDepth, "<e/>"), false},
      {"100,000 levels", Nested(100000, "x"), false},
      {"100,000 levels, unclosed", Nested(100000, "x").substr(0, 300000), false},
      {"siblings in great number, each one level down", "<a>" + Repeat("<b>x</b>", 5000) + "</a>",
       true},
      {"attributes at the limit", "<a" + many + "/>", true},
      {"attributes past the limit", "<a" + more + "/>", false},
      {"attributes past the limit on an inner element", "<r><a" + more + ">x</a></r>", false},
      {"attributes past the limit, then ill-formed", "<a" + more + "<", false},
      {"attributes at the limit on each of many elements",
       "<r>" + Repeat("<a" + many + "/>", 20) + "</r>", true},
      {"an element's name at the limit", "<" + name + "/>", true},
      {"an element's name past the limit", "<" + longer + "/>", false},
      {"an attribute's name at the limit", "<a " + name + "='1'/>", true},
      {"an attribute's name past the limit", "<a " + longer + "='1'/>", false},
      {"an instruction's name at the limit", "<a><?" + name + " x?></a>", true},
      {"an instruction's name past the limit", "<a><?" + longer + " x?></a>", false},
      {"a text at the size limit", sized(Limits::kTextBytes), true},
      {"a text past the size limit", sized(Limits::kTextBytes + 1), false},
      {"markup in a comment", "<a><!--" + Nested(300, "<b" + more + "/>") + "--></a>", true},
      {"markup in a CDATA section", "<a><![CDATA[" + Nested(300, "<b" + more + "/>") + "]]></a>",
       true},
      {"markup in an instruction", "<a><?p " + Nested(300, "<b" + more + "/>") + "?></a>", true},
      {"attributes in a quoted value", "<a v=\"" + Repeat(" x='1'", 300) + "\"/>", true},
      {"attributes in a value quoted with apostrophes",
       "<a v='" + Repeat(" x=&quot;1&quot;", 300) + "' w=\"'>'\"/>", true},
      {"attributes written as text", "<a>" + Repeat(" x='1'", 300) + "</a>", true},
      {"an end tag before any start tag", "</a><a/>", false},
  };
  for (const auto& [what, text, loads] : cases) {
    xml::Document document;
    EXPECT_EQ(document.load(text), loads) << what;
    if (!loads) {
      EXPECT_EQ(document.serialize(), "") << what;
    }
  }
}

}  // namespace
}  // namespace quorvane::test
