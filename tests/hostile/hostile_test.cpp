// Hostile inputs in every argument of the ten methods, through the loaded component on each
// backend: SQL text, XML that tries to break out of the reply, "|", quotes, NUL bytes, invalid
// UTF-8, documents as large and as deep as the XML layer reads and past that (10 MB, 100,000
// levels, 100,000 attributes), DOCTYPE and entity declarations.
//
// Every case answers the text or the coded failure its row expects, changes exactly the rows it
// names (all four tables are compared before and after), writes back nothing it must not, and
// gives away no secret in any output. Every reply document is checked by xmllint, a parser that
// shares nothing with the component.
#include "support/method_calls.hpp"
#include "support/secret_watch.hpp"
#include "support/test_support.hpp"

#include <quorvane/interface.h>
#include <quorvane/interface.hpp>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace quorvane::test {
namespace {

using namespace std::string_literals;

constexpr const char* kBadArguments = "未能正确读入传入参数!";
constexpr const char* kNotFound = "未找到对应票据";
constexpr const char* kPaid = "已付款";
constexpr const char* kWrongLogin = "用户名或密码错误";
constexpr const char* kNotXmlVoucher = "凭证文档不是有效的 XML";

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Text fit for a failure message: short, with control characters shown as \xNN.
std::string Shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 120)) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (text.size() > 120) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

const std::string kTenMegabytes = Repeat("0123456789abcdef", 10 * 1024 * 1024 / 16);
const std::string kDeepOpen = Repeat("<a>", 100000);
const std::string kDeepClose = Repeat("</a>", 100000);
// Values and nesting a document still loads with: the XML layer refuses texts over 9 MiB and
// elements more than 256 levels deep or with more than 256 attributes.
const std::string kNineMegabytes = Repeat("0123456789abcdef", 9000000 / 16);
const std::string kDeepestOpen = Repeat("<a>", 250);
const std::string kDeepestClose = Repeat("</a>", 250);

// count attributes, each with a blank before it.
std::string Attributes(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += " n" + std::to_string(i) + "='v'";
  return out;
}

// Exponential entities; a reader that expanded them would need gigabytes.
const std::string kBillionLaughs =
    "<!DOCTYPE Info [<!ENTITY lol \"lol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>";

// Texts that try to change what a statement does, to break out of XML, or to split a value.
const std::vector<std::string> kHostileTexts = {
    "' OR '1'='1",
    "x'; DROP TABLE customer; --",
    "\"; UPDATE Ap_CloseBill SET PayState = 'hacked'; --",
    "1) OR (1=1",
    "%",
    "_",
    "</VouchInfo><VouchInfo PayCode='' State='x' Success='True'>",
    "]]><!-- --><x/>",
    "a|b|c",
    "'\"`",
    "-L{a\tb}\t}",
    "苹果' OR ''='",
};

// Bytes besides NUL that no well-formed document carries raw: a document holding them does not
// load.
struct Uncarriable {
  std::string what, bytes;
};
const std::vector<Uncarriable> kUncarriable = {
    {"ill-formed UTF-8", "\xff\xfe\xc0\xaf"}, {"an encoded surrogate", "\xed\xa0\x80"},
    {"an overlong NUL", "\xc0\x80"},          {"a truncated character", "ab\xe8\xb4"},
    {"a control character", "\x1b[31m"},
};

// A long value, and the 64 characters and ellipsis a refusal text repeats of it.
const std::string kSeventyCharacters = Repeat("账", 70);
const std::string kSixtyFourAndEllipsis = Repeat("账", 64) + "\u2026";

// Whether text is well-formed UTF-8, as the C library's converter reads it.
bool IsUtf8(std::string_view text) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no UTF-8 converter");
  std::string in(text);
  char* from = in.data();
  size_t left = in.size();
  bool valid = true;
  while (left > 0 && valid) {
    char buffer[4096];
    char* to = buffer;
    size_t room = sizeof buffer;
    valid = iconv(cd, &from, &left, &to, &room) != static_cast<size_t>(-1) || errno == E2BIG;
  }
  iconv_close(cd);
  return valid;
}

// ---------------------------------------------------------------------------------------------
// The stored rows, and how a case may change them.

// A seeded party: code, name, abbreviation, unique identifier; the other columns stay NULL.
struct Party {
  std::string code, name, abbreviation, guid;
};

// The one customer and the one supplier a length rule leaves out.
const std::string kLongName = Repeat("N", 51);

const std::vector<Party> kCustomers = {
    {"C001", "北京华信科技有限公司", "华信科技", "G-C001"},
    {"C002", "引号'\"&<>公司", "' OR '1'='1", "x' OR 'x'='x"},
    {"C003", "</Name></Records><Records><Name>伪造", "]]><!--", "G-C003"},
    {"C004", "竖线公司", "a|b", "a|b"},
    {"C005", kLongName, "超长", "G-C005"},
    {"C006", "单字母公司", "a", "a"},
};
const std::vector<Party> kVendors = {
    {"V001", "天津滨海钢材有限公司", "滨海钢材", "G-V001"},
    {"V002", "供应商'; DROP TABLE vendor; --", "'; DELETE FROM vendor; --", "\"; --"},
    {"V003", "单字母供应商", "a", "a"},
};
// A supplier whose mobile number is too long.
const Party kLongHandsetVendor = {"V004", "手机超长供应商", "手机超长", "G-V004"};

