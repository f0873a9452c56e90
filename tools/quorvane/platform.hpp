// What the quorvane tool does differently on each platform: its command line's text, standard
// streams, file paths, the commands only one platform has, and how it reaches the component
// library that serves an object.
#pragma once

#include "options.hpp"

#include <quorvane/interface.h>
#include <quorvane/client.hpp>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::tools {

struct Command {
  const char* name;
  const char* usage;
  std::span<const OptionSpec> options;
  OptionPlacement placement;
  int (*run)(const CommandLine& line);
};

// The tool's usage texts that name the platform's commands, registry and libraries.
extern const char* const kToolUsage;
extern const char* const kRegisterUsage;
extern const char* const kUnregisterUsage;

// The commands the platform has beyond register, unregister and call.
std::span<const Command> PlatformCommands();

// The words of the command line after the program's name, as UTF-8.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// Readies the process for the tool's work: the standard streams carry bytes unchanged (results are
// UTF-8 text whatever a console's code page, and a line ends with a line feed alone), and a
// platform that calls objects in an apartment enters one. Throws std::runtime_error.
void PrepareProcess();

bool StandardErrorIsTerminal();

// Writes a text result to standard output whole, with as few copies as the platform allows. The
// caller flushes what it wrote through the C++ or C streams before, and leaves the text unchanged
// until the process ends: a pipe's reader may take the pages themselves after this returns.
// Throws std::runtime_error when standard output cannot be written.
void WriteResult(std::string_view text);

// Calls method by name, as Object::invoke does. A text answer is written to standard output as
// WriteResult would write it, by a platform whose objects answer text in a form of their own (a
// BSTR), a piece at a time as it is converted, so that the text is never held in both forms: then
// the result is empty and *written true. Otherwise it is the answer, for the caller to print.
// Throws Error for a failed call, std::runtime_error when standard output cannot be written.
quorvane::Variant InvokeWritingText(const quorvane::Object& object, const std::string& method,
                                    std::span<quorvane::Variant> args, bool* written);

// The absolute form of a path to an existing file. Throws std::runtime_error when there is none.
std::string AbsoluteFilePath(const std::string& path);

// A component library held loaded while the tool uses a function of it: empty, or a handle the
// last copy releases.
using ComponentLibrary = std::shared_ptr<void>;

// Sets the problem presenter in the very library that serves object, and keeps that library
// loaded for as long as the answer lives.
ComponentLibrary SetProblemPresenter(const quorvane::Object& object, qv_problem_presenter present);

}  // namespace quorvane::tools
