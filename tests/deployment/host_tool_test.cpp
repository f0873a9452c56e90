// quorvane-host as an operator meets it: each command refuses what it cannot do, keeps passwords
// off the screen and out of the process list, and writes secrets only where the operator alone
// can read them.
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"
#include "tool_run.hpp"

#include <quorvane/interface.hpp>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

namespace quorvane::test {
namespace {

// Drives quorvane-host through its command line, standard input and a pseudo-terminal, then opens
// the host directory itself to see what was really stored. The HostTool fixture creates a demo
// host with init before each test. Refusals are checked twice, by status and message and by the
// absence of any change, and most tests also include an accepted input for contrast. Passwords are
// looked for in the captured output, where they must not appear.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

// Every row of every table of a database, in order, for comparing before and after a command.
std::string database_dump(const std::string& connection_string,
                          const std::vector<std::string>& tables) {
  db::Connection connection(connection_string);
  std::string dump;
  for (const std::string& table : tables) {
    dump += "[" + table + "]\n";
    std::vector<std::string> lines;
    auto rows = connection.query("SELECT * FROM " + table);
    for (; !rows.at_end(); rows.move_next()) {
      std::string line;
      for (size_t i = 0; i < rows.column_count(); ++i)
        line += rows.value(i).value_or("<NULL>") + "|";
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) dump += line + "\n";
  }
  return dump;
}

const std::vector<std::string> kDirectoryTables = {"host_settings", "accounts", "account_years",
                                                   "users", "grants"};
const std::vector<std::string> kAccountTables = {"customer", "vendor", "Accinformation",
                                                 "Ap_CloseBill"};

std::string file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return joined(names);
}

std::string file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A demo host made by quorvane-host init in a folder of the test's own.
class HostTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ToolRun init = run_tool("quorvane-host", {"init", "--demo", "--year", "2026", "--cost", "min"});
    ASSERT_EQ(init.status, 0) << init.output;
  }

  // Opens the directory anew on each call, so a check sees what the last run of the tool left
  // behind.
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
  // Depends on dir_ above, and host_ depends on this; the order of declaration must be kept.
  fs::path host_file_ = dir_ / "host.db";
  ScopedEnv host_{"QUORVANE_HOST", host_file_.string()};
};

TEST_F(HostTool, GrantRefusesAUserOrAnAccountThatDoesNotExist) {
  struct Case {
    const char* user;
    const char* account;
    const char* reported;
  };
  // With both names wrong the test accepts a complaint about either, so the last case looks only
  // for the shared words.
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
  // The same command with names that exist succeeds, so the refusals above are due to the names.
  EXPECT_EQ(run_tool("quorvane-host", {"grant", "demo", "001"}).status, 0);
}

