// LogOff through the loaded component, against the stand-in host on each backend.
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"

#include <quorvane/client.hpp>
#include <quorvane/interface.hpp>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

// The members are built in this order and destroyed in reverse, so the database exists before the
// host that is given it and outlives that host. Each test gets its own set.
class LogOff : public ::testing::TestWithParam<Backend> {
 protected:
  TestRegistry registry_;
  AccountDatabase account_{GetParam()};
  TestHost host_{account_};
};

TEST_P(LogOff, AnswersTrueForLoginDataThatLogIn) {
  InterfaceClient component;
  std::string login = TestHost::login_xml();
  EXPECT_EQ(component.LogOff(login), "True");
  EXPECT_EQ(login, TestHost::login_xml()) << "the caller's argument is left unchanged";

  // The same method is called again by name, with its argument in a Variant, so the late-bound
  // path must give the same answer as the typed client.
  std::vector<Variant> args = {Variant(TestHost::login_xml())};
  EXPECT_EQ(component.object().invoke("LogOff", args).to_text(), "True") << "late-bound call";
  EXPECT_EQ(component.object().invoke("logoff", args).to_text(), "True")
      << "names compare without case, as late-bound calls do";
}

TEST_P(LogOff, AnswersTheHostsReasonForEachRefusal) {
  // Each case changes only what its reason needs. Without a Server the default UNKNOW is used and
  // turns up in the reason. The 2025 case moves the date as well, so that the missing year is
  // reported and not a date outside the year. An unknown user, a wrong password and a missing
  // password share one text, so the answer does not tell which of them was wrong.
  const std::vector<std::pair<std::map<std::string, std::optional<std::string>>, std::string>>
      cases = {
          {{{"Server", "elsewhere"}}, "服务器 elsewhere 不存在"},
          {{{"Server", std::nullopt}}, "服务器 UNKNOW 不存在"},
          {{{"AccountCode", "002"}}, "账套 002 不存在"},
          {{{"Year", "2025"}, {"LoginDate", "2025-6-1"}}, "账套 001 没有 2025 年度"},
          {{{"UserID", "nobody"}}, "用户名或密码错误"},
          {{{"Password", "wrong"}}, "用户名或密码错误"},
          {{{"Password", std::nullopt}}, "用户名或密码错误"},
          {{{"LoginDate", "2027-1-1"}}, "登录日期 2027-1-1 不在 2026 会计年度内"},
      };
  InterfaceClient component;
  for (const auto& [overrides, reason] : cases) {
    std::string login = TestHost::login_xml(overrides);
    EXPECT_EQ(component.LogOff(login), reason);
  }
}

TEST_P(LogOff, RefusesAUserWithoutRightOnTheAccount) {
  // Opens the host's own directory, so what is added here is seen by the logins below.
  host::HostDirectory directory(host_.directory_connection());
  directory.add_user("guest", "访客", "guest-pw", host::HashCost::Minimum);
  InterfaceClient component;
  std::string login = TestHost::login_xml({{"UserID", "guest"}, {"Password", "guest-pw"}});
  EXPECT_EQ(component.LogOff(login), "用户 guest 无权使用账套 001");
  // The right is looked up at each login: the same component and the same text succeed as soon as
  // the grant is stored.
  directory.grant("guest", "001");
  EXPECT_EQ(component.LogOff(login), "True");
}

TEST_P(LogOff, TextThatIsNotXmlIsReportedAsSuch) {
  InterfaceClient component;
  // The loop variable is a copy, which gives each call a string it may modify. Unreadable text is
  // answered with a message, not with an exception.
  for (std::string bad : {"", "<Info>", "LoginXML"})
    EXPECT_EQ(component.LogOff(bad), "未能正确读入传入参数!");
}

TEST_P(LogOff, ConversionFailureReachesTheCallerAndTheNextCallWorks) {
  InterfaceClient component;
  std::string bad = TestHost::login_xml({{"Year", "abc"}});
  try {
    // A value that cannot be converted is thrown as an Error, unlike a refusal, which comes back
    // as text. The second call uses the same component to show that the failure leaves nothing
    // behind that blocks a later login.
    component.LogOff(bad);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_TYPE_MISMATCH);
  }
  std::string good = TestHost::login_xml();
  EXPECT_EQ(component.LogOff(good), "True");
}

TEST_P(LogOff, MissingAccountDatabaseIsACodedFailure) {
  host::HostDirectory directory(host_.directory_connection());
  TempDir dir;
  // Enters the host's account and year with a path in a new directory where no file was made, so
  // the login data are right and only opening the database can fail.
  directory.add_account_year({TestHost::kAccount, TestHost::kYear,
                              host::sqlite_connection_string((dir / "gone.db").string(), false)});
  InterfaceClient component;
  std::string login = TestHost::login_xml();
  try {
    component.LogOff(login);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_DATABASE);
  }
}

TEST_P(LogOff, LeavesTheJournalModeOfTheAccountDatabaseAlone) {
  TempDir dir;
  const std::string empty = (dir / "empty.db").string();
  // Creates a file of zero bytes and closes it at once. The braces matter: with parentheses the
  // line would declare a variable named empty.
  std::ofstream{empty};
  host::HostDirectory directory(host_.directory_connection());
  directory.add_account_year(
      {TestHost::kAccount, TestHost::kYear, host::sqlite_connection_string(empty, false)});
  InterfaceClient component;
  std::string login = TestHost::login_xml();
  EXPECT_THROW(component.LogOff(login), Error) << "an empty database has no tables";
  // SQLite keeps the WAL mode in the header of the database file, so switching it on would leave
  // more than zero bytes here.
  EXPECT_EQ(std::filesystem::file_size(empty), 0u) << "a read-only call writes nothing";
  EXPECT_FALSE(std::filesystem::exists(empty + "-wal"));

  // The mode is stored in the file, so a new connection still reads what was set at creation.
  db::Connection created(host_.directory_connection());
  EXPECT_EQ(created.query("PRAGMA journal_mode").value(0), "wal")
      << "the stand-in sets the journal mode when it creates a database";
}

// Needs no backend or host, since both calls fail before any login data are read.
TEST(LogOffCall, WrongArgumentsAreCodedFailures) {
  TestRegistry registry;
  Object component = CreateObject(QV_PROGID_INTERFACE);
  try {
    component.invoke("LogOff");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_BAD_ARGUMENT_COUNT);
  }
  try {
    component.invoke("NoSuchMethod");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_UNKNOWN_NAME);
  }
}

// Runs each TEST_P above once per backend; the lambda's text becomes the end of the test name and
// must differ between backends.
INSTANTIATE_TEST_SUITE_P(Backends, LogOff, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace quorvane::test