struct Bill {
  std::string voucher;
  std::optional<std::string> unique_id, unique_id_all;
};
const std::vector<Bill> kBills = {
    {"B-1", "B1", "ALL-1"},
    {"B-2", "B2", "B1"},
    {"B-3", "'; DELETE FROM Ap_CloseBill; --", std::nullopt},
    {"B-4", "a|b", std::nullopt},
    {"B-5", "a", std::nullopt},
    {"B-6", "PAY-EXIST", std::nullopt},
    {"B-7", "", ""},
    {"B-8", std::nullopt, std::nullopt},
    {"B-9", "&b;", std::nullopt},
};

using Row = std::vector<std::optional<std::string>>;

struct Table {
  std::vector<std::string> columns;
  std::vector<Row> rows;  // sorted: the database promises no order
  bool operator==(const Table&) const = default;
  size_t column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (strcasecmp(columns[i].c_str(), name.c_str()) == 0) return i;
    throw std::runtime_error("no column " + name);
  }
};

struct Tables {
  Table customer, vendor, accinformation, bills;
  bool operator==(const Tables&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Table& table) {
  for (const Row& row : table.rows) {
    out << "\n   ";
    for (const auto& value : row) out << " " << (value ? "'" + Shown(*value) + "'" : "NULL");
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Tables& t) {
  return out << "\n  customer:" << t.customer << "\n  vendor:" << t.vendor
             << "\n  Accinformation:" << t.accinformation << "\n  Ap_CloseBill:" << t.bills;
}

// What a case may change: the pay state of the bills an identifier names, or one new bill.
struct Change {
  std::vector<std::pair<std::string, std::string>> pay_states{};  // identifier, state
  std::optional<std::string> new_bill{};                          // its UniqueID
  std::string new_bill_digest{};                                  // its cDigest
};

Tables Expected(Tables tables, const Change& change) {
  Table& bills = tables.bills;
  const size_t id = bills.column("UniqueID"), all = bills.column("UniqueIDALL"),
               state = bills.column("PayState");
  for (const auto& [identifier, value] : change.pay_states)
    for (Row& row : bills.rows)
      if (row[id] == identifier || row[all] == identifier) row[state] = value;
  std::sort(bills.rows.begin(), bills.rows.end());
  return tables;
}

// ---------------------------------------------------------------------------------------------
// What a case expects.

struct Read {
  std::string state, success, bill;
  bool operator==(const Read&) const = default;
};

struct Expect {
  enum class Kind {
    Answer,     // exactly this text
    OneOf,      // one of these texts
    Pattern,    // text matching this regular expression
    Failure,    // a quorvane::Error with this code
    Records,    // a party reply holding exactly these parties
    VouchInfos  // a pay-state reply holding exactly these items
  };
  Kind kind;
  std::string text{};
  int32_t code = 0;
  std::vector<std::string> texts{};  // for OneOf
  std::vector<std::string> codes{};  // of the parties, for Records
  std::vector<Read> items{};
  bool reported = false;  // a problem report comes before the answer

  static Expect Answer(std::string t) { return {Kind::Answer, std::move(t)}; }
  static Expect AnyOf(std::vector<std::string> texts) {
    Expect e{Kind::OneOf};
    e.texts = std::move(texts);
    return e;
  }
  static Expect Pattern(std::string re) { return {Kind::Pattern, std::move(re)}; }
  static Expect Failure(int32_t c) { return {Kind::Failure, "", c}; }
  static Expect Parties(std::vector<std::string> c, bool reported = false) {
    Expect e{Kind::Records};
    e.codes = std::move(c);
    e.reported = reported;
    return e;
  }
  static Expect Items(std::vector<Read> i) {
    Expect e{Kind::VouchInfos};
    e.items = std::move(i);
    return e;
  }
};

struct Case {
  std::string name;
  Method method;
  std::string login;
  std::string text;  // Abbreviation, GUID, VouchPayStateXML or the voucher document
  bool flag = true;
  Expect expect;
  Change change{};
};

// ---------------------------------------------------------------------------------------------
// Documents.

std::string LoginXml(const std::map<std::string, std::optional<std::string>>& overrides = {}) {
  return TestHost::login_xml(overrides);
}

// A login document that logs in, with raw XML added inside LoginInfo, in place of the element
// left out when one is named.
std::string LoginWith(const std::string& inner_xml, const char* left_out = nullptr) {
  std::string xml = left_out ? LoginXml({{left_out, std::nullopt}}) : LoginXml();
  return xml.insert(xml.find("</LoginInfo>"), inner_xml);
}

// Escapes an attribute value so that a reader gives back its tabs and line ends too.
std::string AttributeValue(const std::string& value) {
  std::string out;
  for (char c : xml_escape(value)) {
    if (c == '\t')
      out += "&#9;";
    else if (c == '\n')
      out += "&#10;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

std::string PayDocument(const std::string& bill_id, const std::string& state = kPaid) {
  return "<Info><Bill State='" + AttributeValue(state) + "'>" + xml_escape(bill_id) +
         "</Bill></Info>";
}

// A voucher the stand-in facade stores, with raw XML for its digest.
std::string Voucher(const std::string& party, const std::string& unique_id,
                    const std::string& digest_xml = "", const std::string& prolog = "") {
  return prolog + "<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>" +
         xml_escape(party) + "</PartyCode><Amount>10.00</Amount><Digest>" + digest_xml +
         "</Digest><UniqueID>" + xml_escape(unique_id) + "</UniqueID></Voucher>";
}

// The party of the side each generation method reaches with its flag true.
std::string PartyOf(Method m) {
  return m == Method::GeneratePayMentOrder ? "V001" : "C001";
}

// An external entity naming a file: its text must never appear anywhere.
struct ExternalEntity {
  TempDir dir;
  std::string marker = "XXE-MARKER-" + std::to_string(std::random_device()());
  std::string path = (dir / "secret.txt").string();
  ExternalEntity() { std::ofstream(path) << marker; }
  std::string doctype(const char* root) const {
    return std::string("<!DOCTYPE ") + root + " [<!ENTITY xxe SYSTEM \"file://" + path + "\">]>";
  }
};

// Whether xmllint, a parser that shares nothing with the component, reads text as one document.
std::optional<std::string> XmllintRefuses(const std::string& document) {
  TempDir dir;
  const fs::path in = dir / "reply.xml", err = dir / "errors";
  std::ofstream(in, std::ios::binary) << document;
  const std::string command =
      "xmllint --noout --nonet --huge '" + in.string() + "' 2> '" + err.string() + "'";
  if (std::system(command.c_str()) == 0) return std::nullopt;
  std::ifstream errors(err);
  return std::string(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------

class Hostile : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    db::Connection account = account_.connect();
    for (const Party& p : kCustomers) AddParty(account, "customer", "Cus", p, std::nullopt);
    for (const Party& p : kVendors) AddParty(account, "vendor", "Ven", p, std::nullopt);
    AddParty(account, "vendor", "Ven", kLongHandsetVendor, "139123456789");
    for (const Bill& b : kBills)
      account.execute(
          "INSERT INTO Ap_CloseBill (cVouchID, UniqueID, UniqueIDALL, PayState) VALUES (?, " +
              std::string(b.unique_id ? "?" : "NULL") + ", " + (b.unique_id_all ? "?" : "NULL") +
              ", '未付款')",
          Params(b));
    qv_set_problem_presenter(&Record, &reports_);
  }
  void TearDown() override { qv_set_problem_presenter(nullptr, nullptr); }

  static std::vector<std::string> Params(const Bill& b) {
    std::vector<std::string> out = {b.voucher};
    if (b.unique_id) out.push_back(*b.unique_id);
    if (b.unique_id_all) out.push_back(*b.unique_id_all);
    return out;
  }

  static void AddParty(db::Connection& account, const std::string& table, const std::string& p,
                       const Party& party, const std::optional<std::string>& handset) {
    std::vector<std::string> values = {party.code, party.name, party.abbreviation, party.guid,
                                       handset.value_or("13900000000")};
    account.execute("INSERT INTO " + table + " (c" + p + "Code, c" + p + "Name, c" + p +
                        "AbbName, UniqueID, c" + p + "Hand) VALUES (?, ?, ?, ?, ?)",
                    values);
  }

  static void Record(const char* text, size_t size, void* reports) {
    static_cast<std::vector<std::string>*>(reports)->emplace_back(text, size);
  }

  Table Snapshot(const std::string& table) {
    Table out;
    auto rows = snapshot_.query("SELECT * FROM " + table);
    for (size_t i = 0; i < rows.column_count(); ++i) out.columns.push_back(rows.column_name(i));
    for (; !rows.at_end(); rows.move_next()) {
      Row& row = out.rows.emplace_back();
      for (size_t i = 0; i < rows.column_count(); ++i) row.push_back(rows.value(i));
    }
    std::sort(out.rows.begin(), out.rows.end());
    return out;
  }

  Tables Snapshot() {
    return {Snapshot("customer"), Snapshot("vendor"), Snapshot("Accinformation"),
            Snapshot("Ap_CloseBill")};
  }

  // The one report each export of all parties gives: the over-long row of its kind.
  static std::string ReportFor(Method m) {
    if (m == Method::GetSuppliers)
      return "供应商(" + kLongHandsetVendor.name + ")的手机位数超长，无法导入。\r\r";
    return "客户(" + kLongName + ")的名称超长，无法导入。\r\r";
  }

  // The benign call of each method and what it answers: the answer hostile values elsewhere in a
  // document that still logs in must leave unchanged.
  static Case Benign(Method m) {
    Case c{std::string("benign ") + MethodName(m), m, LoginXml(), "", true, Expect::Answer("")};
    switch (m) {
      case Method::GetCustomers:
        c.expect = Expect::Parties({"C001", "C002", "C003", "C004", "C006"}, true);
        break;
      case Method::GetSuppliers:
        c.expect = Expect::Parties({"V001", "V002", "V003"}, true);
        break;
      case Method::GetCustomer:
        c.text = "华信科技";
        c.expect = Expect::Parties({"C001"});
        break;
      case Method::GetSupplier:
        c.text = "滨海钢材";
        c.expect = Expect::Parties({"V001"});
        break;
      case Method::GetCustomerByGUID:
        c.text = "G-C001";
        c.expect = Expect::Parties({"C001"});
        break;
      case Method::GetSupplierByGUID:
        c.text = "G-V001";
        c.expect = Expect::Parties({"V001"});
        break;
      case Method::SetVouchPayState:
        c.text = PayDocument("B1");
        c.expect = Expect::Items({{kPaid, "True", "B1"}});
        c.change.pay_states = {{"B1", kPaid}};
        break;
      case Method::GeneratePayMentOrder:
      case Method::GenerateReceiptVoucher:
        // The whole path (facade, wait notice, subsystem login) up to the facade's own refusal.
        c.text = Voucher(PartyOf(m), "PAY-EXIST");
        c.expect = Expect::Answer("标识 PAY-EXIST 已存在");
        break;
      case Method::LogOff:
        c.expect = Expect::Answer("True");
        break;
    }
    return c;
  }

  // The benign call of a method with another login document.
  static Case BenignWithLogin(Method m, const std::string& name, const std::string& login) {
    Case c = Benign(m);
    c.name = name + " / " + MethodName(m);
    c.login = login;
    return c;
  }

  // The call of a method with another login document that the login refuses or cannot read.
  static Case WithLogin(Method m, const std::string& name, const std::string& login,
                        Expect expect) {
    Case c = BenignWithLogin(m, name, login);
    c.expect = std::move(expect);
    c.change = {};
    return c;
  }

  // The call's outcome, and its arguments as the method left them.
  struct Result : Outcome {
    Arguments after;
  };

  Result Call(const Case& c) {
    Result r;
    r.after = {c.login, c.text, c.flag};
    static_cast<Outcome&>(r) =
        Attempt([&] { return CallThroughTable(component_, c.method, r.after); });
    return r;
  }

  void CheckParties(const Expect& expect, const std::string& reply) {
    if (expect.codes.empty()) {
      EXPECT_EQ(reply, "") << "no party matches";
      return;
    }
    if (auto refused = XmllintRefuses(reply)) {
      ADD_FAILURE() << "xmllint refuses the reply: " << *refused;
      return;
    }
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(reply.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
    std::vector<std::string> codes;
    for (pugi::xml_node record : doc.child("Doc").child("ReturnValue").children()) {
      EXPECT_STREQ(record.name(), "Records");
      const std::string code = record.child("Code").text().get();
      codes.push_back(code);
      std::vector<Party> all = kCustomers;
      all.insert(all.end(), kVendors.begin(), kVendors.end());
      auto party =
          std::find_if(all.begin(), all.end(), [&](const Party& p) { return p.code == code; });
      if (party == all.end()) {
        ADD_FAILURE() << "a party that was never stored: " << Shown(code);
        continue;
      }
      EXPECT_EQ(record.child("Name").text().get(), party->name);
      EXPECT_EQ(record.child("Abbreviation").text().get(), party->abbreviation);
      EXPECT_EQ(record.child("GUID").text().get(), party->guid);
      EXPECT_EQ(std::distance(record.begin(), record.end()), 11);
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, expect.codes);
  }

  void CheckItems(const Expect& expect, const std::string& reply) {
    if (auto refused = XmllintRefuses(reply)) {
      ADD_FAILURE() << "xmllint refuses the reply: " << *refused;
      return;
    }
    pugi::xml_document doc;
    ASSERT_TRUE(
        doc.load_buffer(reply.data(), reply.size(), pugi::parse_default | pugi::parse_ws_pcdata));
    std::vector<Read> items;
    size_t top = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) ++top;
    EXPECT_EQ(top, 1u) << "one document element";
    for (pugi::xml_node v : doc.child("Doc").child("ReturnValue").children()) {
      EXPECT_STREQ(v.name(), "VouchInfo");
      EXPECT_EQ(std::distance(v.attributes_begin(), v.attributes_end()), 3);
      EXPECT_STREQ(v.attribute("PayCode").value(), "");
      items.push_back(
          {v.attribute("State").value(), v.attribute("Success").value(), v.text().get()});
    }
    EXPECT_EQ(items.size(), expect.items.size());
    for (size_t i = 0; i < std::min(items.size(), expect.items.size()); ++i) {
      EXPECT_EQ(Shown(items[i].state), Shown(expect.items[i].state)) << "item " << i;
      EXPECT_EQ(items[i].success, expect.items[i].success) << "item " << i;
      EXPECT_EQ(items[i].bill.size(), expect.items[i].bill.size()) << "item " << i;
      EXPECT_TRUE(items[i].bill == expect.items[i].bill)
          << "item " << i << ": " << Shown(items[i].bill);
    }
  }

  void CheckAnswer(const Case& c, const Result& o) {
    const Expect& e = c.expect;
    if (e.kind == Expect::Kind::Failure) {
      ASSERT_TRUE(o.failure) << "expected a failure with code " << e.code << ", got the answer "
                             << Shown(o.answer.value_or(""));
      EXPECT_EQ(o.failure->code(), e.code) << o.failure->what();
      EXPECT_FALSE(o.failure->source().empty());
      EXPECT_FALSE(o.failure->description().empty());
      ExpectNoSecret(*o.failure, "the failure");
      return;
    }
    ASSERT_FALSE(o.failure) << "unexpected failure " << o.failure->code() << " "
                            << o.failure->what();
    const std::string& answer = *o.answer;
    ExpectNoSecret(answer, "the answer");
    EXPECT_TRUE(IsUtf8(answer)) << "the answer is not UTF-8: " << Shown(answer);
    switch (e.kind) {
      case Expect::Kind::Answer:
        EXPECT_TRUE(answer == e.text)
            << "answer:   " << Shown(answer) << "\nexpected: " << Shown(e.text);
        break;
      case Expect::Kind::OneOf:
        EXPECT_NE(std::find(e.texts.begin(), e.texts.end(), answer), e.texts.end())
            << Shown(answer);
        break;
      case Expect::Kind::Pattern:
        EXPECT_TRUE(std::regex_match(answer, std::regex(e.text))) << Shown(answer);
        break;
      case Expect::Kind::Records:
        CheckParties(e, answer);
        break;
      case Expect::Kind::VouchInfos:
        CheckItems(e, answer);
        break;
      case Expect::Kind::Failure:
        break;
    }
  }

  // The facade writes the code it answers into the document it was given, and what it writes
  // back is one well-formed document.
  static void CheckVoucherCode(const Result& o) {
    if (auto refused = XmllintRefuses(o.after.text))
      ADD_FAILURE() << "xmllint refuses the document written back: " << *refused;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(o.after.text.data(), o.after.text.size())) << Shown(o.after.text);
    pugi::xpath_node_set codes = doc.select_nodes("/Voucher/VoucherCode");
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes.first().node().text().get(), o.answer.value_or(""));
  }

  void Run(const std::vector<Case>& cases) {
    OutputWatch output;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " (" + MethodName(c.method) + ")");
      const Tables before = Snapshot();
      const size_t reports_before = reports_.size();
      const Result o = Call(c);
      CheckAnswer(c, o);

      EXPECT_TRUE(o.after.login == c.login) << "LoginXML is never written to";
      if (IsGeneration(c.method)) {
        ExpectNoSecret(o.after.text, "the voucher document written back");
        EXPECT_EQ(o.after.flag, c.flag) << "the flag is only read";
      } else {
        EXPECT_TRUE(o.after.text == c.text) << "the second argument is never written to";
      }
      EXPECT_EQ(o.answer.value_or("").find(entity_.marker), std::string::npos)
          << "an external entity was read";
      EXPECT_EQ(o.after.text.find(entity_.marker), std::string::npos)
          << "an external entity was read";

      const std::vector<std::string> reports(reports_.begin() + reports_before, reports_.end());
      if (c.expect.reported && !o.failure)
        EXPECT_EQ(reports, std::vector<std::string>{ReportFor(c.method)});
      else
        EXPECT_TRUE(reports.empty()) << Shown(reports.empty() ? "" : reports[0]);
      for (const std::string& report : reports) ExpectNoSecret(report, "a problem report");

      const Tables after = Snapshot();
      if (c.change.new_bill) {
        Tables without = after;
        const size_t id = without.bills.column("UniqueID");
        std::erase_if(without.bills.rows, [&](const Row& r) { return r[id] == c.change.new_bill; });
        EXPECT_EQ(after.bills.rows.size() - without.bills.rows.size(), 1u)
            << "one new bill " << Shown(*c.change.new_bill);
        EXPECT_EQ(without, before) << "only the new bill is added";
        for (const Row& row : after.bills.rows) {
          if (row[id] != c.change.new_bill) continue;
          EXPECT_EQ(Shown(row[after.bills.column("cDigest")].value_or("<NULL>")),
                    Shown(c.change.new_bill_digest));
        }
        CheckVoucherCode(o);
      } else {
        EXPECT_EQ(after, Expected(before, c.change)) << "only the rows the case names change";
      }
      for (const Row& row : after.bills.rows)
        for (const auto& value : row)
          EXPECT_EQ(value.value_or("").find(entity_.marker), std::string::npos);
    }
    ExpectNoSecret(output.finish(), "the process's output");
  }

