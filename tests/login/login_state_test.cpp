// The login step and the module-wide login state, seen through a login component that records
// what it is given.
#include "login/mod_pub.hpp"
#include "support/test_support.hpp"

#include <quorvane/error.hpp>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

using Fields = std::vector<std::string>;

// Replaces the login component through the login.progid setting. The replacement takes its
// behaviour from environment variables and appends what happens to it to a record file, which the
// tests read back. modPub's variables outlive a test, so the fixture clears the login object on
// both sides, while other values stay until a login overwrites them.
class RecordedLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.set_setting("login.progid", "Quorvane.Test.RecordingLogin");
    accept(false);
    modPub::oLogin.reset();
  }
  // Runs before the fixture's members are destroyed, so a login object that is still held goes
  // while the registry, the record file and the environment are in place.
  void TearDown() override { modPub::oLogin.reset(); }

  // The last argument lets setenv replace the value that accept_ has already put there.
  void accept(bool yes) { setenv("QUORVANE_TEST_ACCEPT", yes ? "1" : "0", 1); }

  // Reads the whole file anew on each call, so a test can compare the number of lines before and
  // after a step.
  std::vector<std::string> lines() const {
    std::ifstream in(record_path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The seven arguments of the latest Authenticate call.
  Fields last_authenticate() const {
    // Searches from the end, because a refused login writes its destroy line after the
    // authenticate line. Calling rfind with position 0 tests for a prefix.
    auto all = lines();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->rfind("authenticate", 0) != 0) continue;
      Fields fields;
      std::stringstream in(*it);
      std::string field;
      // Throws away the word authenticate. The loops after it collect the values and pad them to
      // seven, because getline yields no field after a final tab: "a", tab, end of line gives one
      // field, not two.
      std::getline(in, field, '\t');
      while (std::getline(in, field, '\t')) fields.push_back(field);
      while (fields.size() < 7) fields.push_back("");  // trailing empty fields
      return fields;
    }
    // An empty result means that no Authenticate call was recorded, so a test that indexes the
    // result must have reached the login first.
    return {};
  }

  TestRegistry registry_{{"libquorvane-test-recordinglogin.so"}};
  TempDir dir_;
  // Must stay between dir_ and record_: members are initialised in the order of declaration, and
  // each of these uses the one before it.
  std::string record_path_ = (dir_ / "record").string();
  ScopedEnv record_{"QUORVANE_TEST_RECORD", record_path_};
  ScopedEnv refusal_{"QUORVANE_TEST_REFUSAL", "用户名或密码错误"};
  ScopedEnv accept_{"QUORVANE_TEST_ACCEPT", "0"};
};

std::string login(const std::string& inner) {
  return "<Info><LoginInfo>" + inner + "</LoginInfo></Info>";
}

TEST_F(RecordedLogin, AuthenticateGetsTheSevenValuesInOrder) {
  EXPECT_EQ(modPub::LoginFromXml(
                login("<Server>srv</Server><pSubId>AP</pSubId><AccountCode>001</AccountCode>"
                      "<Year>2026</Year><UserID>u1</UserID><Password> p w </Password>"
                      "<LoginDate>2026-06-30</LoginDate>")),
            "用户名或密码错误");
  // The order is that of the call, not of the XML: Server comes first in the text and last here.
  // The password keeps its outer spaces, while the date loses its leading zeros.
  EXPECT_EQ(last_authenticate(), (Fields{"AP", "001", "2026", "u1", " p w ", "2026-6-30", "srv"}));
}

TEST_F(RecordedLogin, MissingOrBlankValuesTakeTheirDefaults) {
  // Three inputs must give the same result: an empty LoginInfo, none at all, and elements that are
  // empty or hold only spaces. A password of spaces alone becomes empty, although spaces around
  // other text are kept, as the test above shows.
  const Fields defaults = {"DP", "9999", "0", "other", "", "1900-1-1", "UNKNOW"};
  for (const std::string& xml :
       {login(""), std::string("<Info/>"),
        login("<AccountCode>  </AccountCode><Year> </Year><UserID></UserID>"
              "<Password>   </Password><LoginDate> </LoginDate><Server/><pSubId> </pSubId>")}) {
    modPub::LoginFromXml(xml);
    EXPECT_EQ(last_authenticate(), defaults) << xml;
  }
}

TEST_F(RecordedLogin, ConvertsYearAndDateBeforeTheLogin) {
  // Each case pairs the inner XML with the year and date that Authenticate must receive, at
  // positions 2 and 5 of the record. The last case has no date and so gets the default.
  const std::vector<std::pair<std::string, Fields>> cases = {
      {"<Year> 011 </Year><LoginDate>2026/06/30</LoginDate>", {"11", "2026-6-30"}},
      {"<Year>10.5</Year><LoginDate> 2026-6-30 08:30 </LoginDate>", {"10", "2026-6-30 8:30:00"}},
      {"<Year>11.5</Year>", {"12", "1900-1-1"}},
  };
  for (const auto& [inner, expected] : cases) {
    modPub::LoginFromXml(login(inner));
    Fields got = last_authenticate();
    EXPECT_EQ((Fields{got[2], got[5]}), expected) << inner;
  }
}

