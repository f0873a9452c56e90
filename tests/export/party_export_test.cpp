// The six export methods through the loaded component, against the stand-in host's customer and
// vendor tables on each backend. Every reply is read back by xmllint and compared with the rows
// stored; problem reports come through the host's presenter instead of a window.
#include "xmllint_reader.hpp"

#include "support/test_support.hpp"

#include <quorvane/interface.h>
#include <quorvane/client.hpp>
#include <quorvane/interface.hpp>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane::test {
namespace {

// Picks the table, the column prefix and the trio of methods a test runs against; PartyExport
// takes it as its second parameter.
enum class Kind { Customer, Supplier };

// Each tail starts with the closing parenthesis because Report writes the label, "(" and the
// identifying text before it, as in 客户(华信)的名称超长，无法导入。
constexpr const char* kNameTooLong = ")的名称超长，无法导入。";
constexpr const char* kAbbreviationTooLong = ")的简称超长，无法导入。";
constexpr const char* kHandsetTooLong = ")的手机位数超长，无法导入。";
// Given as an abbreviation, this selects every party. The match is exact: cases below show that
// "QWZ!(*)" and a trailing blank both turn it into an ordinary abbreviation.
constexpr const char* kAllParties = "qwz!(*)";

// The columns of a stored party, in reply order; UniqueID feeds GUID.
enum Column {
  // The enumerators index Party, kSuffixes and kElements alike, so a change of order or a new
  // column must be made in all three and in Valid.
  kCode,
  kName,
  kAbbreviation,
  kBank,
  kAccount,
  kAddress,
  kPhone,
  kFax,
  kHandset,
  kEmail,
  kUniqueId,
  // Stays last, so that its value is the number of columns before it, 11.
  kColumns
};
// Store puts cCus or cVen in front, so "AbbName" becomes cCusAbbName or cVenAbbName. The last
// suffix is empty because UniqueID takes no prefix and Store names it outright.
constexpr std::array<const char*, kColumns> kSuffixes = {
    "Code", "Name", "AbbName", "Bank", "Account", "Address", "Phone", "Fax", "Hand", "Email", ""};
// AsRead pairs these names with the stored values, so a reply whose elements come in another order
// fails the comparison.
constexpr std::array<const char*, kColumns> kElements = {
    "Code",  "Name", "Abbreviation", "Bank",  "Account", "Address",
    "Phone", "Fax",  "Handset",      "Email", "GUID"};

// A stored row; std::nullopt is NULL.
using Party = std::array<std::optional<std::string>, kColumns>;

// n counts repetitions, not bytes: Repeat("汉", 25) is 75 bytes of UTF-8 but 50 in code page 936,
// the measure the length limits go by.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A party that passes every rule.
Party Valid(const std::string& code) {
  // The code is worked into the name, abbreviation, email and identifier, so parties with
  // different codes can be told apart and a lookup meets just one of them. The handset has 11
  // digits, exactly the limit.
  return {code,
          "华信科技有限公司" + code,
          "华信" + code,
          "中国工商银行北京海淀支行",
          "0200004509012345678",
          "北京市海淀区中关村大街18号",
          "010-62751234",
          "010-62751235",
          "13901012345",
          code + "@huaxin.example",
          "guid-" + code};
}

// Takes the party by value, so the one passed in keeps its columns and can serve as the base of
// several cases. A value of std::nullopt stores NULL.
Party With(Party party, Column column, std::optional<std::string> value) {
  party[column] = std::move(value);
  return party;
}

// Changes two columns in one call; b is written last and wins if both name the same column. It
// takes plain strings, so it cannot set NULL.
Party With(Party party, Column a, const std::string& va, Column b, const std::string& vb) {
  party[a] = va;
  party[b] = vb;
  return party;
}

enum class Method { All, ByAbbreviation, ByGuid };

// A message of the report: the identifying text, then the tail.
struct Shown {
  // The party's name for a name or handset failure, its abbreviation for an abbreviation failure.
  std::string text;
  const char* tail;
};

// One row of the table that Cases builds: what to store, what to call, and what must come back by
// reply and by report.
struct ExportCase {
  const char* what;
  std::vector<Party> stored;
  Method method;
  // Passed for ByAbbreviation and ByGuid; Method::All has no use for it.
  std::string argument;
  // When empty, the reply must be the empty text, not a document without records.
  std::vector<size_t> replied;  // indices into stored, in reply order
  std::vector<Shown> shown;     // the report's messages in row order; empty: no report at all
};

// Builds the cases without regard to backend or kind, so customers and vendors are held to the
// same rules; the fixture supplies the table, label and method names.
std::vector<ExportCase> Cases() {
  // Three ways to reach exactly 50 bytes in code page 936: 25 × 2, 50 × 1, and 24 × 2 + 2. Their
  // UTF-8 lengths are 75, 50 and 74, so a check that counted UTF-8 bytes would reject the first
  // and third.
  const std::string chinese25 = Repeat("汉", 25), ascii50 = Repeat("a", 50),
                    mixed50 = Repeat("汉", 24) + "ab";
  // 26 × 2 = 52 bytes, over the limit of 50.
  const std::string chinese26 = Repeat("汉", 26);
  // Each of these two parties breaks one rule only; the handset of long_handset has 12 digits, one
  // too many.
  const Party long_name = With(Valid("L1"), kName, chinese26);
  const Party long_handset = With(Valid("H1"), kHandset, "139012345678");
  // A row yields at most one message, with the name checked before the abbreviation and the
  // abbreviation before the handset. A rejected row is reported by the method for all and by the
  // abbreviation lookup, but a lookup by identifier answers the empty text silently.
  return {
      {"no row: the empty text and no report", {}, Method::All, "", {}, {}},
      {"every row rejected: the empty text and one message per row in row order",
       {long_name, long_handset},
       Method::All,
       "",
       {},
       {{chinese26, kNameTooLong}, {*long_handset[kName], kHandsetTooLong}}},
      {"a 26-character Chinese name beside a valid row",
       {long_name, Valid("V1")},
       Method::All,
       "",
       {1},
       {{chinese26, kNameTooLong}}},
      {"names and abbreviations of exactly 50 bytes pass, mobile numbers of 11",
       {With(Valid("A1"), kName, chinese25, kAbbreviation, ascii50),
        With(Valid("A2"), kName, ascii50, kAbbreviation, mixed50),
        With(Valid("A3"), kName, mixed50, kAbbreviation, chinese25)},
       Method::All,
       "",
       {0, 1, 2},
       {}},
      {"one byte more than 50 fails",
       {With(Valid("B1"), kName, chinese25 + "a"), With(Valid("B2"), kName, ascii50 + "a"),
        With(Valid("B3"), kName, mixed50 + "c"), With(Valid("B4"), kAbbreviation, chinese25 + "a"),
        With(Valid("B5"), kAbbreviation, ascii50 + "a"),
        With(Valid("B6"), kAbbreviation, mixed50 + "c"), Valid("B7")},
       Method::All,
       "",
       {6},
       {{chinese25 + "a", kNameTooLong},
        {ascii50 + "a", kNameTooLong},
        {mixed50 + "c", kNameTooLong},
        {chinese25 + "a", kAbbreviationTooLong},
        {ascii50 + "a", kAbbreviationTooLong},
        {mixed50 + "c", kAbbreviationTooLong}}},
      {"a 12-character mobile number is reported with the party's name",
       {long_handset},
       Method::ByAbbreviation,
       *long_handset[kAbbreviation],
       {},
       {{*long_handset[kName], kHandsetTooLong}}},
      {"the first failing rule wins",
       {With(long_handset, kName, chinese26, kAbbreviation, chinese26),
        With(long_handset, kAbbreviation, chinese26, kCode, "H2")},
       Method::All,
       "",
       {},
       {{chinese26, kNameTooLong}, {chinese26, kAbbreviationTooLong}}},
      {"the sentinel selects every party, as the method for all does",
       {Valid("S1"), long_name, With(Valid("S2"), kAbbreviation, "QWZ!(*)")},
       Method::ByAbbreviation,
       kAllParties,
       {0, 2},
       {{chinese26, kNameTooLong}}},
      {"the method for all",
       {Valid("S1"), long_name, With(Valid("S2"), kAbbreviation, "QWZ!(*)")},
       Method::All,
       "",
       {0, 2},
       {{chinese26, kNameTooLong}}},
      {"the sentinel in other letter case is an ordinary abbreviation",
       {Valid("S1"), With(Valid("S2"), kAbbreviation, "QWZ!(*)")},
       Method::ByAbbreviation,
       "QWZ!(*)",
       {1},
       {}},
      {"the sentinel with a blank is an ordinary abbreviation",
       {Valid("S1")},
       Method::ByAbbreviation,
       "qwz!(*) ",
       {},
       {}},
      {"an abbreviation filter reports only the rows it selects",
       {With(long_name, kAbbreviation, "同名"), With(long_handset, kAbbreviation, "同名"),
        With(Valid("O1"), kName, chinese26), Valid("O2")},
       Method::ByAbbreviation,
       "同名",
       {},
       {{chinese26, kNameTooLong}, {*long_handset[kName], kHandsetTooLong}}},
      {"the empty abbreviation selects the empty text, not NULL",
       {With(Valid("E1"), kAbbreviation, ""), With(Valid("E2"), kAbbreviation, std::nullopt),
        Valid("E3")},
       Method::ByAbbreviation,
       "",
       {0},
       {}},
      {"an abbreviation with an apostrophe",
       {With(Valid("Q1"), kAbbreviation, "O'Neil"), With(Valid("Q2"), kAbbreviation, "ONeil"),
        With(Valid("Q3"), kAbbreviation, "O''Neil")},
       Method::ByAbbreviation,
       "O'Neil",
       {0},
       {}},
      {"NULL columns give empty elements, and pass their rules",
       {Party{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
              std::nullopt, std::nullopt, std::nullopt, std::nullopt, "guid-null"},
        With(Valid("N1"), kUniqueId, std::nullopt)},
       Method::All,
       "",
       {0, 1},
       {}},
      {"a lookup by identifier", {Valid("G1"), Valid("G2")}, Method::ByGuid, "guid-G2", {1}, {}},
      {"a lookup by identifier of a rejected row: the empty text and no report",
       {long_handset, Valid("G2")},
       Method::ByGuid,
       *long_handset[kUniqueId],
       {},
       {}},
  };
}

// A stand-in host on one backend with the loaded component, and the problem reports it shows,
// taken through the presenter instead of a window.
struct ExportHost {
  // The presenter is set in the body, once all members exist, because it is handed the address of
  // reports.
  explicit ExportHost(Backend backend) : account(backend), host(account) {
    qv_set_problem_presenter(&Record, &reports);
  }
  // Runs before the members are destroyed, so the runtime is not left holding a pointer to a dead
  // reports vector.
  ~ExportHost() { qv_set_problem_presenter(nullptr, nullptr); }
  // A copy would have its own reports while the presenter still pointed at the first one's, and
  // destroying either would clear the presenter for both.
  ExportHost(const ExportHost&) = delete;
  ExportHost& operator=(const ExportHost&) = delete;