  TestRegistry registry_{{"libquorvane.so", "libquorvane-hostlogin.so",
                          "libquorvane-facade-purchase.so", "libquorvane-facade-sales.so"}};
  AccountDatabase account_{GetParam()};
  TestHost host_{account_};
  ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
  db::Connection snapshot_ = account_.connect();
  InterfaceClient component_;
  std::vector<std::string> reports_;
  ExternalEntity entity_;
};

TEST_P(Hostile, BenignCallsAnswerAsExpected) {
  std::vector<Case> cases;
  for (Method m : kMethods) cases.push_back(Benign(m));
  Run(cases);
}

// Each element of the login document, in every method.
TEST_P(Hostile, LoginValues) {
  std::vector<Case> cases;
  for (Method m : kMethods) {
    for (const std::string& v : kHostileTexts) {
      cases.push_back(WithLogin(m, "AccountCode " + v, LoginXml({{"AccountCode", v}}),
                                Expect::Answer("账套 " + v + " 不存在")));
      cases.push_back(WithLogin(m, "Server " + v, LoginXml({{"Server", v}}),
                                Expect::Answer("服务器 " + v + " 不存在")));
      cases.push_back(
          WithLogin(m, "UserID " + v, LoginXml({{"UserID", v}}), Expect::Answer(kWrongLogin)));
      cases.push_back(
          WithLogin(m, "Password " + v, LoginXml({{"Password", v}}), Expect::Answer(kWrongLogin)));
      cases.push_back(
          WithLogin(m, "Year " + v, LoginXml({{"Year", v}}), Expect::Failure(QV_E_TYPE_MISMATCH)));
      cases.push_back(WithLogin(m, "LoginDate " + v, LoginXml({{"LoginDate", v}}),
                                Expect::Failure(QV_E_TYPE_MISMATCH)));
      // The sub-system identifier reaches the login component only, which ignores it.
      cases.push_back(BenignWithLogin(m, "pSubId " + v, LoginXml({{"pSubId", v}})));
    }
    // A NUL byte, like any other byte no document may carry, makes the text no document.
    cases.push_back(WithLogin(m, "a NUL byte in a value", LoginXml({{"UserID", "tes\0ter"s}}),
                              Expect::Answer(kBadArguments)));
    for (const Uncarriable& u : kUncarriable)
      for (const char* element : {"AccountCode", "Server", "Password"})
        cases.push_back(WithLogin(m, std::string(element) + " with " + u.what,
                                  LoginXml({{element, u.bytes}}), Expect::Answer(kBadArguments)));
    // A refusal repeats at most 64 characters of a value, cut between characters.
    cases.push_back(WithLogin(m, "AccountCode of 70 characters",
                              LoginXml({{"AccountCode", kSeventyCharacters}}),
                              Expect::Answer("账套 " + kSixtyFourAndEllipsis + " 不存在")));
    cases.push_back(WithLogin(m, "Server of 70 characters",
                              LoginXml({{"Server", kSeventyCharacters}}),
                              Expect::Answer("服务器 " + kSixtyFourAndEllipsis + " 不存在")));
    cases.push_back(
        WithLogin(m, "a 9 MB server", LoginXml({{"Server", kNineMegabytes}}),
                  Expect::Answer("服务器 " + kNineMegabytes.substr(0, 64) + "\u2026 不存在")));
    cases.push_back(WithLogin(m, "a 10 MB server", LoginXml({{"Server", kTenMegabytes}}),
                              Expect::Answer(kBadArguments)));
    cases.push_back(WithLogin(m, "Year out of range", LoginXml({{"Year", "99999999999999999999"}}),
                              Expect::Failure(QV_E_OVERFLOW)));
  }
  Run(cases);
}

