// How a VouchPayStateXML document becomes the list of pay items, before any bill is touched.
#include "payment/pay_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::test {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;  // identifier, state

Items read_items(const std::string& document) {
  EXPECT_TRUE(modPub::ParsePayItems(document)) << document;
  Items items;
  for (const modPub::PayItem& item : modPub::sPayItems)
    items.emplace_back(item.bill_id, item.pay_state);
  return items;
}

TEST(ParsePayItems, ReadsIdentifierAndStateOfEachChild) {
  const std::vector<std::pair<std::string, Items>> cases = {
      {"<Info><Bill State='S1'>B1</Bill><Bill State='S2'>B2</Bill></Info>",
       {{"B1", "S1"}, {"B2", "S2"}}},
      // A "|" in either value stays where it was.
      {"<Info><Bill State='S|2'>B|1</Bill><Bill State='|'>|</Bill></Info>",
       {{"B|1", "S|2"}, {"|", "|"}}},
      // The first attribute in document order, whatever its name; any element name.
      {"<Info><Bill Zeta='first' State='second'>B1</Bill><x a=''>B2</x></Info>",
       {{"B1", "first"}, {"B2", ""}}},
      // The text of descendants counts; text that is not blank keeps its spaces.
      {"<Info><Bill s='1'>B<i>-</i>1</Bill><Bill s='2'> B2 </Bill></Info>",
       {{"B-1", "1"}, {" B2 ", "2"}}},
      // A blank or missing text is the empty identifier.
      {"<Info><Bill s='1'/><Bill s='2'>   </Bill></Info>", {{"", "1"}, {"", "2"}}},
      {"<Info><Bill s='&lt;&amp;&apos;&quot;'>&lt;B&amp;1&gt;</Bill></Info>", {{"<B&1>", "<&'\""}}},
      {"<?xml version='1.0' encoding='UTF-8'?>\n<Info>\n  <Bill "
       "s='已付'>\n票据一</Bill>\n</Info>\n",
       {{"\n票据一", "已付"}}},
      // The edges of what XML text may hold.
      {"<Info><Bill s='&#9;&#xD;'>&#x10FFFF;&#xE000;&#xFFFD;\x7F</Bill></Info>",
       {{"\xF4\x8F\xBF\xBF\xEE\x80\x80\xEF\xBF\xBD\x7F", "\t\r"}}},
      {"<Info/>", {}},
      {"<Info>\n  \n</Info>", {}},
  };
  for (const auto& [document, expected] : cases)
    EXPECT_EQ(read_items(document), expected) << document;
}

TEST(ParsePayItems, RefusesWhatItCannotReadAndKeepsNoItemOfAnEarlierCall) {
  const std::vector<std::string> refused = {
      "",
      "not XML",
      "<Info><Bill s='1'>B1</Bill>",
      "<Doc><Bill s='1'>B1</Bill></Doc>",
      "<Doc><Info><Bill s='1'>B1</Bill></Info></Doc>",
      "<Info><Bill s='1'>B1</Bill><Bill>B2</Bill></Info>",
      "<Info><Bill s='1'>B1</Bill>text</Info>",
      "<Info><![CDATA[B1]]></Info>",
      // Identifiers or states that are not XML text, which the reply could not give back.
      "<Info><Bill s='it&q\xF5ot;'>B1</Bill></Info>",
      "<Info><Bill s='1'>B\xFF</Bill></Info>",
      "<Info><Bill s='1'>B\xC0\x80</Bill></Info>",
      "<Info><Bill s='&#1;'>B1</Bill></Info>",
      "<Info><Bill s='\x1F'>B1</Bill></Info>",
      "<Info><Bill s='1'>&#xD800;</Bill></Info>",
      "<Info><Bill s='1'>&#xFFFE;</Bill></Info>",
      "<Info><Bill s='1'>&#x110000;</Bill></Info>",
      "<Info><Bill s='1'>B1</Bill><Bill s='2'>\xE4\xB8</Bill></Info>",
      // Not well-formed, or with a document type. An overflowing reference would wrap to
      // character 0 and cut the identifier to "B1"; an entity would be read as "&b;".
      "<Info><Bill s='1' s='2'>B1</Bill></Info>",
      "<Info><Bill s='1'>&bogus;</Bill></Info>",
      "<Info><Bill s='<'>B1</Bill></Info>",
      "<Info><Bill s='1'>B1]]></Bill></Info>",
      "<Info><Bill s='1'>B1&#4294967296;x</Bill></Info>",
      "<Info><Bill s='1'>B1&#x100000000;x</Bill></Info>",
      "<!DOCTYPE Info><Info><Bill s='1'>B1</Bill></Info>",
      "<!DOCTYPE Info [<!ENTITY b 'B1'>]><Info><Bill s='1'>&b;</Bill></Info>",
  };
  for (const std::string& document : refused) {
    ASSERT_TRUE(modPub::ParsePayItems("<Info><Bill s='1'>B1</Bill></Info>"));
    EXPECT_FALSE(modPub::ParsePayItems(document)) << document;
    EXPECT_TRUE(modPub::sPayItems.empty()) << document;
  }
}

TEST(ParsePayItems, TakesMoreItemsThanASixteenBitCount) {
  constexpr size_t kCount = 40000;
  std::string document = "<Info>";
  for (size_t i = 0; i < kCount; ++i)
    document += "<Bill s='S" + std::to_string(i) + "'>B" + std::to_string(i) + "</Bill>";
  document += "</Info>";
  ASSERT_TRUE(modPub::ParsePayItems(document));
  ASSERT_EQ(modPub::sPayItems.size(), kCount);
  EXPECT_EQ(modPub::sPayItems.back().bill_id, "B39999");
  EXPECT_EQ(modPub::sPayItems.back().pay_state, "S39999");
}

}  // namespace
}  // namespace quorvane::test