  // Static, so that it fits a plain callback; the vector comes back through the untyped pointer.
  // The text is taken by its size, so it needs no terminator and may hold NUL bytes.
  static void Record(const char* text, size_t size, void* reports) {
    static_cast<std::vector<std::string>*>(reports)->emplace_back(text, size);
  }

  // Declaration order is construction order: the registry and database come first, the host is
  // built on the database, and the component follows. Destruction runs in reverse.
  TestRegistry registry;
  AccountDatabase account;
  TestHost host;
  InterfaceClient component;
  std::vector<std::string> reports;
};

class PartyExport : public ::testing::TestWithParam<std::tuple<Backend, Kind>> {
 protected:
  Kind kind() const { return std::get<1>(GetParam()); }
  bool customer() const { return kind() == Kind::Customer; }
  // Goes straight into SQL text, which a fixed name allows; the parties' values travel as
  // parameters instead.
  std::string table() const { return customer() ? "customer" : "vendor"; }
  std::string label() const { return customer() ? "客户" : "供应商"; }

  // Replaces the rows of the party table.
  void Store(const std::vector<Party>& parties) const {
    // One host serves all the cases of a test, so rows left by the case before would otherwise
    // turn up in the reply.
    host_.account.execute("DELETE FROM " + table());
    const std::string prefix = customer() ? "cCus" : "cVen";
    for (const Party& party : parties) {
      std::string columns, values;
      std::vector<std::string> params;
      for (size_t c = 0; c < kColumns; ++c) {
        // For a customer this builds "cCusCode, cCusName, ..., cCusEmail, UniqueID".
        columns += (c ? ", " : "") + (c == kUniqueId ? "UniqueID" : prefix + kSuffixes[c]);
        values += c ? ", " : "";
        // NULL is written into the statement and only present values become parameters, so the
        // question marks and params agree in number and order. A party with no UniqueID gives ten
        // question marks, a final NULL and ten parameters.
        values += party[c] ? "?" : "NULL";
        if (party[c]) params.push_back(*party[c]);
      }
      host_.account.execute("INSERT INTO " + table() + " (" + columns + ") VALUES (" + values + ")",
                            params);
    }
  }

