// SetVouchPayState through the loaded component, against the stand-in host's bill table on each
// backend. Every case compares the whole table before and after the call.
#include "support/test_support.hpp"

#include <quorvane/client.hpp>
#include <quorvane/interface.hpp>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {
namespace {

// The component returns this as the whole reply, with no XML around it, both for a login that is
// not XML and for a document it cannot read.
constexpr const char* kBadArguments = "未能正确读入传入参数!";
// Stands in the Success attribute where a matched item has "True", so one unmatched identifier
// does not turn the whole reply into an error.
constexpr const char* kNotFound = "未找到对应票据";
constexpr const char* kEmptyReply = "<Doc><ReturnValue></ReturnValue></Doc>";

// Every column of every bill, by voucher number, PayState last.
struct Bills {
  // The map sorts by voucher number, so comparing two snapshots does not depend on the order in
  // which a backend returns its rows. The voucher is the key and is not repeated in the row.
  std::map<std::string, std::vector<std::string>> rows;
  // Relies on bills() selecting PayState last. at() throws for a voucher that is not in the table,
  // so a mistyped number fails the test instead of adding a row to the expected table.
  std::string& state(const std::string& voucher) { return rows.at(voucher).back(); }
  bool operator==(const Bills&) const = default;
};

// GoogleTest prints both tables through this operator when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Bills& bills) {
  for (const auto& [voucher, row] : bills.rows) {
    out << "\n  " << voucher << ":";
    for (const std::string& value : row) out << " '" << value << "'";
  }
  return out;
}

// One VouchInfo element of a reply, as an XML reader sees it.
struct VouchInfo {
  // The order of the fields matters: the tests fill them by position as {state, success,
  // identifier}.
  std::string state;
  std::string success;
  std::string bill_id;
  bool operator==(const VouchInfo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const VouchInfo& v) {
  return out << "{State '" << v.state << "', Success '" << v.success << "', '" << v.bill_id << "'}";
}

// Reads a reply as a caller would; fails the test when it is not the expected shape.
std::vector<VouchInfo> read_reply(const std::string& reply) {
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text made only of blanks, which pugixml drops by default. Stray blanks
  // between two VouchInfo elements therefore appear as a child and fail the name check below.
  EXPECT_TRUE(doc.load_string(reply.c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) << reply;
  pugi::xml_node value = doc.child("Doc").child("ReturnValue");
  EXPECT_TRUE(value) << reply;
  std::vector<VouchInfo> out;
  for (pugi::xml_node v : value.children()) {
    EXPECT_STREQ(v.name(), "VouchInfo");
    std::vector<std::pair<std::string, std::string>> attributes;
    for (pugi::xml_attribute a : v.attributes()) attributes.emplace_back(a.name(), a.value());
    EXPECT_EQ(attributes.size(), 3u) << reply;
    // EXPECT_EQ does not leave the function, so the check is repeated to keep the indexing below
    // within bounds. The skipped element is then missing from the result, and the caller's
    // comparison fails too.
    if (attributes.size() != 3) continue;
    EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"PayCode", ""}));
    EXPECT_EQ(attributes[1].first, "State");
    EXPECT_EQ(attributes[2].first, "Success");
    out.push_back({attributes[1].second, attributes[2].second, v.text().get()});
  }
  return out;
}

std::string info(const std::string& children) {
  return "<Info>" + children + "</Info>";
}

// Takes raw values. The attribute is single-quoted, so an apostrophe in a state such as a'b has to
// be escaped or it would end the value early.
std::string bill(const std::string& bill_id, const std::string& state) {
  return "<Bill State='" + xml_escape(state) + "'>" + xml_escape(bill_id) + "</Bill>";
}