// Whole login documents that are no document, that declare entities, or that are very large or
// deep.
TEST_P(Hostile, LoginDocuments) {
  const std::string good = LoginXml();
  std::vector<Case> cases;
  for (Method m : kMethods) {
    for (const auto& [what, text] : std::vector<std::pair<std::string, std::string>>{
             {"the empty text", ""},
             {"plain text", "LoginXML"},
             {"two documents", good + good},
             {"a NUL byte and more after the document", good + "\0<Info/>"s},
             {"a NUL byte inside", std::string(good).insert(good.find("</Info>"), "\0"s)},
             {"an unclosed deep document", LoginWith(kDeepOpen)},
             // No document type loads, nor a reference to an entity that is not defined.
             {"billion laughs in the password",
              kBillionLaughs + LoginWith("<Password>&lol9;</Password>", "Password")},
             {"an external entity as the server",
              entity_.doctype("Info") + LoginWith("<Server>&xxe;</Server>", "Server")},
             {"an external entity declared, not used", entity_.doctype("Info") + good},
             {"a document type alone", "<!DOCTYPE Info>" + good},
             {"an undefined entity as the password",
              LoginWith("<Password>&bogus;</Password>", "Password")},
             // The reference would wrap to character 0 and cut the password to the right one.
             {"the password and an overflowing reference",
              LoginWith("<Password>"s + TestHost::kPassword + "&#4294967296;x</Password>",
                        "Password")},
             {"the password and an overflowing hexadecimal reference",
              LoginWith("<Password>"s + TestHost::kPassword + "&#x100000000;x</Password>",
                        "Password")},
             {"a duplicate attribute", LoginWith("<Pad a='1' a='2'/>")},
             {"< in an attribute value", LoginWith("<Pad a='<'/>")},
             {"]]> in text", LoginWith("<Pad>]]></Pad>")},
             {"a reference to a control character", LoginWith("<Pad>&#1;</Pad>")},
             // Past the XML layer's limits.
             {"10 MB beside the login values", LoginWith("<Pad>" + kTenMegabytes + "</Pad>")},
             {"100,000 levels beside the login values",
              LoginWith("<Pad>" + kDeepOpen + kDeepClose + "</Pad>")},
             {"100,000 levels around the document", kDeepOpen + good + kDeepClose},
             {"257 attributes beside the login values", LoginWith("<Pad" + Attributes(257) + "/>")},
             {"100,000 attributes beside the login values",
              LoginWith("<Pad" + Attributes(100000) + "/>")},
         })
      cases.push_back(WithLogin(m, what, text, Expect::Answer(kBadArguments)));
    cases.push_back(BenignWithLogin(m, "9 MB beside the login values",
                                    LoginWith("<Pad>" + kNineMegabytes + "</Pad>")));
    cases.push_back(WithLogin(m, "a 9 MB password", LoginXml({{"Password", kNineMegabytes}}),
                              Expect::Answer(kWrongLogin)));
    cases.push_back(BenignWithLogin(m, "250 levels beside the login values",
                                    LoginWith("<Pad>" + kDeepestOpen + kDeepestClose + "</Pad>")));
    cases.push_back(BenignWithLogin(m, "256 attributes beside the login values",
                                    LoginWith("<Pad" + Attributes(256) + "/>")));
    cases.push_back(WithLogin(m, "250 levels around the document",
                              kDeepestOpen + good + kDeepestClose,
                              Expect::Answer("服务器 UNKNOW 不存在")));
    cases.push_back(BenignWithLogin(
        m, "the password in CDATA",
        LoginWith("<Password><![CDATA[" + std::string(TestHost::kPassword) + "]]></Password>",
                  "Password")));
  }
  Run(cases);
}