TEST_F(RecordedLogin, FirstMatchingElementInDocumentOrderCounts) {
  // The search runs over the whole document for each value; it does not settle on one LoginInfo
  // and read everything from there.
  modPub::LoginFromXml(
      "<Info><LoginInfo><UserID>first</UserID></LoginInfo>"
      "<LoginInfo><UserID>second</UserID><Year>7</Year></LoginInfo></Info>");
  Fields got = last_authenticate();
  EXPECT_EQ(got[3], "first");
  EXPECT_EQ(got[2], "7") << "a value the first LoginInfo lacks comes from the second";
}

TEST_F(RecordedLogin, ElementTextIncludesDescendants) {
  modPub::LoginFromXml(login("<UserID>a<b>c</b>d</UserID>"));
  EXPECT_EQ(last_authenticate()[3], "acd");
}

TEST_F(RecordedLogin, TextThatIsNotXmlChangesNothing) {
  // A readable login first gives sUserID a known value and the record a known length, so the
  // checks after the loop can tell whether any of the bad texts got further than parsing. Among
  // those texts, 4294967296 is 2 to the power 32 and would become 0 in 32 bits.
  modPub::LoginFromXml(login("<UserID>kept</UserID>"));
  size_t before = lines().size();
  // The references to character 0, and those that would wrap to it, would otherwise log in with
  // the password cut at the reference: "ab".
  for (const char* bad :
       {"", "   ", "not xml", "<Info><LoginInfo>", "<a/><b/>", "text<Info/>", "<Info/>text",
        "<Info><LoginInfo><Password>ab&#0;cd</Password></LoginInfo></Info>",
        "<Info><LoginInfo><Password>ab&#x00;cd</Password></LoginInfo></Info>",
        "<Info><LoginInfo><Password v='&#000;'>ab</Password></LoginInfo></Info>",
        "<Info><LoginInfo><Password>ab&#4294967296;cd</Password></LoginInfo></Info>",
        "<Info><LoginInfo><Password>ab&#x100000000;cd</Password></LoginInfo></Info>",
        "<Info><LoginInfo><UserID>\xFF</UserID></LoginInfo></Info>",
        "<Info><LoginInfo><UserID>&bogus;</UserID></LoginInfo></Info>",
        "<Info a='1' a='2'><LoginInfo/></Info>", "<!DOCTYPE Info><Info><LoginInfo/></Info>",
        "<!DOCTYPE Info [<!ENTITY u 'x'>]><Info><LoginInfo><UserID>&u;</UserID></LoginInfo>"
        "</Info>"}) {
    EXPECT_EQ(modPub::LoginFromXml(bad), "未能正确读入传入参数!") << bad;
  }
  EXPECT_EQ(lines().size(), before) << "no login object is made";
  EXPECT_EQ(modPub::sUserID, "kept");
}

TEST_F(RecordedLogin, FailedConversionEndsTheCallHalfWay) {
  // Gives both variables a known old value. The values are stored one after another, with
  // AccountCode before Year and UserID after it, so a failing Year leaves one new and one old.
  modPub::LoginFromXml(login("<AccountCode>old</AccountCode><UserID>old</UserID>"));
  size_t before = lines().size();
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"<Year>abc</Year>", QV_E_TYPE_MISMATCH}, {"<Year>40000</Year>", QV_E_OVERFLOW}};
  for (const auto& [year, code] : cases) {
    try {
      modPub::LoginFromXml(login("<AccountCode>new</AccountCode>" + year + "<UserID>new</UserID>"));
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << year << " accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), code) << year;
    }
    EXPECT_EQ(modPub::sAccountCode, "new") << "values before the failing one are stored";
    EXPECT_EQ(modPub::sUserID, "old") << "values after it keep the previous call's";
  }
  try {
    // The date is converted before the login too, so a day that does not exist ends the call with
    // no new line in the record.
    modPub::LoginFromXml(login("<LoginDate>2026-2-30</LoginDate>"));
    ADD_FAILURE() << "bad date accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_TYPE_MISMATCH);
  }
  EXPECT_EQ(lines().size(), before) << "no login is attempted";
}

TEST_F(RecordedLogin, RefusalReleasesTheObjectAndReturnsItsText) {
  EXPECT_EQ(modPub::LoginFromXml(login("")), "用户名或密码错误");
  EXPECT_EQ(modPub::oLogin, nullptr);
  // The object is destroyed before the call returns, which makes this the last line of the record.
  EXPECT_EQ(lines().back(), "destroy 1");

  // An empty result means success, so a component that refuses with an empty text must still lead
  // to a text of some kind.
  ScopedEnv silent("QUORVANE_TEST_REFUSAL", "");
  EXPECT_FALSE(modPub::LoginFromXml(login("")).empty())
      << "a refusal without a reason must not read as a successful login";
}