  // Calls the method for this kind of party through the typed table; the arguments must come
  // back unchanged.
  std::string Call(Method method, const std::string& argument) {
    InterfaceClient& component = host_.component;
    // Named copies, so that the checks after the switch can see whether the component altered
    // them.
    std::string login = TestHost::login_xml(), arg = argument;
    std::string reply;
    switch (method) {
      case Method::All:
        reply = customer() ? component.GetCustomers(login) : component.GetSuppliers(login);
        break;
      case Method::ByAbbreviation:
        reply = customer() ? component.GetCustomer(login, arg) : component.GetSupplier(login, arg);
        break;
      case Method::ByGuid:
        reply = customer() ? component.GetCustomerByGUID(login, arg)
                           : component.GetSupplierByGUID(login, arg);
        break;
    }
    // Reached only when the method returns; a thrown Error leaves Call before these checks.
    EXPECT_EQ(login, TestHost::login_xml());
    EXPECT_EQ(arg, argument);
    return reply;
  }

  // Joins all messages into the single text one call shows: a carriage return ends each message
  // and one more ends the report, so one message closes with "\r\r". With no messages it would
  // still give "\r", so a caller expecting silence compares with an empty list instead.
  std::string Report(const std::vector<Shown>& shown) const {
    std::string report;
    for (const Shown& m : shown) report += label() + "(" + m.text + m.tail + "\r";
    return report + "\r";
  }