// Runs each test once per backend. The three starting bills carry different values in UniqueID and
// UniqueIDALL, so a test can tell which column an identifier matched.
class SetVouchPayState : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    add_bill("V1", "B1", "ALL-1");
    add_bill("V2", "B2", "ALL-2");
    add_bill("V3", "B3", "ALL-3");
  }

  // std::nullopt stores SQL NULL while "" stores an empty string. The blank identifier test needs
  // both.
  void add_bill(const std::string& voucher, const std::optional<std::string>& unique_id,
                const std::optional<std::string>& unique_id_all) {
    db::Connection connection = account_.connect();
    // A missing value becomes the literal NULL and takes no parameter, so placeholders and params
    // must be left out together. add_bill("V6", std::nullopt, "共同") gives VALUES (?, NULL, ?,
    // '未付款') with two parameters, V6 and 共同.
    std::string sql =
        "INSERT INTO Ap_CloseBill (cVouchID, UniqueID, UniqueIDALL, PayState) VALUES (?, " +
        std::string(unique_id ? "?" : "NULL") + ", " + (unique_id_all ? "?" : "NULL") +
        ", '未付款')";
    std::vector<std::string> params = {voucher};
    if (unique_id) params.push_back(*unique_id);
    if (unique_id_all) params.push_back(*unique_id_all);
    connection.execute(sql, params);
  }

  // Takes a snapshot through a connection opened for it, so it shows what the component has left
  // in the table, not what its own session sees.
  Bills bills() const {
    Bills out;
    db::Connection connection = account_.connect();
    // PayState must stay the last column, because Bills::state() takes the last value of the row.
    auto rows = connection.query(
        "SELECT cVouchID, cVouchType, dVouchDate, cDwCode, iAmount, cCurrency, cBank, cAccount,"
        " cDigest, bReverse, UniqueID, UniqueIDALL, PayState FROM Ap_CloseBill");
    for (; !rows.at_end(); rows.move_next()) {
      // NULL is kept as the text <NULL>, so a column that changed between NULL and the empty
      // string makes the snapshots differ.
      std::vector<std::string>& row = out.rows[rows.value(0).value_or("<NULL>")];
      for (size_t i = 1; i < rows.column_count(); ++i)
        row.push_back(rows.value(i).value_or("<NULL>"));
    }
    return out;
  }

  // An empty login map gives the login the tests expect to be accepted; a test names only the
  // fields it wants different, such as Password.
  std::string call(std::string document,
                   const std::map<std::string, std::optional<std::string>>& login = {}) {
    std::string login_xml = TestHost::login_xml(login);
    return component_.SetVouchPayState(login_xml, document);
  }

  // The order of declaration matters. host_ is built from account_, and component_ comes last.
  // Destruction runs backwards, so the component is released while the host, the database and the
  // registry still exist.
  TestRegistry registry_;
  AccountDatabase account_{GetParam()};
  TestHost host_{account_};
  InterfaceClient component_;
};

TEST_P(SetVouchPayState, OneItemSetsItsBillAndAnswersInTheExactForm) {
  Bills expected = bills();
  expected.state("V1") = "已付款";
  const std::string document = info("<Bill State='已付款'>B1</Bill>");
  // Compared as bytes, not as XML, so the spaces around "=" after PayCode and State, and their
  // absence after Success, are part of the contract.
  const std::string reply =
      "<Doc><ReturnValue><VouchInfo PayCode = '' State = '已付款' Success='True'>B1</VouchInfo>"
      "</ReturnValue></Doc>";

  std::string login = TestHost::login_xml(), argument = document;
  EXPECT_EQ(component_.SetVouchPayState(login, argument), reply);
  EXPECT_EQ(bills(), expected);
  EXPECT_EQ(login, TestHost::login_xml()) << "the caller's arguments are left unchanged";
  EXPECT_EQ(argument, document);

  // The bill already holds this state from the first call, yet the reply must again say "True":
  // success means that a bill was matched, not that its value changed.
  std::vector<Variant> args = {Variant(TestHost::login_xml()), Variant(document)};
  EXPECT_EQ(component_.object().invoke("SetVouchPayState", args).to_text(), reply)
      << "late-bound call";
}