TEST_F(RecordedLogin, NextLoginReplacesTheLoginObject) {
  AccountDatabase account(Backend::SQLite);
  // An accepted login goes on to read the trade-module dates from the account database, so the
  // component needs a real one to hand out. The refused logins above do without it.
  ScopedEnv db("QUORVANE_TEST_DB", account.connection_string());
  accept(true);
  EXPECT_EQ(modPub::LoginFromXml(login("")), "");
  EXPECT_EQ(modPub::LoginFromXml(login("")), "");
  auto all = lines();
  std::vector<std::string> lifecycle;
  for (const auto& l : all)
    if (l.rfind("authenticate", 0) != 0) lifecycle.push_back(l);
  // The new object is created before the old one is destroyed. There is no "destroy 2", because
  // oLogin still holds the second object.
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"create 1", "create 2", "destroy 1"}));
  ASSERT_NE(modPub::oLogin, nullptr);
}

TEST_F(RecordedLogin, ValuesTheComponentWritesBackAreKept) {
  AccountDatabase account(Backend::SQLite);
  ScopedEnv db("QUORVANE_TEST_DB", account.connection_string());
  ScopedEnv rewrite("QUORVANE_TEST_REWRITE_YEAR", "2030");
  accept(true);
  // The XML says 2026 and the component changes it to 2030 during the login; the module's variable
  // must end up with the component's value.
  EXPECT_EQ(modPub::LoginFromXml(login("<Year>2026</Year>")), "");
  EXPECT_EQ(modPub::sYear, "2030");
}

// The trade-module check against the stand-in host on each backend.
class TradeModules : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { modPub::oLogin.reset(); }
  void TearDown() override { modPub::oLogin.reset(); }
  TestRegistry registry_;
};

TEST_P(TradeModules, EnabledOnlyWhenAllThreeStartDatesAreDates) {
  const std::vector<std::string> options = {"dPUStartDate", "dSaleStartDate", "dSTStartDate"};
  struct Case {
    const char* what;
    std::optional<std::string> value;  // nullopt: SQL NULL
    bool remove = false;
  };
  // The first case deletes the row, so its value is not used. The others keep the row and change
  // only what it holds.
  const std::vector<Case> cases = {{"missing row", "", true}, {"empty", ""},
                                   {"NULL", std::nullopt},    {"spaces", "   "},
                                   {"not a date", "abc"},     {"impossible date", "2026-2-30"}};

  for (size_t which = 0; which < options.size(); ++which) {
    for (const Case& c : cases) {
      // A new database and host for each case keep one case's DELETE or UPDATE from reaching the
      // next, so exactly one of the three dates is bad each time.
      AccountDatabase account(GetParam());
      TestHost host(account);
      if (c.remove)
        account.execute("DELETE FROM Accinformation WHERE cName = ?", {options[which]});
      else if (c.value)
        account.execute("UPDATE Accinformation SET cValue = ? WHERE cName = ?",
                        {*c.value, options[which]});
      else
        account.execute("UPDATE Accinformation SET cValue = NULL WHERE cName = ?",
                        {options[which]});
      // Starts from true, so a false afterwards can only come from this login. The login itself
      // must still succeed: a bad start date switches the trade modules off but refuses nobody.
      modPub::bTradeEnabled = true;
      EXPECT_EQ(modPub::LoginFromXml(TestHost::login_xml()), "") << c.what;
      EXPECT_FALSE(modPub::bTradeEnabled) << options[which] << ": " << c.what;
    }
  }

  AccountDatabase account(GetParam());
  TestHost host(account);
  account.execute("UPDATE Accinformation SET cValue = ' 2026-01-01 ' WHERE cName = ?",
                  {options[0]});
  // The last case above left the flag false, so the true below is set by this login.
  EXPECT_EQ(modPub::LoginFromXml(TestHost::login_xml()), "");
  EXPECT_TRUE(modPub::bTradeEnabled) << "spaces around a date are removed";
}

TEST_P(TradeModules, RefusalLeavesTheFlagAsItWas) {
  AccountDatabase account(GetParam());
  TestHost host(account);
  // With both starting values, code that sets or clears the flag on a refusal fails in one of the
  // two rounds.
  for (bool before : {true, false}) {
    modPub::bTradeEnabled = before;
    EXPECT_NE(modPub::LoginFromXml(TestHost::login_xml({{"Password", "wrong"}})), "");
    EXPECT_EQ(modPub::bTradeEnabled, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, TradeModules, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace quorvane::test
