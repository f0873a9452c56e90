// Runs the project's command-line tools as an operator would, in the test's environment.
#pragma once

#include <filesystem>
#include <optional>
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
// Standard input is input, or empty (/dev/null).
ToolRun run_tool(const std::string& name, const std::vector<std::string>& args,
                 const std::optional<std::string>& input = std::nullopt);

// Runs program (looked up in PATH when it has no '/') with args and the test process's current
// environment, as run_tool does.
ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& input = std::nullopt);

// Runs the shell script (sh -c script, with args as $1...) as root in a mount namespace of its own
// where /etc is an overlay and /run an empty tmpfs, so that the system registry and its lock can
// be made, changed or removed without changing this machine; scratch holds the overlay's layers.
// Returns nothing when no such namespace can be made (not root).
std::optional<ToolRun> run_with_scratch_etc(const std::filesystem::path& scratch,
                                            const std::string& script,
                                            const std::vector<std::string>& args);

// One turn of a dialogue on a terminal: wait until the tool has written prompt, then type keys.
struct Turn {
  std::string prompt;
  std::string keys;
};

struct TerminalRun {
  int status;              // as ToolRun's
  std::string screen;      // everything the terminal showed: the tool's output and the echo
  bool echo_after = true;  // the terminal echoes typed keys again once the tool has ended
};

// Runs the built tool on a pseudo-terminal of its own (standard input, output and error), plays
// the dialogue and waits for the tool to end. A prompt that never comes ends the dialogue
// when the tool closes the terminal.
TerminalRun run_tool_on_terminal(const std::string& name, const std::vector<std::string>& args,
                                 const std::vector<Turn>& dialogue);

}  // namespace quorvane::test