TEST_P(SetVouchPayState, OneIdentifierSetsEveryBillCarryingItInEitherColumn) {
  // V4 matches by UniqueID and V5 by UniqueIDALL. V6 also matches by UniqueIDALL, with a NULL in
  // the other column that must not spoil the match.
  add_bill("V4", "共同", "ALL-4");
  add_bill("V5", "B5", "共同");
  add_bill("V6", std::nullopt, "共同");
  Bills expected = bills();
  expected.state("V4") = expected.state("V5") = expected.state("V6") = "已付款";
  expected.state("V2") = "已付款";  // by UniqueIDALL alone

  // Answers follow the items, not the bills: 共同 updates three bills and still gets a single
  // VouchInfo.
  EXPECT_EQ(read_reply(call(info(bill("共同", "已付款") + bill("ALL-2", "已付款")))),
            (std::vector<VouchInfo>{{"已付款", "True", "共同"}, {"已付款", "True", "ALL-2"}}));
  EXPECT_EQ(bills(), expected);
}

TEST_P(SetVouchPayState, EachItemIsAnsweredInOrderAndTheLastStateStays) {
  Bills expected = bills();
  // V1 passes through 第一次 and ends at 第二次, because items are applied in document order. The
  // unmatched second item does not stop the two after it.
  expected.state("V1") = "第二次";
  expected.state("V3") = "S3";
  EXPECT_EQ(read_reply(call(info(bill("B1", "第一次") + bill("没有", "S2") + bill("B3", "S3") +
                                 bill("B1", "第二次")))),
            (std::vector<VouchInfo>{{"第一次", "True", "B1"},
                                    {"S2", kNotFound, "没有"},
                                    {"S3", "True", "B3"},
                                    {"第二次", "True", "B1"}}));
  EXPECT_EQ(bills(), expected);
}

TEST_P(SetVouchPayState, FirstAttributeIsTheStateWhateverTheNames) {
  Bills expected = bills();
  expected.state("V1") = "first";
  // An empty state is a value like any other: it is written to the bill and answered with "True".
  expected.state("V2") = "";
  EXPECT_EQ(read_reply(call(info("<Bill Zeta='first' State='second'>B1</Bill><x a=''>B2</x>"))),
            (std::vector<VouchInfo>{{"first", "True", "B1"}, {"", "True", "B2"}}));
  EXPECT_EQ(bills(), expected);
}

TEST_P(SetVouchPayState, IndentedDocumentGivesTheReplyOfItsCompactForm) {
  const std::string compact = call(info(bill("B1", "S1") + bill("B2", "S2")));
  // Mixes spaces, a tab and a CRLF between the elements. None of them may count as stray text,
  // which would refuse the document.
  const std::string indented = call(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info>\n  <Bill State='S1'>B1</Bill>\n"
      "\t<Bill State='S2'>B2</Bill>\r\n</Info>\n");
  EXPECT_EQ(indented, compact);
  EXPECT_EQ(read_reply(indented),
            (std::vector<VouchInfo>{{"S1", "True", "B1"}, {"S2", "True", "B2"}}));
}

TEST_P(SetVouchPayState, RefusedLoginAnswersItsReasonAndChangesNoBill) {
  const Bills before = bills();
  const std::string document = info(bill("B1", "已付款"));
  EXPECT_EQ(call(document, {{"Password", "wrong"}}), "用户名或密码错误");
  // Calls the component directly because call() builds its login with login_xml() and cannot send
  // a broken one. The document is valid here, so the refusal comes from the login alone.
  std::string not_xml = "<Info>", argument = document;
  EXPECT_EQ(component_.SetVouchPayState(not_xml, argument), kBadArguments);
  EXPECT_EQ(bills(), before);
}

TEST_P(SetVouchPayState, DocumentThatCannotBeReadChangesNoBill) {
  const Bills before = bills();
  // substr(1) cuts off the leading "<". The last three documents start with a readable item for B1
  // and go wrong after it, so an unchanged table shows that the whole document is read before the
  // first update.
  for (const std::string& document : {
           std::string(),
           std::string("B1"),
           info(bill("B1", "S1")).substr(1),
           "<Doc>" + bill("B1", "S1") + "</Doc>",
           info(bill("B1", "S1") + "<Bill>B2</Bill>"),
           info(bill("B1", "S1") + "B2"),
           info(bill("B1", "S1") + "<![CDATA[B2]]>"),
       }) {
    EXPECT_EQ(call(document), kBadArguments) << document;
    EXPECT_EQ(bills(), before) << document;
  }
}