// The abbreviation and the unique identifier go into a statement as parameters, never as SQL.
TEST_P(Hostile, LookupArguments) {
  const bool postgres = GetParam() == Backend::PostgreSQL;
  struct Lookup {
    Method method;
    bool by_guid;
    const std::vector<Party>& parties;
  };
  const std::vector<Lookup> lookups = {{Method::GetCustomer, false, kCustomers},
                                       {Method::GetSupplier, false, kVendors},
                                       {Method::GetCustomerByGUID, true, kCustomers},
                                       {Method::GetSupplierByGUID, true, kVendors}};
  std::vector<Case> cases;
  for (const Lookup& l : lookups) {
    auto lookup = [&](const std::string& name, const std::string& text, Expect expect) {
      cases.push_back({name, l.method, LoginXml(), text, true, std::move(expect)});
    };
    for (const std::string& v : kHostileTexts) {
      std::vector<std::string> codes;
      for (const Party& p : l.parties)
        if ((l.by_guid ? p.guid : p.abbreviation) == v && p.name != kLongName)
          codes.push_back(p.code);
      lookup(v, v, Expect::Parties(codes));
    }
    for (const Party& p : l.parties)
      if (p.name != kLongName)
        lookup("stored " + p.code, l.by_guid ? p.guid : p.abbreviation, Expect::Parties({p.code}));
    // A party stored as "a" must not be found by a text that merely starts with it.
    lookup("a NUL byte after a stored value", "a\0b"s, Expect::Failure(QV_E_DATABASE));
    lookup("ill-formed UTF-8", "\xff\xfe",
           postgres ? Expect::Failure(QV_E_DATABASE) : Expect::Parties({}));
    lookup("10 MB", kTenMegabytes, Expect::Parties({}));
    lookup("the sentinel with a blank", "qwz!(*) ", Expect::Parties({}));
    lookup("the sentinel in capitals", "QWZ!(*)", Expect::Parties({}));
  }
  Run(cases);
}

