// quorvane: plays the payment system's side. Registers component libraries and calls
// Quorvane.Interface by method name, as a payment system does.
#include "options.hpp"
#include "platform.hpp"

#include <quorvane/interface.h>
#include <quorvane/client.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using quorvane::Error;
using quorvane::Variant;
using quorvane::tools::Command;
using quorvane::tools::CommandLine;
using quorvane::tools::OptionPlacement;
using quorvane::tools::OptionSpec;
using quorvane::tools::UsageError;

namespace {

// The raw string needs its own delimiter: the text holds "qwz!(*)" in quotes, and under a plain
// R"( the bracket and quote that end it would close the literal there.
constexpr const char* kCallUsage =
    R"usage(usage: quorvane call [--problems-to-stderr] [--show-args] METHOD [ARG...]

Creates Quorvane.Interface, calls METHOD by name and prints the text it returns. An argument is
text, except "true" and "false", which are Booleans; "@FILE" reads the text from FILE and "-"
from standard input.

  --problems-to-stderr  A problem report is written on standard error instead of opening a
                        window: its text exactly as the window's box holds it, every line ended
                        by a carriage return (pipe it through tr '\r' '\n' to read it); on a
                        terminal a line feed follows each carriage return. The setting is made
                        in the library that serves the object.
  --show-args           Each argument the method changed is printed after the result
                        ("argument N: TEXT"), such as a voucher document a product facade
                        filled in.

Methods, each with the login data (LOGIN, a LoginXML document) first:
  GetCustomers LOGIN                 all customers (客户)
  GetSuppliers LOGIN                 all suppliers (供应商)
  GetCustomer LOGIN Abbreviation     the customers with that abbreviation; "qwz!(*)": all
  GetSupplier LOGIN Abbreviation     the suppliers with that abbreviation; "qwz!(*)": all
  GetCustomerByGUID LOGIN GUID       the customer with that unique identifier
  GetSupplierByGUID LOGIN GUID       the supplier with that unique identifier
  SetVouchPayState LOGIN VouchPayStateXML
                                     records the pay state of bills
  GeneratePayMentOrder LOGIN PayMentOrderXML IsCustumer
                                     a payment order (付款单): true to the purchase side,
                                     false to the sales side as a reversal (红字)
  GenerateReceiptVoucher LOGIN ReceiptVoucherXML IsVendor
                                     a receipt voucher (收款单): true to the sales side,
                                     false to the purchase side as a reversal
  LogOff LOGIN                       "True" when the login data log in

LOGIN: <Info><LoginInfo> with AccountCode (9999), Year (0), UserID (other), Password (empty),
LoginDate (1900-1-1), Server (UNKNOW) and pSubId (DP): the value in brackets is the default,
taken when the element is missing, empty or only spaces.
VouchPayStateXML: <Info><Bill State="已付款">PAY-0001</Bill>...</Info>, one child per bill.
A voucher for the stand-in host's facades: <Voucher> with Kind (付款单 or 收款单), Date,
PartyCode, Amount, UniqueID, and optionally Currency, Bank, Account, Digest.

The result is printed with a line feed after it, with exit status 0: a reply document
(<Doc><ReturnValue>...), "True", an empty line (no customer or supplier to answer with), or a
message (the host's refusal of the login, the component's own, a product facade's answer such
as a voucher code). A coded failure prints "quorvane: failure from SOURCE, code N:
DESCRIPTION" on standard error and exits with status 1.

Examples:
  quorvane call LogOff @login.xml
  quorvane call GetCustomer @login.xml 'qwz!(*)'
  quorvane call SetVouchPayState @login.xml '<Info><Bill State="已付款">PAY-0001</Bill></Info>'
  quorvane call --show-args GeneratePayMentOrder @login.xml @payment-order.xml true

quorvane(1) has every method, document and kind of result in full.
)usage";

