// The command lines of the project's tools: options read with getopt_long, and the failures that
// are the caller's mistake (a usage error, exit status 2).
#pragma once

#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::tools {

// A mistake in the command line. what() names the offending word.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct OptionSpec {
  const char* name;  // the long name, without "--"
  bool takes_value;
};

// Where options may stand among the operands.
enum class OptionPlacement {
  Anywhere,           // options and operands in any order; "--" ends the options
  BeforeFirstOperand  // the first operand and every word after it are operands
};

struct CommandLine {
  std::map<std::string, std::string> options;  // name -> value ("" for a flag)
  std::vector<std::string> operands;
  bool help = false;     // --help or -h was given
  bool version = false;  // --version was given

  bool has(const std::string& name) const { return options.count(name) > 0; }
  std::string value(const std::string& name, const std::string& fallback = "") const;
  // The value of an option that must be given, and not empty. Throws UsageError.
  std::string required(const std::string& name) const;
};

// Reads the words after a command with getopt_long: every option of specs, plus --help, -h and
// --version. An option given twice keeps its last value.
// Throws UsageError naming the word for an unknown option, an option without its value or a flag
// given a value, unless --help or --version was given too: those win.
CommandLine ParseCommandLine(std::span<char* const> words, std::span<const OptionSpec> specs,
                             OptionPlacement placement = OptionPlacement::Anywhere);

}  // namespace quorvane::tools