TEST_P(SetVouchPayState, InfoWithoutChildrenAnswersAnEmptyReply) {
  for (const std::string document : {"<Info/>", "<Info></Info>", "<Info>\n  \n</Info>"})
    EXPECT_EQ(call(document), kEmptyReply) << document;
}

TEST_P(SetVouchPayState, BlankIdentifierNamesNoBill) {
  // Under plain equality the identifier "" would match V4 by UniqueID and V5 by UniqueIDALL. V6
  // covers NULL in both columns. All three must keep their state.
  add_bill("V4", "", "ALL-4");
  add_bill("V5", "B5", "");
  add_bill("V6", std::nullopt, std::nullopt);
  Bills expected = bills();
  expected.state("V1") = "S3";
  EXPECT_EQ(
      read_reply(call(info("<Bill State='S1'/><Bill State='S2'>   </Bill>" + bill("B1", "S3")))),
      (std::vector<VouchInfo>{{"S1", kNotFound, ""}, {"S2", kNotFound, ""}, {"S3", "True", "B1"}}));
  EXPECT_EQ(bills(), expected);
}

TEST_P(SetVouchPayState, BarInAnIdentifierStaysInTheIdentifier) {
  add_bill("V4", "B|1", "ALL-4");
  Bills expected = bills();
  // An identifier cut at the bar would be "B", which no bill has, and V4 would stay unpaid with
  // the item answered as not found.
  expected.state("V4") = "S|2";
  EXPECT_EQ(read_reply(call(info(bill("B|1", "S|2")))),
            (std::vector<VouchInfo>{{"S|2", "True", "B|1"}}));
  EXPECT_EQ(bills(), expected);
}

TEST_P(SetVouchPayState, ReservedCharactersAreEscapedInTheReply) {
  add_bill("V4", "<B&'\">", "ALL-4");
  Bills expected = bills();
  expected.state("V4") = "a'b\"c<d>&e";
  EXPECT_EQ(call(info(bill("<B&'\">", "a'b\"c<d>&e"))),
            "<Doc><ReturnValue><VouchInfo PayCode = '' State = 'a&apos;b&quot;c&lt;d&gt;&amp;e' "
            "Success='True'>&lt;B&amp;&apos;&quot;&gt;</VouchInfo></ReturnValue></Doc>");
  EXPECT_EQ(bills(), expected);

  // Line ends and tabs come back as sent, not as the spaces a reader would make of them.
  add_bill("V5", "B5\r\n\tx", "ALL-5");
  expected = bills();
  expected.state("V5") = "s\t1\n2\r3";
  // The references decode to a tab, a line feed and a carriage return. pugixml turns a raw CR LF
  // in text into a single LF, so the identifier only comes back whole if the reply writes its
  // carriage return as a reference.
  EXPECT_EQ(read_reply(call(info("<Bill State='s&#9;1&#10;2&#13;3'>B5&#13;\n\tx</Bill>"))),
            (std::vector<VouchInfo>{{"s\t1\n2\r3", "True", "B5\r\n\tx"}}));
  EXPECT_EQ(bills(), expected);
}

TEST_P(SetVouchPayState, StatementBreakoutChangesOnlyTheBillItNames) {
  // Stored as the UniqueID of V4, so it has to match as plain text from end to end.
  const std::string named = "B1'; DELETE FROM Ap_CloseBill; --";
  add_bill("V4", named, "ALL-4");
  struct Case {
    std::string bill_id;
    std::string state;
    std::optional<std::string> voucher;  // the bill it names
  };
  const std::vector<Case> cases = {
      {named, "x", "V4"},
      {"x' OR '1'='1", "y", std::nullopt},
      {"B2' OR UniqueID LIKE '%", "y", std::nullopt},
      {"B2\" OR 1=1 --", "y", std::nullopt},
      {"B2 /*", "*/ OR 1=1", std::nullopt},
      {"B2", "pwn' WHERE 1=1; UPDATE Ap_CloseBill SET PayState = 'pwn'; --", "V2"},
      {"B3", "'); DROP TABLE Ap_CloseBill; --", "V3"},
      {"B3;", "y", std::nullopt},
      {"B1", "x', UniqueID = 'hijacked", "V1"},
  };
  // Carried through all the cases, so each comparison also covers the states that earlier cases
  // wrote.
  Bills expected = bills();
  for (const Case& c : cases) {
    const std::string success = c.voucher ? "True" : kNotFound;
    if (c.voucher) expected.state(*c.voucher) = c.state;
    EXPECT_EQ(read_reply(call(info(bill(c.bill_id, c.state)))),
              (std::vector<VouchInfo>{{c.state, success, c.bill_id}}))
        << c.bill_id;
    // Whole rows are compared. In the last case the text after the quote must land in PayState
    // while UniqueID stays B1, which a look at PayState alone would not show.
    EXPECT_EQ(bills(), expected) << c.bill_id << " / " << c.state;
  }
}