// Goes through the stream buffer, so white space and line ends are kept as they are; formatted
// input with >> would drop them. An empty stream gives an empty string.
std::string read_all(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only the exact lower-case words become Booleans: "True" stays text. To pass the text "true"
// itself, put it in a file and name it with "@". The first "-" reads standard input to its end, so
// a later "-" finds only what comes after that. A lone "@" names no file and is passed as text.
Variant argument(const std::string& text) {
  if (text == "true") return Variant(true);
  if (text == "false") return Variant(false);
  if (text == "-") return Variant(read_all(std::cin));
  if (text.size() > 1 && text[0] == '@') {
    // The name is UTF-8, as every word of the command line.
    const std::string name = text.substr(1);
    // A u8string tells filesystem::path that the bytes are UTF-8; from a plain string it would
    // assume the platform's own narrow encoding. Binary mode keeps carriage returns and line feeds
    // as the file has them.
    std::ifstream file(std::filesystem::path(std::u8string(name.begin(), name.end())),
                       std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + text.substr(1));
    return Variant(read_all(file));
  }
  return Variant(text);
}

// A command's words, from the command's name on.
using Words = std::span<char* const>;

constexpr std::array<OptionSpec, 0> kNoOptions{};
// call() asks for these options by the same spelling through line.has, so a name changed here must
// change there too.
constexpr std::array<OptionSpec, 2> kCallOptions{
    {{"problems-to-stderr", false}, {"show-args", false}}};

constexpr std::array<OptionSpec, 2> kRegisterOptions{{{"system", false}, {"user", false}}};

// Registers or unregisters each library in the registry --system or --user names (by default
// the system's for root, the user's otherwise) and says which registry it changed.
int register_libraries(const CommandLine& line, bool add) {
  if (line.operands.empty()) throw UsageError("no library given");
  if (line.has("system") && line.has("user"))
    throw UsageError("--system and --user exclude each other");
  const qv_registry_scope scope = line.has("system") ? QV_REGISTRY_SYSTEM
                                  : line.has("user") ? QV_REGISTRY_USER
                                                     : QV_REGISTRY_DEFAULT;
  for (const std::string& library : line.operands) {
    const std::string path = quorvane::tools::AbsoluteFilePath(library);
    struct Changed {
      qv_text raw{};
      ~Changed() { qv_text_clear(&raw); }
    } changed;
    qv_error error{};
    quorvane::check(add ? qv_register_library_in(path.c_str(), scope, &changed.raw, &error)
                        : qv_unregister_library_in(path.c_str(), scope, &changed.raw, &error),
                    error);
    std::cout << (add ? "registered " : "unregistered ") << library << " in "
              << std::string_view(changed.raw.data ? changed.raw.data : "", changed.raw.size)
              << "\n";
  }
  return 0;
}

// A pipe or file gets the report's text exactly. On a terminal a carriage return alone would let
// each line overwrite the one before it, so there a line feed follows each.
void write_report(const char* text, size_t size, void*) {
  std::string_view report(text, size);
  if (quorvane::tools::StandardErrorIsTerminal()) {
    std::string shown;
    // "a\rb\r" is shown as "a\r\nb\r\n"; the carriage returns themselves stay in.
    for (char c : report) {
      shown += c;
      if (c == '\r') shown += '\n';
    }
    std::cerr << shown;
  } else {
    std::cerr << report;
  }
  std::cerr.flush();
}

// Writes a text result straight from the runtime's memory: a reply of hundreds of megabytes is
// never copied on its way out, and is never freed either, since the process's end gives its pages
// back at once (and a pipe's reader may still be taking them).
void print_result(Variant& result) {
  if (result.type() == QV_VT_TEXT) {
    std::cout.flush();
    std::fflush(stdout);
    quorvane::tools::WriteResult(result.text_view());
    static auto* const kept = new Variant();
    *kept = std::move(result);
  } else {
    std::cout << result.to_text();
  }
  std::cout << "\n";
}

// The parameters of Quorvane.Interface's methods, as the help names them.
struct MethodParameters {
  const char* name;
  std::vector<const char*> parameters;
};

const MethodParameters kMethods[] = {
    {"GetCustomers", {"LOGIN"}},
    {"GetSuppliers", {"LOGIN"}},
    {"GetCustomer", {"LOGIN", "Abbreviation"}},
    {"GetSupplier", {"LOGIN", "Abbreviation"}},
    {"GetCustomerByGUID", {"LOGIN", "GUID"}},
    {"GetSupplierByGUID", {"LOGIN", "GUID"}},
    {"SetVouchPayState", {"LOGIN", "VouchPayStateXML"}},
    {"GeneratePayMentOrder", {"LOGIN", "PayMentOrderXML", "IsCustumer"}},
    {"GenerateReceiptVoucher", {"LOGIN", "ReceiptVoucherXML", "IsVendor"}},
    {"LogOff", {"LOGIN"}},
};

// A known method given another number of arguments is the command line's mistake, found before
// any argument is read or the object made. Names compare as the component compares them, without
// regard to ASCII case; a name the tool does not know is left to the component to answer.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void require_argument_count(const std::string& method, size_t given) {
  for (const MethodParameters& known : kMethods) {
    if (!equals_ignoring_case(method, known.name)) continue;
    if (given == known.parameters.size()) return;
    std::string usage = known.name;
    for (const char* parameter : known.parameters) usage += std::string(" ") + parameter;
    throw UsageError(std::string(known.name) + " takes " + std::to_string(known.parameters.size()) +
                     (known.parameters.size() == 1 ? " argument" : " arguments") + ", not " +
                     std::to_string(given) + ": " + usage);
  }
}

