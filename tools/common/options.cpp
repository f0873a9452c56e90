#include "options.hpp"

#include <getopt.h>

#include <optional>

namespace quorvane::tools {
namespace {

// getopt_long's codes for the options of an OptionSpec table: above every character.
constexpr int kFirstLong = 256;
constexpr int kHelp = 'h';
constexpr int kVersion = 'V' + 1024;

std::vector<option> LongOptions(std::span<const OptionSpec> specs) {
  std::vector<option> table;
  for (size_t i = 0; i < specs.size(); ++i)
    table.push_back({specs[i].name, specs[i].takes_value ? required_argument : no_argument, nullptr,
                     kFirstLong + static_cast<int>(i)});
  table.push_back({"help", no_argument, nullptr, kHelp});
  table.push_back({"version", no_argument, nullptr, kVersion});
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The option a word names, as written, without a value given with "=".
std::string OptionWord(const char* word) {
  std::string text = word;
  return text.substr(0, text.find('='));
}

}  // namespace

std::string CommandLine::value(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

std::string CommandLine::required(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty())
    throw UsageError("missing option '--" + name + "'");
  return it->second;
}

CommandLine ParseCommandLine(std::span<char* const> words, std::span<const OptionSpec> specs,
                             OptionPlacement placement) {
  // getopt_long reorders the words it reads, and counts from a program name: give it a copy.
  std::vector<char*> argv = {const_cast<char*>("")};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  // "-" returns each operand in place (code 1) whatever POSIXLY_CORRECT says; "+" stops at the
  // first; ":" tells a missing value from an unknown option.
  const char* short_options = placement == OptionPlacement::Anywhere ? "-:h" : "+:h";
  std::vector<option> table = LongOptions(specs);

  CommandLine line;
  std::optional<std::string> mistake;
  optind = 0;  // starts getopt afresh
  opterr = 0;
  for (int index = -1, code;
       (code = getopt_long(argc, argv.data(), short_options, table.data(), &index)) != -1;
       index = -1) {
    const char* word = argv[optind - 1];
    if (code == 1) {
      line.operands.emplace_back(optarg);
    } else if (code == kHelp) {
      line.help = true;
    } else if (code == kVersion) {
      line.version = true;
    } else if (code >= kFirstLong) {
      line.options[specs[static_cast<size_t>(code - kFirstLong)].name] = optarg ? optarg : "";
    } else if (mistake) {
      continue;
    } else if (code == ':') {
      mistake = "option '" + OptionWord(word) + "' needs a value";
    } else if (optopt >= kFirstLong || optopt == kHelp || optopt == kVersion) {
      mistake = "option '" + OptionWord(word) + "' takes no value";
    } else if (optopt != 0) {
      mistake = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    } else {
      mistake = "unknown option '" + OptionWord(word) + "'";
    }
  }
  for (int i = optind; i < argc; ++i) line.operands.emplace_back(argv[static_cast<size_t>(i)]);
  if (mistake && !line.help && !line.version) throw UsageError(*mistake);
  return line;
}

}  // namespace quorvane::tools
