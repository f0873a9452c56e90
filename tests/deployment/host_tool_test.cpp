// quorvane-host as an operator meets it: each command refuses what it cannot do, keeps passwords
// off the screen and out of the process list, and writes secrets only where the operator alone
// can read them.
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"
#include "tool_run.hpp"

#include <quorvane/interface.hpp>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace quorvane::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A demo host made by quorvane-host init in a folder of the test's own.
class HostTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ToolRun init = run_tool("quorvane-host", {"init", "--year", "2026", "--cost", "min"});
    ASSERT_EQ(init.status, 0) << init.output;
  }

  host::HostDirectory directory() const {
    return host::HostDirectory(host::sqlite_connection_string(host_file_.string(), false));
  }

  std::string server_name() const { return directory().server_name(); }

  // The user's stored hash text, read from the table itself.
  std::string stored_hash(const std::string& user) const {
    db::Connection connection(host::sqlite_connection_string(host_file_.string(), false));
    std::vector<std::string> params = {user};
    auto rows = connection.query("SELECT password_hash FROM users WHERE user_id = ?", params);
    return rows.at_end() ? std::string() : rows.value(0).value_or("");
  }

  TempDir dir_;
  fs::path host_file_ = dir_ / "host.db";
  ScopedEnv host_{"QUORVANE_HOST", host_file_.string()};
};

TEST_F(HostTool, GrantRefusesAUserOrAnAccountThatDoesNotExist) {
  struct Case {
    const char* user;
    const char* account;
    const char* reported;
  };
  const Case cases[] = {{"nobody", "001", "用户 nobody 不存在"},
                        {"demo", "999", "账套 999 不存在"},
                        {"nobody", "999", "不存在"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.account);
    ToolRun run = run_tool("quorvane-host", {"grant", c.user, c.account});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, c.reported)) << run.output;
    EXPECT_FALSE(directory().has_right(c.user, c.account));
  }
  EXPECT_EQ(run_tool("quorvane-host", {"grant", "demo", "001"}).status, 0);
}

TEST_F(HostTool, LoginXmlRefusesALoginDateThatIsNoDate) {
  const std::vector<std::string> base = {"login-xml", "--account", "001",      "--year", "2026",
                                         "--user",    "demo",      "--server", "s"};
  for (const char* date : {"tomorrow", "2026-13-1", "2026-2-30", "30.6.2026", ""}) {
    SCOPED_TRACE(date);
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--date", date});
    ToolRun run = run_tool("quorvane-host", args, "pw\n");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(contains(run.output, std::string("'") + date + "'")) << run.output;
    EXPECT_FALSE(contains(run.output, "<Info>")) << run.output;
  }
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--date", "2026/6/30"});
  ToolRun run = run_tool("quorvane-host", args, "pw\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "<LoginDate>2026/6/30</LoginDate>")) << run.output;
}

TEST_F(HostTool, LoginXmlWritesItsOutputFileForTheOwnerAlone) {
  fs::path output = dir_ / "login.xml";
  std::ofstream(output) << "an older file anyone could read\n";
  chmod(output.c_str(), 0644);
  ToolRun run = run_tool("quorvane-host",
                         {"login-xml", "--account", "001", "--year", "2026", "--user", "demo",
                          "--server", "s", "--date", "2026-6-30", "--output", output.string()},
                         "the-secret\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(contains(run.output, "the-secret")) << run.output;
  struct stat info {};
  ASSERT_EQ(stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(contains(file_text(output), "<Password>the-secret</Password>"));
  EXPECT_FALSE(contains(file_text(output), "older"));
}

TEST_F(HostTool, AccountAddReadsTheConnectionStringOutOfTheProcessList) {
  const std::string connection =
      "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=acc;Uid=payer;"
      "Pwd={pass;word};";
  fs::path file = dir_ / "connection";
  std::ofstream(file) << connection << "\n";
  struct Case {
    const char* year;
    std::vector<std::string> options;
    std::optional<std::string> input;
  };
  const Case cases[] = {
      {"2027", {"--connection-file", file.string()}, std::nullopt},
      {"2028", {"--connection", "-"}, connection + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    std::vector<std::string> args = {"account", "add", "001", c.year};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun run = run_tool("quorvane-host", args, c.input);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(directory().account_year_connection("001", c.year), connection);
  }

  ToolRun visible =
      run_tool("quorvane-host", {"account", "add", "001", "2029", "--connection", connection});
  EXPECT_EQ(visible.status, 0) << visible.output;
  EXPECT_TRUE(contains(visible.output, "visible to every user in ps")) << visible.output;
  EXPECT_FALSE(contains(visible.output, "pass;word")) << visible.output;
  EXPECT_EQ(directory().account_year_connection("001", "2029"), connection);

  ToolRun empty =
      run_tool("quorvane-host", {"account", "add", "001", "2030", "--connection", "-"}, "\n");
  EXPECT_EQ(empty.status, 1) << empty.output;
  EXPECT_EQ(directory().account_year_connection("001", "2030"), std::nullopt);
}

TEST_F(HostTool, AccountAddWarnsOfAPasswordOnTheCommandLineHoweverItIsSpelled) {
  const std::vector<std::string> spellings = {
      "Pwd=Se-cr3t",  "PASSWORD=Se-cr3t", "Pwd\t=Se-cr3t",  "Pwd =Se-cr3t", " pwd=Se-cr3t",
      "Pwd= Se-cr3t", "Pwd={Se;cr3t}",    "Pwd= {Se-cr3t}", "Pwd={Se-cr3t", "\tPassword\t=Se-cr3t",
  };
  int year = 2040;
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    const std::string connection =
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=acc;Uid=payer;" + spelling;
    ToolRun run = run_tool("quorvane-host", {"account", "add", "001", std::to_string(++year),
                                             "--connection", connection});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "visible to every user in ps")) << run.output;
    EXPECT_FALSE(contains(run.output, "cr3t")) << run.output;
  }
  ToolRun none = run_tool("quorvane-host", {"account", "add", "001", "2050", "--connection",
                                            "Driver=SQLite3;Database=/nowhere/a.db;"});
  EXPECT_EQ(none.status, 0) << none.output;
  EXPECT_FALSE(contains(none.output, "visible to every user")) << none.output;
}

TEST_F(HostTool, UserAddRefusesAnEmptyPasswordFromAPipe) {
  for (const char* input : {"", "\n", "\r\n"}) {
    ToolRun run = run_tool("quorvane-host", {"user", "add", "empty", "--cost", "min"}, input);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "the password is empty")) << run.output;
    EXPECT_FALSE(directory().user_exists("empty"));
  }
  ToolRun run = run_tool("quorvane-host", {"user", "add", "piped", "--cost", "min"}, "pw-1\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(directory().verify_password("piped", "pw-1"));
}

