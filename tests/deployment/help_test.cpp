// --help on every tool and command shows the usage and does nothing else.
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
      {"quorvane", {"register", "--help"}, "usage: quorvane register LIBRARY"},
      {"quorvane", {"unregister", "--help"}, "usage: quorvane unregister LIBRARY"},
      {"quorvane", {"call", "--help"}, "usage: quorvane call "},
      {"quorvane", {"preview-windows", "--help"}, "usage: quorvane preview-windows DIR"},
      {"quorvane", {"doctor", "--help"}, "usage: quorvane doctor"},
      {"quorvane-host", {"--help"}, "usage: quorvane-host COMMAND"},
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What an operator needs to call the component without copying from a script: every method with
// its arguments and an example call, and the LoginXML elements with their defaults, both in
// quorvane call --help and in quorvane(1).
TEST(Help, CallHelpAndManualListEveryMethodAndTheLoginDefaults) {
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
  for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  ASSERT_FALSE(manual.empty()) << QUORVANE_MAN_PAGE;

  for (const Method& m : methods) {
    SCOPED_TRACE(m.name);
    EXPECT_NE(help.output.find(std::string("\n  ") + m.name + " LOGIN" + m.arguments),
              std::string::npos)
        << help.output;
    EXPECT_NE(manual.find(std::string(".BI ") + m.name + " \" LoginXML" + m.arguments + "\""),
              std::string::npos);
    bool example = false;
    std::istringstream lines(manual);
    for (std::string line; std::getline(lines, line);)
      example = example || (line.starts_with("quorvane call ") &&
                            line.find(std::string(" ") + m.name + " ") != std::string::npos);
    EXPECT_TRUE(example) << "quorvane(1) has no example call of the method";
  }
  for (const Element& e : login) {
    SCOPED_TRACE(e.name);
    std::string fallback = *e.fallback ? e.fallback : "empty";
    EXPECT_NE(help.output.find(std::string(e.name) + " (" + fallback + ")"), std::string::npos)
        << help.output;
    size_t entry = manual.find(std::string(".TP\n.B ") + e.name + "\n");
    ASSERT_NE(entry, std::string::npos) << "quorvane(1) does not describe the element";
    std::string text = manual.substr(entry, manual.find(".TP", entry + 1) - entry);
    EXPECT_NE(text.find(*e.fallback ? std::string("default \\fB") + e.fallback + "\\fP"
                                    : std::string("default the empty text")),
              std::string::npos)
        << text;
  }
}

TEST(Help, AMistakenCommandLineIsAUsageError) {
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

}  // namespace
}  // namespace quorvane::test
