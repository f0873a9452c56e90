// --help on every tool and command shows the usage and does nothing else.
#include "support/test_support.hpp"
#include "tool_run.hpp"

#include <gtest/gtest.h>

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