TEST_F(HostTool, LoginXmlRefusesALoginDateThatIsNoDate) {
  const std::vector<std::string> base = {"login-xml", "--account", "001",      "--year", "2026",
                                         "--user",    "demo",      "--server", "s"};
  // Two of these have the right form but name no day: month 13, and 30 February. The empty string
  // must be refused too instead of counting as an option not given.
  for (const char* date : {"tomorrow", "2026-13-1", "2026-2-30", "30.6.2026", ""}) {
    SCOPED_TRACE(date);
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--date", date});
    // The last argument is the text for standard input, here the password, so the date is the one
    // thing wrong.
    ToolRun run = run_tool("quorvane-host", args, "pw\n");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(contains(run.output, std::string("'") + date + "'")) << run.output;
    EXPECT_FALSE(contains(run.output, "<Info>")) << run.output;
  }
  std::vector<std::string> args = base;
  // Slashes are accepted as separators, and the date is written into the document as it was typed.
  args.insert(args.end(), {"--date", "2026/6/30"});
  ToolRun run = run_tool("quorvane-host", args, "pw\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "<LoginDate>2026/6/30</LoginDate>")) << run.output;
}

TEST_F(HostTool, LoginXmlWritesItsOutputFileForTheOwnerAlone) {
  fs::path output = dir_ / "login.xml";
  // The output file exists beforehand with mode 0644. Asking for 0600 when opening would not
  // change the mode of an existing file, so this case shows that the tool tightens it and replaces
  // the old text.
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
  // The file ends in a line feed and the piped text in a carriage return and line feed; the stored
  // string must equal the connection string without either.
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

  // Giving the string as an argument still works but draws a warning, and the warning must not
  // repeat the password.
  ToolRun visible =
      run_tool("quorvane-host", {"account", "add", "001", "2029", "--connection", connection});
  EXPECT_EQ(visible.status, 0) << visible.output;
  EXPECT_TRUE(contains(visible.output, "visible to every user in ps")) << visible.output;
  EXPECT_FALSE(contains(visible.output, "pass;word")) << visible.output;
  EXPECT_EQ(directory().account_year_connection("001", "2029"), connection);

  // A lone line break leaves an empty string, which is refused, and the year is not added.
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
  // Nothing at all, and a bare line ending of either kind, count as an empty password.
  for (const char* input : {"", "\n", "\r\n"}) {
    ToolRun run = run_tool("quorvane-host", {"user", "add", "empty", "--cost", "min"}, input);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "the password is empty")) << run.output;
    EXPECT_FALSE(directory().user_exists("empty"));
  }
  ToolRun run = run_tool("quorvane-host", {"user", "add", "piped", "--cost", "min"}, "pw-1\n");
  EXPECT_EQ(run.status, 0) << run.output;
  // Verifies without the line feed that was piped in, so the line ending must not become part of
  // the password.
  EXPECT_TRUE(directory().verify_password("piped", "pw-1"));
}

TEST_F(HostTool, UserAddAsksTwiceWithoutEchoOnATerminal) {
  const std::string typed = "typed-Secret-7";
  // Each turn pairs a prompt with the answer typed to it; the carriage return is what the Enter
  // key sends.
  TerminalRun run =
      run_tool_on_terminal("quorvane-host", {"user", "add", "clerk", "--cost", "min"},
                           {{"password: ", typed + "\r"}, {"password again: ", typed + "\r"}});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_FALSE(contains(run.screen, typed)) << "the password was echoed:\n" << run.screen;
  // Echo has to be turned off while typing and be on again once the tool has ended.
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
  ToolRun bad = run_tool("quorvane-host", {"init", "--demo", "--force", "--cost", "huge"});
  EXPECT_EQ(bad.status, 2) << bad.output;
  EXPECT_TRUE(contains(bad.output, "'huge'")) << bad.output;
  EXPECT_EQ(directory().password_cost(), host::HashCost::Minimum) << "the host was left alone";
  ToolRun init = run_tool("quorvane-host", {"init", "--demo", "--force", "--year", "2026"});
  ASSERT_EQ(init.status, 0) << init.output;
  EXPECT_EQ(directory().password_cost(), host::HashCost::Interactive) << "the default";
  EXPECT_EQ(host::limits_in(stored_hash("demo")), host::limits_of(host::HashCost::Interactive));
}

