// The tools as an operator meets them: --help on every tool and command shows the usage and does
// nothing else, usage errors, versions, and what a call says when its result is lost.
#include "support/test_support.hpp"
#include "tool_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace quorvane::test {
namespace {

TEST(Help, EveryToolAndCommandShowsItsUsageAndActsNot) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    const char* usage;  // what the text starts with
  };
  const std::vector<Case> cases = {
      {"quorvane", {"--help"}, "usage: quorvane COMMAND"},
      {"quorvane", {"-h"}, "usage: quorvane COMMAND"},
      {"quorvane", {"call", "--show-args", "-h"}, "usage: quorvane call "},
      {"quorvane", {"register", "--help"}, "usage: quorvane register [--system | --user] LIBRARY"},
      {"quorvane",
       {"unregister", "--help"},
       "usage: quorvane unregister [--system | --user] LIBRARY"},
      {"quorvane", {"call", "--help"}, "usage: quorvane call "},
      {"quorvane", {"preview-windows", "--help"}, "usage: quorvane preview-windows DIR"},
      {"quorvane", {"doctor", "--help"}, "usage: quorvane doctor"},
      {"quorvane-host", {"--help"}, "usage: quorvane-host COMMAND"},
      {"quorvane-host", {"-h"}, "usage: quorvane-host COMMAND"},
      {"quorvane-host", {"init", "--yaer", "2020", "-h"}, "usage:\n  init "},
      {"quorvane-host", {"init", "--help"}, "usage:\n  init "},
      {"quorvane-host", {"init", "--force", "--help"}, "usage:\n  init "},
      {"quorvane-host", {"account", "add", "--help"}, "usage:\n  account add CODE YEAR"},
      {"quorvane-host", {"user", "add", "--help"}, "usage:\n  user add USER"},
      {"quorvane-host", {"grant", "--help"}, "usage:\n  grant USER ACCOUNT"},
      {"quorvane-host", {"login-xml", "--help"}, "usage:\n  login-xml --account CODE"},
  };
  TempDir dir;
  ScopedEnv registry("QUORVANE_REGISTRY", (dir / "registry").string());
  ScopedEnv host("QUORVANE_HOST", (dir / "host.db").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.front());
    ToolRun run = run_tool(c.tool, c.args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.rfind(c.usage, 0), 0u) << run.output;
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the command ran instead of showing its usage";
  }
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What an operator needs to call the component without copying from a script: every method with
// its arguments and an example call, and the LoginXML elements with their defaults, both in
// quorvane call --help and in quorvane(1).
TEST(Help, CallHelpAndManualListEveryMethodAndTheLoginDefaults) {
  // The arguments begin with a space, or are empty, so that they can be appended directly to the
  // name or to LoginXML.
  struct Method {
    const char* name;
    const char* arguments;  // after LoginXML
  };
  const std::vector<Method> methods = {{"GetCustomers", ""},
                                       {"GetSuppliers", ""},
                                       {"GetCustomer", " Abbreviation"},
                                       {"GetSupplier", " Abbreviation"},
                                       {"GetCustomerByGUID", " GUID"},
                                       {"GetSupplierByGUID", " GUID"},
                                       {"SetVouchPayState", " VouchPayStateXML"},
                                       {"GeneratePayMentOrder", " PayMentOrderXML IsCustumer"},
                                       {"GenerateReceiptVoucher", " ReceiptVoucherXML IsVendor"},
                                       {"LogOff", ""}};
  // An empty fallback means that the default is the empty text, which the help and the manual
  // express in words.
  struct Element {
    const char* name;
    const char* fallback;
  };
  const std::vector<Element> login = {
      {"AccountCode", "9999"},   {"Year", "0"},        {"UserID", "other"}, {"Password", ""},
      {"LoginDate", "1900-1-1"}, {"Server", "UNKNOW"}, {"pSubId", "DP"}};
  ToolRun help = run_tool("quorvane", {"call", "--help"});
  ASSERT_EQ(help.status, 0) << help.output;
  // roff writes a hyphen as \-; the page is compared as it reads.
  std::string manual = ReadFile(QUORVANE_MAN_PAGE);
  // Each pass removes one backslash and keeps the hyphen, so 1900\-1\-1 becomes 1900-1-1 after two
  // passes. The loop ends because every pass leaves one escape fewer.
  for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  // Stops here when the page is missing, before the searches below report every method as
  // undocumented.
  ASSERT_FALSE(manual.empty()) << QUORVANE_MAN_PAGE;

  for (const Method& m : methods) {
    SCOPED_TRACE(m.name);
    // The line break and two spaces tie the match to the start of an entry, and the space after
    // the name keeps GetCustomer from being satisfied by GetCustomers.
    EXPECT_NE(help.output.find(std::string("\n  ") + m.name + " LOGIN" + m.arguments),
              std::string::npos)
        << help.output;
    // Expects the macro line with the name in bold and the arguments in one quoted string, such as
    // .BI GetCustomer " LoginXML Abbreviation".
    EXPECT_NE(manual.find(std::string(".BI ") + m.name + " \" LoginXML" + m.arguments + "\""),
              std::string::npos);
    // An example counts when its line starts with the command and has the method as a word between
    // spaces. The trailing space also means that something must follow the name, as the login
    // argument does.
    bool example = false;
    std::istringstream lines(manual);
    for (std::string line; std::getline(lines, line);)
      example = example || (line.starts_with("quorvane call ") &&
                            line.find(std::string(" ") + m.name + " ") != std::string::npos);
    EXPECT_TRUE(example) << "quorvane(1) has no example call of the method";
  }
  for (const Element& e : login) {
    SCOPED_TRACE(e.name);
    // The help shows the default in brackets: Year (0), but Password (empty).
    std::string fallback = *e.fallback ? e.fallback : "empty";
    EXPECT_NE(help.output.find(std::string(e.name) + " (" + fallback + ")"), std::string::npos)
        << help.output;
    size_t entry = manual.find(std::string(".TP\n.B ") + e.name + "\n");
    ASSERT_NE(entry, std::string::npos) << "quorvane(1) does not describe the element";
    // Cuts out this element's entry, up to the next .TP, so that a default given for a neighbour
    // cannot pass for it. The search starts at entry + 1 because the entry itself begins with .TP;
    // for the last entry substr stops at the end of the page.
    std::string text = manual.substr(entry, manual.find(".TP", entry + 1) - entry);
    // A default value is expected in bold, such as \fBUNKNOW\fP. The hyphens in the login date
    // match because their escapes were removed above.
    EXPECT_NE(text.find(*e.fallback ? std::string("default \\fB") + e.fallback + "\\fP"
                                    : std::string("default the empty text")),
              std::string::npos)
        << text;
  }
}