TEST_F(HostTool, UserAddAsksTwiceWithoutEchoOnATerminal) {
  const std::string typed = "typed-Secret-7";
  TerminalRun run =
      run_tool_on_terminal("quorvane-host", {"user", "add", "clerk", "--cost", "min"},
                           {{"password: ", typed + "\r"}, {"password again: ", typed + "\r"}});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_FALSE(contains(run.screen, typed)) << "the password was echoed:\n" << run.screen;
  EXPECT_TRUE(run.echo_after);
  EXPECT_TRUE(directory().verify_password("clerk", typed));
}

TEST_F(HostTool, UserAddOnATerminalChangesNothingUnlessBothAnswersAgree) {
  struct Case {
    const char* what;
    std::vector<Turn> dialogue;
    int status;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"two answers that differ",
       {{"password: ", "first-answer\r"}, {"password again: ", "second-answer\r"}},
       1,
       "differ"},
      {"an empty answer", {{"password: ", "\r"}}, 1, "the password is empty"},
      {"a tab in both answers",
       {{"password: ", "pass\tword\r"}, {"password again: ", "pass\tword\r"}},
       1,
       "holds a tab"},
      {"interrupted at the prompt", {{"password: ", "half\x03"}}, 128 + SIGINT, ""},
      {"interrupted at the second prompt",
       {{"password: ", "whole\r"}, {"password again: ", "\x03"}},
       128 + SIGINT,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRun run = run_tool_on_terminal("quorvane-host",
                                           {"user", "add", "clerk", "--cost", "min"}, c.dialogue);
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_TRUE(contains(run.screen, c.reported)) << run.screen;
    EXPECT_TRUE(run.echo_after) << "the terminal was left without echo";
    EXPECT_FALSE(directory().user_exists("clerk"));
  }
}