// Refuses every update of the bill with UniqueID B3, as a real database rule would.
void add_refusing_trigger(const AccountDatabase& account) {
  // Both versions raise the same words, "bill B3 is locked", which the test looks for in the error
  // description.
  if (account.backend() == Backend::SQLite) {
    account.execute(
        "CREATE TRIGGER refuse_b3 BEFORE UPDATE ON Ap_CloseBill WHEN OLD.UniqueID = 'B3'"
        " BEGIN SELECT RAISE(ABORT, 'bill B3 is locked'); END");
  } else {
    // PostgreSQL needs the function before the trigger. RETURN NEW lets updates of other bills go
    // through; a NULL from a BEFORE row trigger would skip them silently.
    account.execute(
        "CREATE FUNCTION refuse_b3() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        " IF OLD.UniqueID = 'B3' THEN RAISE EXCEPTION 'bill B3 is locked'; END IF;"
        " RETURN NEW; END $$");
    account.execute(
        "CREATE TRIGGER refuse_b3 BEFORE UPDATE ON Ap_CloseBill FOR EACH ROW"
        " EXECUTE FUNCTION refuse_b3()");
  }
}

void drop_refusing_trigger(const AccountDatabase& account) {
  // PostgreSQL trigger names belong to a table, so the statement has to name it; SQLite takes the
  // trigger name alone.
  account.execute(account.backend() == Backend::SQLite ? "DROP TRIGGER refuse_b3"
                                                       : "DROP TRIGGER refuse_b3 ON Ap_CloseBill");
}

TEST_P(SetVouchPayState, DatabaseFailureEndsTheCallAtTheFailingItem) {
  add_bill("V4", "B4", "ALL-4");
  add_bill("V5", "B5", "ALL-5");
  add_refusing_trigger(account_);
  const std::string document =
      info(bill("B1", "已付款") + bill("B2", "已付款") + bill("B3", "已付款") +
           bill("B4", "已付款") + bill("B5", "已付款"));
  Bills expected = bills();
  // B3 is the third of five items. The two updates before it stay, and B4 and B5 are never
  // reached.
  expected.state("V1") = expected.state("V2") = "已付款";
  // The failure arrives as an Error and not as a reply, so the caller gets no answers for the two
  // items already applied.
  try {
    call(document);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_DATABASE);
    EXPECT_EQ(e.source(), "Quorvane.Database");
    EXPECT_NE(e.description().find("bill B3 is locked"), std::string::npos) << e.description();
  }
  EXPECT_EQ(bills(), expected) << "the first two stay updated, the last three untouched";

  drop_refusing_trigger(account_);
  // Sending the same document again is a sound way to recover: B1 and B2 are set to the state they
  // already have and are answered "True" like the rest.
  expected.state("V3") = expected.state("V4") = expected.state("V5") = "已付款";
  EXPECT_EQ(read_reply(call(document)), (std::vector<VouchInfo>{{"已付款", "True", "B1"},
                                                                {"已付款", "True", "B2"},
                                                                {"已付款", "True", "B3"},
                                                                {"已付款", "True", "B4"},
                                                                {"已付款", "True", "B5"}}))
      << "the same loaded library goes on";
  EXPECT_EQ(bills(), expected);
}

// The backend name becomes the end of each test name. GoogleTest accepts only letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Backends, SetVouchPayState, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace quorvane::test