TEST(Help, AMistakenCommandLineIsAUsageError) {
  // Covers a missing argument, an unknown option, a surplus word and an unknown command. Only the
  // status is checked here; the wording is left to the larger table below.
  const std::vector<std::vector<std::string>> cases = {{"register"},
                                                       {"call", "--no-such-option", "LogOff"},
                                                       {"doctor", "extra"},
                                                       {"no-such-command"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    ToolRun run = run_tool("quorvane", args);
    EXPECT_EQ(run.status, 2) << run.output;
  }
}

// A reply that never reached its reader is no success: a script would go on without it.
TEST(ToolCall, AResultThatCannotBeWrittenEndsWithStatusOne) {
  TestRegistry registry({"libquorvane.so"});
  // Built as text for sh, because the redirection of standard output has to be done by a shell.
  const std::string call = built_tool("quorvane").string() + " call LogOff not-a-document";
  // The control run: the same call succeeds when its output can be written, so a status of 1 in
  // the next run comes from the writing and not from the argument.
  ToolRun written = run_program("sh", {"-c", call + " >/dev/null"});
  EXPECT_EQ(written.status, 0) << written.output;
  // Every write to /dev/full fails as on a full disk. Standard error is not redirected, so the
  // message can still be captured.
  ToolRun lost = run_program("sh", {"-c", call + " >/dev/full"});
  EXPECT_EQ(lost.status, 1) << lost.output;
  EXPECT_NE(lost.output.find("standard output"), std::string::npos) << lost.output;
}

TEST(Help, EveryUsageErrorExitsWithStatusTwoAndNamesTheWord) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    const char* named;  // the offending word as the message quotes it
  };
  const std::vector<Case> cases = {
      {"quorvane", {"--no-such-option"}, "'--no-such-option'"},
      {"quorvane", {"no-such-command"}, "'no-such-command'"},
      {"quorvane", {"call", "--no-such-option", "LogOff"}, "'--no-such-option'"},
      {"quorvane", {"call", "-x", "LogOff"}, "'-x'"},
      {"quorvane", {"call", "--show-args=yes", "LogOff"}, "'--show-args'"},
      {"quorvane", {"register", "--force", "lib.so"}, "'--force'"},
      {"quorvane", {"doctor", "extra"}, "'extra'"},
      {"quorvane-host", {"--no-such-option"}, "'--no-such-option'"},
      {"quorvane-host", {"no-such-command"}, "'no-such-command'"},
      {"quorvane-host", {"init", "--yaer", "2020"}, "'--yaer'"},
      {"quorvane-host", {"init", "--year"}, "'--year'"},
      {"quorvane-host", {"init", "--force=yes"}, "'--force'"},
      {"quorvane-host", {"init", "surplus"}, "'surplus'"},
      {"quorvane-host", {"account", "rename", "001"}, "'account rename'"},
      {"quorvane-host", {"account", "list", "extra"}, "'extra'"},
      {"quorvane-host", {"account", "list", "--sqlite", "a.db"}, "'--sqlite'"},
      {"quorvane-host", {"user", "password"}, "user password USER"},
      {"quorvane-host", {"user", "remove", "u", "--name", "n"}, "'--name'"},
      {"quorvane-host", {"revoke", "demo"}, "revoke USER ACCOUNT"},
      {"quorvane-host", {"account", "add", "001", "abc", "--sqlite", "a.db"}, "'abc'"},
      {"quorvane-host", {"account", "add", "001", "99999", "--sqlite", "a.db"}, "'99999'"},
      {"quorvane-host", {"account", "add", "001", "02026", "--sqlite", "a.db"}, "'02026'"},
      {"quorvane-host", {"account", "add", "001", "99", "--sqlite", "a.db"}, "from 100 to 9999"},
      {"quorvane-host",
       {"account", "add", "001", "2026", "--sqlite", "a.db", "--start-date", "notadate"},
       "'notadate'"},
      {"quorvane-host", {"init", "--demo", "--year", "abc"}, "'abc'"},
      {"quorvane-host", {"init", "--year", "2026"}, "--demo"},
      {"quorvane-host",
       {"login-xml", "--account", "001", "--year", "2026", "--user", "u", "--server", "s", "--date",
        "2027-1-1"},
       "'2027-1-1' lies outside the accounting year 2026"},
      {"quorvane-host",
       {"login-xml", "--account", "001", "--year", "20.26", "--user", "u", "--server", "s"},
       "'20.26'"},
      {"quorvane", {"call", "LogOff"}, "LogOff takes 1 argument, not 0: LogOff LOGIN"},
      {"quorvane", {"call", "logoff", "a", "b"}, "LogOff LOGIN"},
      {"quorvane", {"call", "GetCustomer", "a"}, "GetCustomer LOGIN Abbreviation"},
      {"quorvane",
       {"call", "GeneratePayMentOrder", "a", "b"},
       "GeneratePayMentOrder LOGIN PayMentOrderXML IsCustumer"},
      {"quorvane", {"call", "SetVouchPayState", "@/no/such/file"}, "LOGIN VouchPayStateXML"},
      {"quorvane-host", {"account", "add", "001", "2026"}, "--connection-file"},
      {"quorvane-host",
       {"account", "add", "001", "2026", "--sqlite", "a.db", "--connection", "-"},
       "--sqlite"},
      {"quorvane-host", {"user", "add", "u", "--cost", "fast"}, "'fast'"},
      {"quorvane-host", {"grant", "demo"}, "grant USER ACCOUNT"},
      {"quorvane-host", {"grant", "demo", "001", "002"}, "'002'"},
      {"quorvane-host", {"login-xml", "--account", "001"}, "'--user'"},
  };
  TempDir dir;
  ScopedEnv registry("QUORVANE_REGISTRY", (dir / "registry").string());
  ScopedEnv host("QUORVANE_HOST", (dir / "host.db").string());
  for (const Case& c : cases) {
    std::string command = c.tool;
    for (const std::string& arg : c.args) command += " " + arg;
    SCOPED_TRACE(command);
    ToolRun run = run_tool(c.tool, c.args);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("--help shows how"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the command ran";
  }
}

TEST(Help, EveryToolAndCommandShowsTheProjectVersion) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"quorvane", {"--version"}},
      {"quorvane", {"call", "--version"}},
      {"quorvane", {"doctor", "--version"}},
      {"quorvane-host", {"--version"}},
      {"quorvane-host", {"init", "--version"}},
      {"quorvane-host", {"login-xml", "--version"}},
  };
  TempDir dir;
  ScopedEnv host("QUORVANE_HOST", (dir / "host.db").string());
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(std::string(tool) + " " + args.front());
    ToolRun run = run_tool(tool, args);
    EXPECT_EQ(run.status, 0) << run.output;
    // Compares the complete output, so any additional line fails. A command answers with the name
    // of its tool: init --version prints quorvane-host and the version, without init.
    EXPECT_EQ(run.output, std::string(tool) + " " + QUORVANE_PROJECT_VERSION + "\n");
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the command ran instead of showing the version";
  }
}

}  // namespace
}  // namespace quorvane::test