// The pay-state document: its identifiers and states go into the update as parameters and come
// back in the reply as values.
TEST_P(Hostile, PayStateDocuments) {
  std::vector<Case> cases;
  auto pay = [&](const std::string& name, const std::string& document, Expect expect,
                 Change change = {}) {
    cases.push_back(
        {name, Method::SetVouchPayState, LoginXml(), document, true, std::move(expect), change});
  };
  for (const std::string& v : kHostileTexts) {
    pay("identifier " + v, PayDocument(v), Expect::Items({{kPaid, kNotFound, v}}));
    pay("state " + v, PayDocument("B1", v), Expect::Items({{v, "True", "B1"}}), {{{"B1", v}}});
  }
  for (const Bill& b : kBills)
    if (b.unique_id && !b.unique_id->empty())
      pay("stored " + b.voucher, PayDocument(*b.unique_id, "p|q'\""),
          Expect::Items({{"p|q'\"", "True", *b.unique_id}}), {{{*b.unique_id, "p|q'\""}}});
  pay("an empty identifier", PayDocument(""), Expect::Items({{kPaid, kNotFound, ""}}));
  pay("a blank identifier", PayDocument("   "), Expect::Items({{kPaid, kNotFound, ""}}));
  pay("a 9 MB identifier", PayDocument(kNineMegabytes),
      Expect::Items({{kPaid, kNotFound, kNineMegabytes}}));
  pay("a 9 MB state", PayDocument("B1", kNineMegabytes),
      Expect::Items({{kNineMegabytes, "True", "B1"}}), {{{"B1", kNineMegabytes}}});
  pay("a character reference to a carriage return", "<Info><Bill State='a&#13;b'>B1</Bill></Info>",
      Expect::Items({{"a\rb", "True", "B1"}}), {{{"B1", "a\rb"}}});

  for (const auto& [what, document] : std::vector<std::pair<std::string, std::string>>{
           {"the empty text", ""},
           {"plain text", "Info"},
           {"another root", "<Other><Bill State='s'>B1</Bill></Other>"},
           {"text in Info", "<Info>B1</Info>"},
           {"an item without an attribute", "<Info><Bill>B1</Bill></Info>"},
           {"two documents", PayDocument("B1") + PayDocument("B2")},
           {"a NUL byte and an item after the document",
            PayDocument("B1") + "\0"s + PayDocument("B2")},
           {"a NUL byte in an identifier", PayDocument("B1\0B2"s)},
           {"ill-formed UTF-8 in an identifier", PayDocument("B1\xff")},
           {"a control character in a state", PayDocument("B1", "\x01")},
           {"a character reference to a control character",
            "<Info><Bill State='&#1;'>B1</Bill></Info>"},
           {"100,000 levels around Info", kDeepOpen + PayDocument("B1") + kDeepClose},
           {"billion laughs in an identifier",
            kBillionLaughs + "<Info><Bill State='s'>&lol9;</Bill></Info>"},
           {"an external entity as an identifier",
            entity_.doctype("Info") + "<Info><Bill State='s'>&xxe;</Bill></Info>"},
           // Read with the reference left as it is, it would name the bill "&b;".
           {"an internal entity as an identifier",
            "<!DOCTYPE Info [<!ENTITY b 'B1'>]><Info><Bill State='s'>&b;</Bill></Info>"},
           {"an undefined entity as an identifier", "<Info><Bill State='s'>&b;</Bill></Info>"},
           // The reference would wrap to character 0 and cut the identifier to "B1".
           {"an identifier with an overflowing reference",
            "<Info><Bill State='s'>B1&#4294967296;x</Bill></Info>"},
           {"an identifier with an overflowing hexadecimal reference",
            "<Info><Bill State='s'>B1&#x100000000;x</Bill></Info>"},
           {"a duplicate attribute", "<Info><Bill State='s' State='t'>B1</Bill></Info>"},
           {"< in a state", "<Info><Bill State='<'>B1</Bill></Info>"},
           {"]]> in an identifier", "<Info><Bill State='s'>B1]]></Bill></Info>"},
           // Past the XML layer's limits.
           {"a 10 MB identifier", PayDocument(kTenMegabytes)},
           {"an identifier 100,000 levels down",
            "<Info><Bill State='s'>" + kDeepOpen + "B1" + kDeepClose + "</Bill></Info>"},
           {"an item with 257 attributes",
            "<Info><Bill State='s'" + Attributes(256) + ">B1</Bill></Info>"},
       })
    pay(what, document, Expect::Answer(kBadArguments));

  pay("no item", "<Info/>", Expect::Answer("<Doc><ReturnValue></ReturnValue></Doc>"));
  // An identifier is the text of the item and all that it holds.
  pay("an identifier 250 levels down",
      "<Info><Bill State='s'>" + kDeepestOpen + "B1" + kDeepestClose + "</Bill></Info>",
      Expect::Items({{"s", "True", "B1"}}), {{{"B1", "s"}}});
  Run(cases);
}

