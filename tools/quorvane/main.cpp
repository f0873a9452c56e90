// quorvane: plays the payment system's side. Registers component libraries and calls
// Quorvane.Interface by method name, as a payment system does.
#include "doctor.hpp"

#include <quorvane/interface.h>
#include <quorvane/client.hpp>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using quorvane::Error;
using quorvane::Variant;

namespace {

constexpr const char* kUsage = R"(usage: quorvane COMMAND ...

Plays the payment system's side: registers component libraries and calls Quorvane.Interface by
method name, as a payment system does.

Commands:
  register LIBRARY...      Registers the classes of each component library.
  unregister LIBRARY...    Removes them again.
  call [OPTIONS] METHOD [ARG...]
                           Creates Quorvane.Interface, calls METHOD and prints its result.
  preview-windows DIR [MESSAGE...]
                           Writes images of the component's two windows.
  doctor                   Checks this machine's deployment and says what to do about each
                           problem.
  --help                   Shows this text; quorvane COMMAND --help shows a command's.

The registry is $QUORVANE_REGISTRY, else ~/.config/quorvane/registry, else
/etc/quorvane/registry. A failure prints its source, code and description on standard error
and exits with status 1.
)";

constexpr const char* kRegisterUsage = R"(usage: quorvane register LIBRARY...

Registers the classes of each component library in the registry in force: loads the library and
runs its DllRegisterServer. A versioned library registers under the link its SONAME names
(libquorvane.so.0, not libquorvane.so.0.1.0), so that the entry still holds after an upgrade.
)";

constexpr const char* kUnregisterUsage = R"(usage: quorvane unregister LIBRARY...

Removes the classes of each component library from the registry in force: loads the library and
runs its DllUnregisterServer.
)";

constexpr const char* kCallUsage =
    R"(usage: quorvane call [--problems-to-stderr] [--show-args] METHOD [ARG...]

Creates Quorvane.Interface, calls METHOD by name and prints the text it returns. An argument is
text, except "true" and "false", which are Booleans; "@FILE" reads the text from FILE and "-"
from standard input.

  --problems-to-stderr  A problem report is written on standard error instead of opening a
                        window: its text exactly as the window's box holds it, every line ended
                        by a carriage return (pipe it through tr '\r' '\n' to read it). This
                        reaches the component library this tool was built with; it is the one
                        loaded when that is the file registered.
  --show-args           Each argument the method changed is printed after the result
                        ("argument N: TEXT"), such as a voucher document a product facade
                        filled in.
)";

constexpr const char* kPreviewUsage = R"(usage: quorvane preview-windows DIR [MESSAGE...]

Writes the component's two windows as DIR/frmDisplay.png and DIR/frmWait.png, the report listing
the MESSAGEs. Needs a display, or QT_QPA_PLATFORM=offscreen.
)";

std::string read_all(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Variant argument(const std::string& text) {
  if (text == "true") return Variant(true);
  if (text == "false") return Variant(false);
  if (text == "-") return Variant(read_all(std::cin));
  if (text.size() > 1 && text[0] == '@') {
    std::ifstream file(text.substr(1), std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + text.substr(1));
    return Variant(read_all(file));
  }
  return Variant(text);
}

int register_libraries(int argc, char** argv, bool add) {
  if (argc < 3) throw std::invalid_argument("no library given");
  for (int i = 2; i < argc; ++i) {
    char resolved[PATH_MAX];
    if (!realpath(argv[i], resolved))
      throw std::runtime_error(std::string("no such file: ") + argv[i]);
    qv_error error{};
    quorvane::check(
        add ? qv_register_library(resolved, &error) : qv_unregister_library(resolved, &error),
        error);
  }
  return 0;
}

void write_report(const char* text, size_t size, void*) {
  std::cerr.write(text, static_cast<std::streamsize>(size));
  std::cerr.flush();
}

// Writes a text result straight from the runtime's memory: a reply of hundreds of megabytes is
// never copied on its way out.
void print_result(const Variant& result) {
  if (result.type() == QV_VT_TEXT) {
    const std::string_view text = result.text_view();
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  } else {
    std::cout << result.to_text();
  }
  std::cout << "\n";
}

int call(int argc, char** argv) {
  int method = 2;
  bool show_args = false;
  for (; method < argc && std::string(argv[method]).rfind("--", 0) == 0; ++method) {
    std::string option = argv[method];
    if (option == "--problems-to-stderr")
      qv_set_problem_presenter(&write_report, nullptr);
    else if (option == "--show-args")
      show_args = true;
    else
      throw std::invalid_argument("unknown option " + option);
  }
  if (method >= argc) throw std::invalid_argument("no method given");
  std::vector<Variant> args;
  for (int i = method + 1; i < argc; ++i) args.push_back(argument(argv[i]));
  const std::vector<Variant> given = args;
  quorvane::Object object = quorvane::CreateObject(QV_PROGID_INTERFACE);
  Variant result = object.invoke(argv[method], args);
  print_result(result);
  // Arguments pass by reference: a product facade may have rewritten the voucher document. Only
  // changed ones are printed, so that the login data with its password never are.
  if (show_args)
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i].type() != given[i].type() || args[i].to_text() != given[i].to_text())
        std::cout << "argument " << i + 1 << ": " << args[i].to_text() << "\n";
  return 0;
}

int preview_windows(int argc, char** argv) {
  if (argc < 3) throw std::invalid_argument("no directory given");
  std::vector<const char*> messages(argv + 3, argv + argc);
  qv_error error{};
  quorvane::check(qv_preview_windows(argv[2], messages.data(), messages.size(), &error), error);
  return 0;
}

int doctor(int argc, char**) {
  if (argc > 2) throw std::invalid_argument("doctor takes no arguments");
  return quorvane::tools::RunDoctor();
}

struct Command {
  const char* name;
  const char* usage;
  int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"register", kRegisterUsage,
     [](int argc, char** argv) { return register_libraries(argc, argv, true); }},
    {"unregister", kUnregisterUsage,
     [](int argc, char** argv) { return register_libraries(argc, argv, false); }},
    {"call", kCallUsage, &call},
    {"preview-windows", kPreviewUsage, &preview_windows},
    {"doctor", quorvane::tools::kDoctorUsage, &doctor},
};

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "help") {
      std::cout << kUsage;
      return 0;
    }
    for (const Command& c : kCommands) {
      if (command != c.name) continue;
      if (argc > 2 && std::string(argv[2]) == "--help") {
        std::cout << c.usage;
        return 0;
      }
      return c.run(argc, argv);
    }
    std::cerr << kUsage;
    return 2;
  } catch (const Error& e) {
    std::cerr << "quorvane: failure from " << e.source() << ", code " << e.code() << ": "
              << e.description() << "\n";
  } catch (const std::invalid_argument& e) {
    std::cerr << "quorvane: " << e.what() << " (quorvane " << argv[1] << " --help shows how)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quorvane: " << e.what() << "\n";
  }
  return 1;
}
