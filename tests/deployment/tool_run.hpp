// Runs the project's command-line tools as an operator would, in the test's environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::test {

struct ToolRun {
  int status;          // the exit status; 128 + N when signal N ended the tool
  std::string output;  // standard output and standard error, interleaved as written
};

// The built tool ("quorvane", "quorvane-host").
std::filesystem::path built_tool(const std::string& name);

// Runs the built tool with args and the test process's current environment, and waits for it.
ToolRun run_tool(const std::string& name, const std::vector<std::string>& args);

}  // namespace quorvane::test