int call(const CommandLine& line) {
  if (line.operands.empty()) throw UsageError("no method given");
  const std::string& method = line.operands.front();
  require_argument_count(method, line.operands.size() - 1);
  std::vector<Variant> args;
  for (size_t i = 1; i < line.operands.size(); ++i) args.push_back(argument(line.operands[i]));
  const std::vector<Variant> given = args;
  quorvane::Object object = quorvane::CreateObject(QV_PROGID_INTERFACE);
  quorvane::tools::ComponentLibrary component;
  if (line.has("problems-to-stderr"))
    component = quorvane::tools::SetProblemPresenter(object, &write_report);
  std::cout.flush();
  bool written = false;
  Variant result = quorvane::tools::InvokeWritingText(object, method, args, &written);
  if (written)
    std::cout << "\n";
  else
    print_result(result);
  // Arguments pass by reference: a product facade may have rewritten the voucher document. Only
  // changed ones are printed, so that the login data with its password never are.
  if (line.has("show-args"))
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i].type() != given[i].type() || args[i].to_text() != given[i].to_text())
        std::cout << "argument " << i + 1 << ": " << args[i].to_text() << "\n";
  if (!std::cout.flush()) throw std::runtime_error("cannot write the result to standard output");
  return 0;
}

const Command kCommands[] = {
    {"register", quorvane::tools::kRegisterUsage, kRegisterOptions, OptionPlacement::Anywhere,
     [](const CommandLine& line) { return register_libraries(line, true); }},
    {"unregister", quorvane::tools::kUnregisterUsage, kRegisterOptions, OptionPlacement::Anywhere,
     [](const CommandLine& line) { return register_libraries(line, false); }},
    // A method's arguments are any text, "-" and "--..." too.
    {"call", kCallUsage, kCallOptions, OptionPlacement::BeforeFirstOperand, &call},
};

// The command of that name, this platform's own ones included; null when there is none.
const Command* find_command(const std::string& name) {
  for (const Command& command : kCommands)
    if (name == command.name) return &command;
  // The span is a temporary, but the pointer returned refers to an element of the table behind it,
  // which on Linux is a static array.
  for (const Command& command : quorvane::tools::PlatformCommands())
    if (name == command.name) return &command;
  return nullptr;
}

void print_version() {
  std::cout << "quorvane " << QUORVANE_VERSION << "\n";
}

// The whole command line: the tool's own options, or a command and its words.
int run(Words words) {
  // No words at all and an empty first word both give "" here, and are handled alike below.
  std::string first = words.empty() ? "" : words.front();
  if (first == "help" || first == "--help" || first == "-h") {
    std::cout << quorvane::tools::kToolUsage;
    return 0;
  }
  if (first == "--version") {
    print_version();
    return 0;
  }
  // Has to precede the lookup and the final throw, where first.front() requires a non-empty
  // string. Help that was asked for goes to standard output with status 0; a missing command is a
  // mistake, so the same text goes to standard error with status 2.
  if (first.empty()) {
    std::cerr << quorvane::tools::kToolUsage;
    return 2;
  }
  if (const Command* command = find_command(first)) {
    // Dropping the first word is valid because a non-empty name means there is at least one.
    CommandLine line =
        quorvane::tools::ParseCommandLine(words.subspan(1), command->options, command->placement);
    // Tested before the command runs, so "quorvane register --help" prints the usage and not "no
    // library given". With both flags set, help wins.
    if (line.help) {
      std::cout << command->usage;
      return 0;
    }
    if (line.version) {
      print_version();
      return 0;
    }
    // The command's return value becomes the exit status: doctor, for one, returns 1 for problems
    // found without throwing.
    return command->run(line);
  }
  throw UsageError(first.front() == '-' ? "unknown option '" + first + "'"
                                        : "unknown command '" + first + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the try block because words points into these strings until main ends,
  // including in the handlers below.
  std::vector<std::string> texts;
  try {
    quorvane::tools::PrepareProcess();
    texts = quorvane::tools::CommandLineWords(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quorvane: " << e.what() << "\n";
    return 1;
  }
  std::vector<char*> pointers;
  // These pointers stay valid only while texts is neither resized nor altered. The span is made
  // after the loop, since push_back may move the array it views.
  for (std::string& text : texts) pointers.push_back(text.data());
  Words words(pointers.data(), pointers.size());
  try {
    return run(words);
  } catch (const Error& e) {
    std::cerr << "quorvane: failure from " << e.source() << ", code " << e.code() << ": "
              << e.description() << "\n";
  } catch (const UsageError& e) {
    // Looks the first word up again to choose the hint: "quorvane register" alone ends in
    // "(quorvane register --help shows how)", an unknown word in "(quorvane --help shows how)".
    std::string command = words.empty() ? "" : words.front();
    const bool known = find_command(command) != nullptr;
    std::cerr << "quorvane: " << e.what() << " (quorvane " << (known ? command + " " : "")
              << "--help shows how)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quorvane: " << e.what() << "\n";
  }
  // Reached after an Error or another std::exception; a usage mistake has already returned 2.
  return 1;
}