// Voucher documents go to the facade untouched; what the facade stores is what it was given.
TEST_P(Hostile, VoucherDocuments) {
  std::vector<Case> cases, large;
  int n = 0;
  for (Method m : {Method::GeneratePayMentOrder, Method::GenerateReceiptVoucher}) {
    const std::string party = PartyOf(m);
    const std::string code =
        m == Method::GeneratePayMentOrder ? "CGFK202606-\\d{4}" : "XSFK202606-\\d{4}";
    auto voucher = [&](const std::string& name, const std::string& document, Expect expect) {
      cases.push_back({name, m, LoginXml(), document, true, std::move(expect)});
    };
    // A voucher the facade stores, and the digest it must store.
    auto stored = [&](std::vector<Case>& to, const std::string& name, const std::string& digest_xml,
                      const std::string& digest, const std::string& prolog = "") {
      const std::string id = "PAY-H-" + std::to_string(++n);
      to.push_back({name,
                    m,
                    LoginXml(),
                    Voucher(party, id, digest_xml, prolog),
                    true,
                    Expect::Pattern(code),
                    {{}, id, digest}});
    };
    for (const std::string& v : kHostileTexts) {
      const std::string id = v + std::to_string(++n);
      cases.push_back({"identifier " + v,
                       m,
                       LoginXml(),
                       Voucher(party, id),
                       true,
                       Expect::Pattern(code),
                       {{}, id, ""}});
      stored(cases, "digest " + v, xml_escape(v), v);
    }
    const std::string party_word = m == Method::GeneratePayMentOrder ? "供应商 " : "客户 ";
    voucher("a party code with SQL text", Voucher(party + "' OR '1'='1", "PAY-X"),
            Expect::Answer(party_word + party + "' OR '1'='1 不存在"));
    voucher("a party code of 70 characters", Voucher(kSeventyCharacters, "PAY-L"),
            Expect::Answer(party_word + kSixtyFourAndEllipsis + " 不存在"));
    voucher("a 9 MB party code", Voucher(kNineMegabytes, "PAY-M"),
            Expect::Answer(party_word + kNineMegabytes.substr(0, 64) + "\u2026 不存在"));
    stored(cases, "XML that tries to set the voucher code",
           xml_escape("</Digest><VoucherCode>伪造"), "</Digest><VoucherCode>伪造");
    stored(cases, "250 levels in the digest", kDeepestOpen + "深" + kDeepestClose, "深");
    // Last, because every snapshot after it reads the stored 9 MB again.
    stored(large, "a 9 MB digest", kNineMegabytes, kNineMegabytes);
    for (const auto& [what, document] : std::vector<std::pair<std::string, std::string>>{
             {"the empty text", ""},
             {"plain text", "Voucher"},
             {"a NUL byte and more after the document", Voucher(party, "PAY-N") + "\0<x/>"s},
             {"billion laughs in the digest", Voucher(party, "PAY-L", "&lol9;", kBillionLaughs)},
             {"an external entity in the digest",
              Voucher(party, "PAY-E", "&xxe;", entity_.doctype("Voucher"))},
             {"an undefined entity in the digest", Voucher(party, "PAY-B", "&bogus;")},
             // Stored as it was read, neither would be XML text again.
             {"a character reference to a control character", Voucher(party, "PAY-C", "&#1;")},
             {"ill-formed UTF-8 in the digest", Voucher(party, "PAY-U", "\xff")},
             {"an overflowing reference in the digest", Voucher(party, "PAY-O", "a&#4294967296;")},
             {"a duplicate attribute", Voucher(party, "PAY-D", "<x a='1' a='2'/>")},
             // Past the XML layer's limits.
             {"a 10 MB party code", Voucher(kTenMegabytes, "PAY-M")},
             {"100,000 levels in the digest",
              Voucher(party, "PAY-P", kDeepOpen + "深" + kDeepClose)},
         })
      voucher(what, document, Expect::Answer(kNotXmlVoucher));
  }
  cases.insert(cases.end(), large.begin(), large.end());
  Run(cases);
}

INSTANTIATE_TEST_SUITE_P(Backends, Hostile, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace quorvane::test