  // Builds what the reader should return for the given rows. NULL and the empty text both become
  // "", since the reply does not tell them apart.
  static ReadRecords AsRead(const std::vector<Party>& stored, const std::vector<size_t>& rows) {
    ReadRecords records;
    for (size_t row : rows) {
      auto& fields = records.emplace_back();
      for (size_t c = 0; c < kColumns; ++c)
        fields.emplace_back(kElements[c], stored[row][c].value_or(""));
    }
    return records;
  }

  // GoogleTest makes a new fixture for each test, so each starts with its own host and an empty
  // list of reports.
  ExportHost host_{std::get<0>(GetParam())};
  std::vector<std::string>& reports_ = host_.reports;
};

TEST_P(PartyExport, AnswersEachCaseWithTheRowsAndTheReportExpected) {
  for (const ExportCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    Store(c.stored);
    // Drops what earlier cases showed, so the comparison below covers this call alone.
    reports_.clear();
    const std::string reply = Call(c.method, c.argument);
    if (c.replied.empty()) {
      EXPECT_EQ(reply, "");
    } else {
      // Checked on the raw text, because the parsed records would not show a declaration or blanks
      // ahead of the first element.
      EXPECT_TRUE(reply.starts_with("<Doc><ReturnValue><Records><Code>")) << reply;
      EXPECT_EQ(ReadPartyReply(reply), AsRead(c.stored, c.replied));
    }
    if (c.shown.empty())
      EXPECT_EQ(reports_, std::vector<std::string>{});
    else
      EXPECT_EQ(reports_, std::vector<std::string>{Report(c.shown)});
  }
}

TEST_P(PartyExport, ReservedAndUnstorableCharactersComeBackAsAParserReadsThem) {
  Party party = Valid("X1");
  party[kName] = "A&B<C>D \"引号\" 'x'";
  // An XML parser turns a literal carriage return into a line feed, so these line ends survive
  // only if the reply writes each carriage return as a character reference.
  party[kAddress] = "第一行\r\n第二行\r第三行\n";
  party[kBank] = "\x01响铃\x1F";
  party[kEmail] = "tab\there";
  Store({party});
  const std::string reply = Call(Method::All, "");
  // Only the bank is expected to differ: XML 1.0 cannot carry U+0001 or U+001F, so each comes back
  // as U+FFFD. The other columns must return as stored.
  Party read = party;
  *read[kBank] = "\xEF\xBF\xBD响铃\xEF\xBF\xBD";
  EXPECT_EQ(ReadPartyReply(reply), AsRead({read}, {0}));
}

TEST_P(PartyExport, LateBoundCallsAnswerAsTheTypedTable) {
  const Party rejected = With(Valid("R1"), kHandset, "139012345678");
  Store({Valid("T1"), rejected});
  const std::string login = TestHost::login_xml();
  const std::pair<std::string, std::vector<std::string>> calls[] = {
      {customer() ? "GetCustomers" : "GetSuppliers", {login}},
      {customer() ? "GetCustomer" : "GetSupplier", {login, "华信T1"}},
      {customer() ? "GetCustomerByGUID" : "GetSupplierByGUID", {login, "guid-T1"}},
  };
  // The typed answers are taken first, and the report they cause is cleared below, so that the
  // final check counts only what the late-bound calls show.
  const std::string all = Call(Method::All, ""), one = Call(Method::ByAbbreviation, "华信T1"),
                    by_guid = Call(Method::ByGuid, "guid-T1");
  const std::string typed[] = {all, one, by_guid};
  reports_.clear();
  for (size_t i = 0; i < std::size(calls); ++i) {
    std::vector<Variant> args;
    for (const std::string& text : calls[i].second) args.emplace_back(text);
    EXPECT_EQ(host_.component.object().invoke(calls[i].first, args).to_text(), typed[i])
        << calls[i].first;
  }
  // T1 is valid and R1 is not; the two lookups select T1 alone, so three calls leave exactly one
  // report.
  EXPECT_EQ(reports_, std::vector<std::string>{Report({{*rejected[kName], kHandsetTooLong}})})
      << "only the method for all meets the rejected row";
}

TEST_P(PartyExport, DatabaseFailureReachesTheCallerWithoutAReport) {
  // With the table gone the query itself fails. That must arrive as an Error, unlike a login
  // failure, which comes back as the reply's text.
  host_.account.execute("DROP TABLE " + table());
  try {
    Call(Method::All, "");
    // Reached only if Call returns normally; it also leaves the test, so the check on the reports
    // is then skipped.
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_DATABASE);
    EXPECT_EQ(e.source(), "Quorvane.Database");
  }
  EXPECT_EQ(reports_, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Backends, PartyExport,
                         ::testing::Combine(::testing::ValuesIn(backends()),
                                            ::testing::Values(Kind::Customer, Kind::Supplier)),
                         [](const auto& info) {
                           // GoogleTest needs a distinct name for each parameter pair, so the kind
                           // is appended to the backend's name.
                           return std::string(backend_name(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == Kind::Customer ? "Customers"
                                                                             : "Suppliers");
                         });

// Takes the backend alone, since its test goes through the methods for both kinds itself.
class PartyExportLogin : public ::testing::TestWithParam<Backend> {
 protected:
  ExportHost host_{GetParam()};
};

TEST_P(PartyExportLogin, EachMethodAnswersALoginFailureWithItsTextAndShowsNothing) {
  // An empty text, an element left open, and a well-formed login with a wrong password; the first
  // two share one answer.
  const std::pair<std::string, std::string> logins[] = {
      {"", "未能正确读入传入参数!"},
      {"<Info>", "未能正确读入传入参数!"},
      {TestHost::login_xml({{"Password", "wrong"}}), "用户名或密码错误"},
  };
  // Names of 52 bytes, which an export would reject and report. A method that went on after the
  // failed login would therefore show itself in the reports.
  host_.account.execute("INSERT INTO customer (cCusName) VALUES (?)", {Repeat("汉", 26)});
  host_.account.execute("INSERT INTO vendor (cVenName) VALUES (?)", {Repeat("汉", 26)});
  for (const auto& [login_xml, answer] : logins) {
    for (const char* method : {"GetCustomers", "GetSuppliers"}) {
      std::vector<Variant> args = {Variant(login_xml)};
      EXPECT_EQ(host_.component.object().invoke(method, args).to_text(), answer) << method;
    }
    for (const char* method :
         {"GetCustomer", "GetSupplier", "GetCustomerByGUID", "GetSupplierByGUID"}) {
      // The sentinel makes the abbreviation lookups cover the overlong row too, if they ever got
      // as far as the query.
      std::vector<Variant> args = {Variant(login_xml), Variant(std::string(kAllParties))};
      EXPECT_EQ(host_.component.object().invoke(method, args).to_text(), answer) << method;
    }
  }
  // Checked once, after all six methods have run with all three logins: 18 calls and no report.
  EXPECT_EQ(host_.reports, std::vector<std::string>{}) << "a failed login shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Backends, PartyExportLogin, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

// Text that is not UTF-8 can be stored in SQLite, whose driver passes bytes through.
TEST(PartyExportSqlite, TextThatIsNotUtf8ComesBackWithReplacementCharacters) {
  TestRegistry registry;
  AccountDatabase account(Backend::SQLite);
  TestHost host(account);
  // \xFF can start no character, and \xE6\xB1 is a three-byte character cut short at the end of
  // the text.
  account.execute("INSERT INTO customer (cCusCode, cCusName, UniqueID) VALUES ('U1', ?, 'guid-U1')",
                  {"名\xFF称\xE6\xB1"});
  InterfaceClient component;
  std::string login = TestHost::login_xml(), guid = "guid-U1";
  const ReadRecords read = ReadPartyReply(component.GetCustomerByGUID(login, guid));
  // Stops the test here if the row is missing, before read[0] is used.
  ASSERT_EQ(read.size(), 1u);
  // Two replacement characters, not three: the cut-short pair counts as one ill-formed sequence.
  // kName works as an index because the fields come in Column order.
  EXPECT_EQ(read[0][kName].second, "名\xEF\xBF\xBD称\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorvane::test