// A password that no LoginXML could carry is refused where it is set and where a LoginXML is
// written; every other one is stored, and the LoginXML the tool writes for it logs in.
TEST_F(HostTool, PasswordsNoLoginXmlCouldCarryAreRefusedOnAPipe) {
  const std::vector<std::string> login_xml = {"login-xml",   "--account", "001",      "--year",
                                              "2026",        "--user",    "user",     "--server",
                                              server_name(), "--date",    "2026-6-30"};
  struct Case {
    const char* what;
    std::string input;
    const char* reported;  // empty: the password is taken
  };
  const std::vector<Case> cases = {
      {"a control character", "pass\x01word\n", "the character U+0001, which XML does not allow"},
      {"NUL", std::string("pass\0word\n", 10), "the character U+0000"},
      {"escape", "pass\x1bword\n", "the character U+001B"},
      {"unit separator", "pass\x1fword\n", "the character U+001F"},
      {"a tab", "pass\tword\n", "holds a tab, which separates the login values"},
      {"a carriage return inside", "pass\rword\n", "holds a carriage return"},
      {"U+FFFF", "pass\xef\xbf\xbfword\n", "the character U+FFFF"},
      {"U+FFFE", "pass\xef\xbf\xbeword\n", "the character U+FFFE"},
      {"bytes that are no UTF-8", "pass\xffword\n", "is not UTF-8 text"},
      {"a cut UTF-8 sequence", "pass\xe5\x8f\n", "is not UTF-8 text"},
      {"an encoded surrogate", "pass\xed\xa0\x80\n", "is not UTF-8 text"},
      {"markup characters", "&<>\"'\n", ""},
      {"DEL and C1 controls, which XML allows", "del\x7f\xc2\x85\n", ""},
      {"CJK and a character outside the BMP", "口令\xf0\x9d\x84\x9e\n", ""},
      {"spaces around", "  spaced out  \n", ""},
      {"a line end of CR LF", "crlf-ending\r\n", ""},
  };
  TestRegistry registry;
  InterfaceClient component;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun add = run_tool("quorvane-host", {"user", "add", "user"}, c.input);
    ToolRun xml = run_tool("quorvane-host", login_xml, c.input);
    if (*c.reported) {
      EXPECT_EQ(add.status, 1) << add.output;
      EXPECT_TRUE(contains(add.output, c.reported)) << add.output;
      EXPECT_TRUE(contains(add.output, "nothing was changed")) << add.output;
      EXPECT_FALSE(directory().user_exists("user"));
      EXPECT_EQ(xml.status, 1) << xml.output;
      EXPECT_TRUE(contains(xml.output, c.reported)) << xml.output;
      EXPECT_TRUE(contains(xml.output, "no LoginXML was written")) << xml.output;
      EXPECT_FALSE(contains(xml.output, "<Info>")) << xml.output;
      continue;
    }
    ASSERT_EQ(add.status, 0) << add.output;
    ASSERT_EQ(run_tool("quorvane-host", {"grant", "user", "001"}).status, 0);
    ASSERT_EQ(xml.status, 0) << xml.output;
    EXPECT_EQ(component.LogOff(xml.output), "True") << xml.output;
    ASSERT_EQ(run_tool("quorvane-host", {"user", "add", "user"}, "another password\n").status, 0);
    EXPECT_EQ(component.LogOff(xml.output), "用户名或密码错误") << "the old password still works";
  }
}

TEST_F(HostTool, CostIsOneForTheWholeDirectory) {
  struct Step {
    std::vector<std::string> args;
    const char* input;
    int status;
    const char* output;  // a part of what the tool prints
  };
  const std::vector<Step> steps = {
      {{"cost"}, "", 0, "min\n"},
      {{"user", "add", "clerk", "--cost", "interactive"},
       "pw-1\n",
       1,
       "hashes every password at its cost (min), not at interactive"},
      {{"user", "add", "clerk", "--cost", "min"}, "pw-1\n", 0, ""},
      {{"cost", "fast"}, "", 2, "'fast'"},
      {{"cost", "min", "moderate"}, "", 2, "'moderate'"},
      {{"cost", "interactive"}, "", 0, ""},
      {{"cost"}, "", 0, "interactive\n"},
      {{"user", "add", "clerk", "--cost", "min"}, "pw-2\n", 1, "its cost (interactive)"},
      {{"user", "add", "cashier"}, "pw-3\n", 0, ""},
  };
  for (const Step& step : steps) {
    std::string words;
    for (const std::string& word : step.args) words += word + " ";
    SCOPED_TRACE(words);
    ToolRun run = run_tool("quorvane-host", step.args, std::string(step.input));
    EXPECT_EQ(run.status, step.status) << run.output;
    EXPECT_TRUE(contains(run.output, step.output)) << run.output;
  }
  EXPECT_TRUE(directory().verify_password("clerk", "pw-1"));
  EXPECT_EQ(host::limits_in(stored_hash("clerk")), host::limits_of(host::HashCost::Minimum));
  EXPECT_EQ(host::limits_in(stored_hash("cashier")), host::limits_of(host::HashCost::Interactive));

  // A directory made before the setting: the costliest stored hash's cost, said so.
  db::Connection(host::sqlite_connection_string(host_file_.string(), false))
      .execute("DELETE FROM host_settings WHERE name = 'password_cost'");
  ToolRun unset = run_tool("quorvane-host", {"cost"});
  EXPECT_EQ(unset.status, 0) << unset.output;
  EXPECT_EQ(unset.output, "interactive, not set: the costliest stored hash's\n");
}

TEST_F(HostTool, InitStoresTheCostItIsGiven) {
  ToolRun bad = run_tool("quorvane-host", {"init", "--force", "--cost", "huge"});
  EXPECT_EQ(bad.status, 2) << bad.output;
  EXPECT_TRUE(contains(bad.output, "'huge'")) << bad.output;
  EXPECT_EQ(directory().password_cost(), host::HashCost::Minimum) << "the host was left alone";
  ToolRun init = run_tool("quorvane-host", {"init", "--force", "--year", "2026"});
  ASSERT_EQ(init.status, 0) << init.output;
  EXPECT_EQ(directory().password_cost(), host::HashCost::Interactive) << "the default";
  EXPECT_EQ(host::limits_in(stored_hash("demo")), host::limits_of(host::HashCost::Interactive));
}

}  // namespace
}  // namespace quorvane::test