// The commands a new operator runs, from an empty directory made by init to a login, on an SQLite
// file and on a PostgreSQL database named by a connection string.
TEST(HostToolInit, MakesAnEmptyDirectoryOnEitherEngine) {
  for (Backend backend : backends()) {
    SCOPED_TRACE(backend_name(backend));
    TempDir dir;
    std::optional<AccountDatabase> database;
    std::string where = (dir / "host" / "host.db").string();
    if (backend == Backend::PostgreSQL) {
      database.emplace(Backend::PostgreSQL);
      where = database->connection_string();
    }
    ScopedEnv host("QUORVANE_HOST", where);
    TestRegistry registry;
    InterfaceClient component;
    struct Step {
      std::vector<std::string> args;
      std::optional<std::string> input;
      int status;
      std::string output;  // a part of what the tool prints; "" for an empty output
    };
    const std::string account = (dir / "account.db").string();
    const std::vector<Step> steps = {
        {{"user", "add", "clerk"},
         "pw-1\n",
         1,
         backend == Backend::SQLite ? "主机目录 " + where + " 不存在" : "holds no host directory"},
        {{"init", "--cost", "min", "--server", "s"}, std::nullopt, 0, "empty host directory"},
        {{"init", "--cost", "min"}, std::nullopt, 1, "--force"},
        {{"account", "list"}, std::nullopt, 0, ""},
        {{"user", "list"}, std::nullopt, 0, ""},
        {{"account", "add", "001", "2026", "--sqlite", account, "--create-tables", "--start-date",
          "2026-1-1"},
         std::nullopt,
         0,
         ""},
        {{"user", "add", "clerk"}, "pw-1\n", 0, ""},
        {{"grant", "clerk", "001"}, std::nullopt, 0, ""},
        {{"account", "list"}, std::nullopt, 0, "001\t001\n  2026\tDriver=SQLite3;"},
        {{"user", "list"}, std::nullopt, 0, "clerk\tclerk\t001\n"},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(joined(step.args));
      ToolRun run = run_tool("quorvane-host", step.args, step.input);
      EXPECT_EQ(run.status, step.status) << run.output;
      if (step.output.empty())
        EXPECT_EQ(run.output, "");
      else
        EXPECT_TRUE(contains(run.output, step.output)) << run.output;
    }
    ToolRun xml =
        run_tool("quorvane-host",
                 {"login-xml", "--account", "001", "--user", "clerk", "--server", "s"}, "pw-1\n");
    ASSERT_EQ(xml.status, 0) << xml.output;
    EXPECT_EQ(component.LogOff(xml.output), "True") << xml.output;

    ToolRun again =
        run_tool("quorvane-host", {"init", "--force", "--cost", "min", "--server", "s"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(run_tool("quorvane-host", {"account", "list"}).output, "") << "made anew, empty";
    EXPECT_EQ(component.LogOff(xml.output), "账套 001 不存在");
  }
}

// The demo host needs files beside an SQLite directory: on a connection string it is refused
// before anything is made.
TEST(HostToolInit, RefusesTheDemoHostOnAConnectionString) {
  TempDir dir;
  fs::path file = dir / "host.db";
  ScopedEnv host("QUORVANE_HOST", "Driver=SQLite3;Database=" + file.string() + ";");
  ToolRun run = run_tool("quorvane-host", {"init", "--demo", "--cost", "min"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "--demo")) << run.output;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// On a machine without a host directory, account add fails before it touches the account
// database, and succeeds once init has made the directory.
TEST(HostToolInit, AccountAddBeforeInitChangesNothing) {
  TempDir dir;
  ScopedEnv host("QUORVANE_HOST", (dir / "host" / "host.db").string());
  const std::vector<std::string> add = {
      "account", "add", "001", "2026", "--sqlite", (dir / "acc.db").string(), "--create-tables"};
  ToolRun before = run_tool("quorvane-host", add);
  EXPECT_EQ(before.status, 1) << before.output;
  EXPECT_TRUE(contains(before.output, "不存在")) << before.output;
  EXPECT_TRUE(fs::is_empty(dir.path())) << file_names(dir.path());
  ASSERT_EQ(run_tool("quorvane-host", {"init", "--cost", "min"}).status, 0);
  ToolRun after = run_tool("quorvane-host", add);
  EXPECT_EQ(after.status, 0) << after.output;
}

// A command that fails leaves the directory, the account database and the folder's files as they
// were, whether it fails at its first check or after it has begun to write.
TEST_F(HostTool, AFailingCommandChangesNothing) {
  const fs::path account = dir_ / "account-001-2026.db";
  const std::string account_connection = host::sqlite_connection_string(account.string(), false);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {{"init"}, std::nullopt, 1, "exists; use --force"},
      {{"init", "--demo", "--year", "2026"}, std::nullopt, 1, "exists; use --force"},
      {{"account", "add", "002", "2026", "--sqlite", account.string(), "--create-tables"},
       std::nullopt,
       1,
       "already exists"},
      {{"account", "add", "002", "2026", "--sqlite", (dir_ / "fresh.db").string(), "--demo-rows"},
       std::nullopt,
       1,
       "no such table"},
      {{"account", "add", "002", "2026", "--connection", "-", "--create-tables"},
       "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=none;Uid=u;\n",
       1,
       "Quorvane.Database"},
      {{"account", "add", "001", "2026", "--sqlite", account.string(), "--start-date", "2026-13-1"},
       std::nullopt,
       2,
       "'2026-13-1'"},
      {{"account", "add", "002", "0", "--sqlite", account.string()}, std::nullopt, 2, "'0'"},
      {{"account", "remove", "999"}, std::nullopt, 1, "账套 999 不存在"},
      {{"user", "password", "nobody"}, "pw\n", 1, "nobody does not exist"},
      {{"user", "password", "demo"}, "pass\tword\n", 1, "holds a tab"},
      {{"user", "password", "demo"}, "\n", 1, "the password is empty"},
      {{"user", "remove", "nobody"}, std::nullopt, 1, "用户 nobody 不存在"},
      {{"revoke", "demo", "999"}, std::nullopt, 1, "没有账套 999 的权限"},
      {{"revoke", "nobody", "001"}, std::nullopt, 1, "没有账套 001 的权限"},
  };
  const std::string directory_before =
      database_dump(host::sqlite_connection_string(host_file_.string(), false), kDirectoryTables);
  const std::string account_before = database_dump(account_connection, kAccountTables);
  const std::string files_before = file_names(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ToolRun run = run_tool("quorvane-host", c.args, c.input);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(contains(run.output, c.reported)) << run.output;
    EXPECT_EQ(
        database_dump(host::sqlite_connection_string(host_file_.string(), false), kDirectoryTables),
        directory_before);
    EXPECT_EQ(database_dump(account_connection, kAccountTables), account_before);
    EXPECT_EQ(file_names(dir_.path()), files_before);
  }
}

// What an operator needs instead of sqlite3: lists, removal with what hangs on it, revoking and
// a new password; passwords in connection strings never shown.
TEST_F(HostTool, ListsRemovesRevokesAndSetsPasswords) {
  TestRegistry registry;
  InterfaceClient component;
  fs::path connection_file = dir_ / "connection";
  std::ofstream(connection_file) << "Driver={PostgreSQL Unicode};Server=h;Database=d;Uid=u;"
                                    "Pwd={pa;ss};\n";
  struct Step {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    std::string output;  // a part of what the tool prints
  };
  const std::string second = (dir_ / "second.db").string();
  const std::vector<Step> steps = {
      {{"account", "add", "002", "9999", "--sqlite", second, "--create-tables", "--name", "第二"},
       std::nullopt,
       0,
       "can export customers and suppliers but not generate vouchers"},
      {{"account", "add", "002", "100", "--connection-file", connection_file.string()},
       std::nullopt,
       0,
       ""},
      {{"user", "add", "clerk"}, "pw-1\n", 0, ""},
      {{"grant", "clerk", "001"}, std::nullopt, 0, ""},
      {{"grant", "clerk", "002"}, std::nullopt, 0, ""},
      {{"grant", "demo", "002"}, std::nullopt, 0, ""},
      {{"account", "list"},
       std::nullopt,
       0,
       "001\t演示账套\n  2026\tDriver=SQLite3;Database=" + (dir_ / "account-001-2026.db").string() +
           ";Timeout=5000;StepAPI=1;NoCreat=1;\n002\t第二\n  100\tDriver={PostgreSQL Unicode};"
           "Server=h;Database=d;Uid=u;Pwd=***;\n  9999\tDriver=SQLite3;Database=" +
           second},
      {{"user", "list"}, std::nullopt, 0, "clerk\tclerk\t001 002\ndemo\t演示用户\t001 002\n"},
      {{"revoke", "clerk", "001"}, std::nullopt, 0, ""},
      {{"user", "list"}, std::nullopt, 0, "clerk\tclerk\t002\n"},
      {{"account", "remove", "002"}, std::nullopt, 0, "stays as it is"},
      {{"user", "list"}, std::nullopt, 0, "clerk\tclerk\t\ndemo\t演示用户\t001\n"},
      {{"account", "list"}, std::nullopt, 0, "001\t演示账套\n  2026\t"},
      {{"user", "password", "demo"}, "new-password\n", 0, ""},
      {{"user", "remove", "clerk"}, std::nullopt, 0, ""},
      {{"user", "list"}, std::nullopt, 0, "demo\t演示用户\t001\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(joined(step.args));
    ToolRun run = run_tool("quorvane-host", step.args, step.input);
    EXPECT_EQ(run.status, step.status) << run.output;
    EXPECT_TRUE(contains(run.output, step.output)) << run.output;
    EXPECT_FALSE(contains(run.output, "pa;ss")) << run.output;
  }
  host::HostDirectory after = directory();
  EXPECT_FALSE(after.account_exists("002"));
  EXPECT_EQ(after.account_year_connection("002", "100"), std::nullopt);
  EXPECT_FALSE(after.has_right("demo", "002"));
  EXPECT_FALSE(after.user_exists("clerk"));
  EXPECT_FALSE(after.has_right("clerk", "002"));
  EXPECT_TRUE(fs::exists(second)) << "the account database was removed with the account";
  EXPECT_TRUE(after.verify_password("demo", "new-password"));
  EXPECT_EQ(host::limits_in(stored_hash("demo")), host::limits_of(host::HashCost::Minimum))
      << "the new password at the directory's cost";
  std::string old_login = file_text(dir_ / "demo-login.xml");
  EXPECT_EQ(component.LogOff(old_login), "用户名或密码错误");
}

// How SQLite runs the pay-state update on an account database: "SCAN" reads every bill.
std::string pay_state_plan(const fs::path& database) {
  db::Connection connection(host::sqlite_connection_string(database.string(), false));
  std::string plan;
  for (auto rows = connection.query(
           "EXPLAIN QUERY PLAN UPDATE Ap_CloseBill SET PayState = ? WHERE UniqueID = ? OR "
           "UniqueIDALL = ?",
           std::vector<std::string>{"s", "a", "a"});
       !rows.at_end(); rows.move_next())
    plan += rows.value("detail").value_or("") + "\n";
  return plan;
}

TEST_F(HostTool, AccountUpgradeIndexesTheBillsOfAnOlderDatabaseAndChangesNothingElse) {
  const fs::path database = dir_ / "account-001-2026.db";
  EXPECT_TRUE(contains(pay_state_plan(database), "MULTI-INDEX OR")) << pay_state_plan(database);
  EXPECT_FALSE(contains(pay_state_plan(database), "SCAN")) << pay_state_plan(database);

  // Bills as an older host made them: no constraint, no index.
  {
    db::Connection account(host::sqlite_connection_string(database.string(), false));
    account.execute("DROP TABLE Ap_CloseBill");
    account.execute(
        "CREATE TABLE Ap_CloseBill (cVouchID TEXT, cVouchType TEXT, dVouchDate TEXT,"
        " cDwCode TEXT, iAmount TEXT, cCurrency TEXT, cBank TEXT, cAccount TEXT, cDigest TEXT,"
        " bReverse TEXT, UniqueID TEXT, UniqueIDALL TEXT, PayState TEXT)");
    account.execute(
        "INSERT INTO Ap_CloseBill (cVouchID, UniqueID, UniqueIDALL) VALUES ('X-1', 'A', 'B')");
  }
  EXPECT_TRUE(contains(pay_state_plan(database), "SCAN")) << pay_state_plan(database);
  const std::string before =
      database_dump(host::sqlite_connection_string(database.string(), false), kAccountTables);

  struct Step {
    std::vector<std::string> args;
    int status;
    std::string output;  // a part of what the tool prints
  };
  const Step steps[] = {
      {{"account", "upgrade", "001"}, 0, "account 001, year 2026: bills indexed: Driver=SQLite3"},
      {{"account", "upgrade"}, 0, "account 001, year 2026: bills indexed"},  // again: no change
      {{"account", "upgrade", "009"}, 1, "账套 009 不存在"},
      {{"account", "upgrade", "001", "002"}, 2, "at most one account"},
      {{"account", "upgrade", "--name", "x"}, 2, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(joined(step.args));
    ToolRun run = run_tool("quorvane-host", step.args);
    EXPECT_EQ(run.status, step.status) << run.output;
    EXPECT_TRUE(contains(run.output, step.output)) << run.output;
  }
  EXPECT_TRUE(contains(pay_state_plan(database), "MULTI-INDEX OR")) << pay_state_plan(database);
  EXPECT_FALSE(contains(pay_state_plan(database), "SCAN")) << pay_state_plan(database);
  EXPECT_EQ(database_dump(host::sqlite_connection_string(database.string(), false), kAccountTables),
            before);
}

// Without --year, login-xml takes the account's only year, and a login date inside it.
TEST_F(HostTool, LoginXmlTakesTheAccountsYear) {
  const std::vector<std::string> args = {"login-xml", "--account", "001", "--user",
                                         "demo",      "--server",  "s"};
  ToolRun run = run_tool("quorvane-host", args, "pw\n");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "<Year>2026</Year><UserID>")) << run.output;
  EXPECT_TRUE(contains(run.output, "<LoginDate>2026-")) << run.output;

  ASSERT_EQ(run_tool("quorvane-host", {"account", "add", "001", "2027", "--sqlite",
                                       (dir_ / "2027.db").string(), "--create-tables"})
                .status,
            0);
  ToolRun two = run_tool("quorvane-host", args, "pw\n");
  EXPECT_EQ(two.status, 2) << two.output;
  EXPECT_TRUE(contains(two.output, "the years 2026, 2027; give --year")) << two.output;

  std::vector<std::string> outside = args;
  outside.insert(outside.end(), {"--year", "2027", "--date", "2026-12-31"});
  ToolRun refused = run_tool("quorvane-host", outside, "pw\n");
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_TRUE(contains(refused.output, "'2026-12-31' lies outside the accounting year 2027"))
      << refused.output;
  EXPECT_FALSE(contains(refused.output, "<Info>")) << refused.output;
}

// A host directory that the user running the payment system cannot read: the login component
// fails with a coded failure that names the file and why, in Chinese.
TEST_F(HostTool, AnUnreadableDirectoryIsReportedWithItsFileAndReason) {
  TestRegistry registry;
  // The other user reads the registry; only the host directory is kept from them.
  chmod(registry.path().parent_path().c_str(), 0755);
  chmod(registry.path().c_str(), 0644);
  const std::string login = file_text(dir_ / "demo-login.xml");
  struct Case {
    const char* what;
    mode_t folder_mode;
    mode_t file_mode;
    std::string reported;
  };
  const Case cases[] = {
      {"the file", 0755, 0600, "主机目录文件 " + host_file_.string() + " 无法读取：权限不足"},
      {"its folder", 0700, 0600, "无法访问 " + host_file_.string() + "：权限不足"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Permissions do not hold root back: the tool runs as another user then.
    bool as_root = geteuid() == 0;
    chmod(dir_.path().c_str(), as_root ? c.folder_mode : c.folder_mode & 0600);
    chmod(host_file_.c_str(), as_root ? c.file_mode : 0);
    ToolRun run =
        as_root ? run_program("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          built_tool("quorvane").string(), "call", "LogOff", login})
                : run_tool("quorvane", {"call", "LogOff", login});
    chmod(dir_.path().c_str(), 0700);
    chmod(host_file_.c_str(), 0600);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "failure from Quorvane.Host, code -200: " + c.reported))
        << run.output;
    EXPECT_FALSE(contains(run.output, "filesystem")) << run.output;
  }
}

}  // namespace
}  // namespace quorvane::test
