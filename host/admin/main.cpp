// quorvane-host: sets up and administers the stand-in host (主机).
#include "admin/console.hpp"
#include "db/connection_string.hpp"
#include "directory/host_directory.hpp"
#include "directory/password_hash.hpp"
#include "directory/private_files.hpp"
#include "login/conversions.hpp"
#include "options.hpp"
#include "xml/document.hpp"

#include <quorvane/error.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvane::Error;
using namespace quorvane::host;
using quorvane::tools::CommandLine;
using quorvane::tools::OptionSpec;
using quorvane::tools::UsageError;

namespace {

constexpr const char* kIntroduction = R"(usage: quorvane-host COMMAND [OPTIONS]

Sets up and administers the stand-in host (主机). The host directory is the SQLite file or ODBC
connection string in $QUORVANE_HOST (default: $XDG_DATA_HOME/quorvane/host.db; on Windows
%LOCALAPPDATA%\Quorvane\host.db).
quorvane-host COMMAND --help shows one command.

Commands:
)";

struct CommandHelp {
  const char* name;
  const char* text;
};

const CommandHelp kCommandHelp[] = {
    {"init", R"(  init [--server NAME] [--year YYYY] [--cost interactive|moderate|min] [--force]
      Creates a demo host on SQLite: the directory, account 001 (演示账套) with its database and
      demo rows, and user "demo" with a new random password. Writes the demo user's LoginXML to a
      file only you can read and prints the file's path. --cost sets the directory's password
      hash cost (default interactive).
)"},
    {"account", R"(  account add CODE YEAR (--sqlite PATH | --connection-file FILE | --connection -)
              [--name NAME] [--create-tables] [--demo-rows] [--start-date DATE]
      Adds an account (账套) and one accounting year with its database. The ODBC connection
      string is read from FILE, or from standard input with --connection -, so that its password
      is not shown in the process list; --connection STRING still works, but every user sees the
      string in ps while the command runs. --create-tables makes the tables customer, vendor,
      Accinformation and Ap_CloseBill; --start-date sets the purchase, sales and stock start
      dates (启用日期).
)"},
    {"user", R"(  user add USER [--name NAME] [--cost interactive|moderate|min]
      Adds a user or sets a new password, hashed at the directory's cost; --cost, when given,
      must be that cost. The password is asked twice, without echo, on a terminal; otherwise it
      is the first line of standard input. An empty password is refused, and so is one with a
      tab, a line end, another control character or bytes that are no UTF-8, which no LoginXML
      could carry.
)"},
    {"cost", R"(  cost [interactive|moderate|min]
      Shows the directory's password hash cost, or sets it. New passwords are hashed at it, an
      unknown user's check costs as much, and a user whose hash has another cost gets a new one
      at their next successful login.
)"},
    {"grant", R"(  grant USER ACCOUNT
      Lets the user log in to the account; both must exist.
)"},
    {"login-xml",
     R"(  login-xml --account CODE --year YYYY --user USER --server NAME [--date Y-M-D] [--sub-id ID]
            [--output FILE]
      Prints a LoginXML document for these values, or writes it to FILE, created anew for you
      alone to read (mode 0600). The password is asked without echo on a terminal, else read
      from the first line of standard input.
)"},
    {"--help", R"(  --help, -h
      Shows this text.
  --version
      Shows the version.
)"},
};

// The whole usage, or one command's part of it.
std::string Usage(const std::string& command = "") {
  for (const CommandHelp& help : kCommandHelp)
    if (command == help.name && command != "--help") return std::string("usage:\n") + help.text;
  std::string usage = kIntroduction;
  for (const CommandHelp& help : kCommandHelp) usage += help.text;
  return usage;
}

const OptionSpec kInitOptions[] = {
    {"server", true}, {"year", true}, {"cost", true}, {"force", false}};
const OptionSpec kAccountOptions[] = {
    {"sqlite", true},         {"connection", true}, {"connection-file", true}, {"name", true},
    {"create-tables", false}, {"demo-rows", false}, {"start-date", true}};
const OptionSpec kUserOptions[] = {{"name", true}, {"cost", true}};
const OptionSpec kLoginXmlOptions[] = {{"account", true}, {"year", true}, {"user", true},
                                       {"server", true},  {"date", true}, {"sub-id", true},
                                       {"output", true}};

// The operands a command takes, all of them: a usage error names the first word too many.
void require_operands(const CommandLine& line, size_t count, const char* usage) {
  if (line.operands.size() < count) throw UsageError(std::string("missing operands: ") + usage);
  if (line.operands.size() > count)
    throw UsageError("unexpected argument '" + line.operands[count] + "'");
}

std::string read_line(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string hex_code(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string code = "U+";
  for (int shift = 12; shift >= 0; shift -= 4) code += kDigits[(c >> shift) & 0xF];
  return code;
}

// Refuses a password that no LoginXML could carry; consequence says what was not done.
void require_usable_password(const std::string& password, const char* consequence) {
  PasswordFlawFound found = password_flaw(password);
  std::string why;
  switch (found.flaw) {
    case PasswordFlaw::None:
      return;
    case PasswordFlaw::ControlCharacter:
    case PasswordFlaw::NonCharacter:
      why = "holds the character " + hex_code(found.character) +
            ", which XML does not allow in a LoginXML";
      break;
    case PasswordFlaw::Tab:
      why = "holds a tab, which separates the login values handed to the product facades";
      break;
    case PasswordFlaw::LineEnd:
      why = found.character == '\r'
                ? "holds a carriage return, which an XML reader turns into a line feed"
                : "holds a line feed";
      break;
    case PasswordFlaw::NotUtf8:
      why = "is not UTF-8 text, which a LoginXML must be";
      break;
  }
  throw std::runtime_error("the password " + why + "; " + consequence);
}

// The password of a login: asked without echo on a terminal, else standard input's first line.
std::string read_password() {
  std::string password =
      console::input_is_terminal() ? console::ask_without_echo("password: ") : read_line(std::cin);
  require_usable_password(password, "no LoginXML was written");
  return password;
}

// A password to store: typed twice on a terminal, never empty.
std::string read_new_password() {
  std::string password;
  if (console::input_is_terminal()) {
    password = console::ask_without_echo("new password: ");
    if (!password.empty() && console::ask_without_echo("new password again: ") != password)
      throw std::runtime_error("the two passwords differ; nothing was changed");
  } else {
    password = read_line(std::cin);
  }
  if (password.empty()) throw std::runtime_error("the password is empty; nothing was changed");
  require_usable_password(password, "nothing was changed");
  return password;
}

std::string today() {
  std::tm tm = console::local_now();
  return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" +
         std::to_string(tm.tm_mday);
}

std::string random_password() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[password::random_below(sizeof kAlphabet - 1)];
  return password;
}

std::string login_xml(const std::map<std::string, std::string>& values) {
  quorvane::xml::Document doc;
  doc.load("<Info><LoginInfo/></Info>");
  quorvane::xml::Node info = doc.select_node("/Info/LoginInfo");
  for (const char* name :
       {"AccountCode", "Year", "UserID", "Password", "LoginDate", "Server", "pSubId"}) {
    auto it = values.find(name);
    if (it != values.end()) info.append_element(name).set_text(it->second);
  }
  return doc.serialize();
}

HashCost parse_cost(const std::string& cost, const char* what = "--cost") {
  if (std::optional<HashCost> named = hash_cost_named(cost)) return *named;
  throw UsageError(std::string(what) + " must be interactive, moderate or min, not '" + cost + "'");
}

int init(const CommandLine& args) {
  require_operands(args, 0, "init [--server NAME] [--year YYYY] [--cost COST] [--force]");
  HashCost cost = parse_cost(args.value("cost", "interactive"));
  std::string where = HostDirectory::sqlite_path_from_environment();
  if (where.find('=') != std::string::npos)
    throw std::invalid_argument("init makes an SQLite host; unset QUORVANE_HOST or name a file");
  std::string path = database_file_path(where);
  fs::path folder = utf8_path(path).parent_path();
  std::string year = args.value("year", today().substr(0, 4));
  std::string account_path = utf8_string(folder / ("account-001-" + year + ".db"));
  if (file_exists(path) && !args.has("force"))
    throw std::invalid_argument(path + " exists; use --force to make it anew");
  create_private_folders(utf8_string(folder));
  for (const std::string& p : {path, account_path})
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(utf8_path(p + suffix));

  std::string server = args.value("server", console::host_name());
  HostDirectory directory(sqlite_connection_string(path, true));
  directory.initialise(server);
  directory.set_password_cost(cost);
  directory.add_account("001", "演示账套");
  {
    quorvane::db::Connection account(sqlite_connection_string(account_path, true));
    create_account_tables(account);
    set_trade_start_dates(account, year + "-1-1");
    add_demo_rows(account);
  }
  directory.add_account_year({"001", year, sqlite_connection_string(account_path, false)});
  std::string password = random_password();
  directory.add_user("demo", "演示用户", password);
  directory.grant("demo", "001");

  std::string login_file = utf8_string(folder / "demo-login.xml");
  std::string date = today();
  if (date.substr(0, 4) != year) date = year + "-1-1";
  write_private_file(login_file, login_xml({{"AccountCode", "001"},
                                            {"Year", year},
                                            {"UserID", "demo"},
                                            {"Password", password},
                                            {"LoginDate", date},
                                            {"Server", server}}));
  std::cout << login_file << "\n";
  return 0;
}

// The text of a file or of standard input ("-") without the line end it finishes with.
std::string read_connection_string(const std::string& from) {
  std::string text;
  if (from == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(utf8_path(from), std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + from);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty())
    throw std::runtime_error("no connection string in " +
                             (from == "-" ? std::string("standard input") : from));
  return text;
}

// Read as the database layer reads it: a password spelled any way a driver takes it counts.
bool names_a_password(const std::string& text) {
  return !quorvane::db::secrets_of(text).empty();
}

// The account year's connection string from the one option of --sqlite, --connection-file and
// --connection that was given.
std::string account_connection_string(const CommandLine& args) {
  int given = args.has("sqlite") + args.has("connection") + args.has("connection-file");
  if (given != 1)
    throw UsageError("give one of --sqlite PATH, --connection-file FILE and --connection -");
  if (args.has("sqlite"))
    return sqlite_connection_string(database_file_path(args.required("sqlite")), false);
  if (args.has("connection-file")) return read_connection_string(args.required("connection-file"));
  std::string connection = args.required("connection");
  if (connection == "-") return read_connection_string("-");
  if (names_a_password(connection))
    std::cerr << "quorvane-host: warning: the password in --connection is visible to every user "
                 "in ps while this runs; give the string with --connection-file FILE or "
                 "--connection - (standard input)\n";
  return connection;
}

int account_add(const CommandLine& args) {
  require_operands(args, 3, "account add CODE YEAR ...");
  const std::string& code = args.operands[1];
  const std::string& year = args.operands[2];
  std::string connection = account_connection_string(args);
  if (args.has("create-tables") || args.has("demo-rows") || args.has("start-date")) {
    std::string create = args.has("sqlite") ? sqlite_connection_string(
                                                  database_file_path(args.value("sqlite")), true)
                                            : connection;
    quorvane::db::Connection account(create);
    if (args.has("create-tables")) create_account_tables(account);
    if (args.has("start-date")) set_trade_start_dates(account, args.value("start-date"));
    if (args.has("demo-rows")) add_demo_rows(account);
  }
  HostDirectory directory(HostDirectory::connection_string_from_environment(true));
  if (!directory.account_exists(code)) directory.add_account(code, args.value("name", code));
  directory.add_account_year({code, year, connection});
  return 0;
}

// The directory's cost by name, or, in a directory without the setting, the limits it takes.
std::string describe_cost(HostDirectory& directory) {
  if (std::optional<HashCost> cost = directory.password_cost()) return name_of(*cost);
  password::Limits limits = directory.password_limits();
  for (HashCost named : {HashCost::Interactive, HashCost::Moderate, HashCost::Minimum})
    if (limits == limits_of(named))
      return name_of(named) + ", not set: the costliest stored hash's";
  return "m=" + std::to_string(limits.mem / 1024) + ",t=" + std::to_string(limits.ops) +
         ", not set: the costliest stored hash's";
}

int user_add(const CommandLine& args) {
  require_operands(args, 2, "user add USER ...");
  const std::string& user = args.operands[1];
  std::optional<HashCost> asked;
  if (args.has("cost")) asked = parse_cost(args.value("cost"));
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  // One cost for every user: a user hashed at another would be told from unknown names by the
  // time a refused login takes.
  if (asked && directory.password_limits() != limits_of(*asked))
    throw std::runtime_error("the host directory hashes every password at its cost (" +
                             describe_cost(directory) + "), not at " + name_of(*asked) +
                             "; 'quorvane-host cost " + name_of(*asked) +
                             "' changes it for all users; nothing was changed");
  directory.add_user(user, args.value("name", user), read_new_password());
  return 0;
}

int cost(const CommandLine& args) {
  if (args.operands.size() > 1) throw UsageError("unexpected argument '" + args.operands[1] + "'");
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  if (args.operands.empty()) {
    std::cout << describe_cost(directory) << "\n";
    return 0;
  }
  directory.set_password_cost(parse_cost(args.operands[0], "the cost"));
  return 0;
}

int grant(const CommandLine& args) {
  require_operands(args, 2, "grant USER ACCOUNT");
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  directory.grant(args.operands[0], args.operands[1]);
  return 0;
}

int print_login_xml(const CommandLine& args) {
  require_operands(args, 0, "login-xml --account CODE --year YYYY --user USER --server NAME");
  std::map<std::string, std::string> values = {{"AccountCode", args.required("account")},
                                               {"Year", args.required("year")},
                                               {"UserID", args.required("user")},
                                               {"Server", args.required("server")},
                                               {"LoginDate", args.value("date", today())}};
  if (!quorvane::login::IsDate(values["LoginDate"]))
    throw UsageError("--date '" + values["LoginDate"] + "' is not a date (Y-M-D)");
  if (args.has("sub-id")) values["pSubId"] = args.value("sub-id");
  values["Password"] = read_password();
  std::string xml = login_xml(values) + "\n";
  if (args.has("output"))
    write_private_file(args.required("output"), xml);
  else
    std::cout << xml;
  return 0;
}

struct Command {
  const char* name;
  const char* sub;  // the word after name, or nullptr
  std::span<const OptionSpec> options;
  int (*run)(const CommandLine& args);
};

const Command kCommands[] = {
    {"init", nullptr, kInitOptions, &init},
    {"account", "add", kAccountOptions, &account_add},
    {"user", "add", kUserOptions, &user_add},
    {"grant", nullptr, {}, &grant},
    {"cost", nullptr, {}, &cost},
    {"login-xml", nullptr, kLoginXmlOptions, &print_login_xml},
};

int run(std::span<char* const> words) {
  if (words.empty()) {
    std::cerr << Usage();
    return 2;
  }
  std::string name = words.front();
  if (name == "--help" || name == "-h" || name == "help") {
    std::cout << Usage();
    return 0;
  }
  if (name == "--version") {
    std::cout << "quorvane-host " << QUORVANE_VERSION << "\n";
    return 0;
  }
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    CommandLine args = quorvane::tools::ParseCommandLine(words.subspan(1), command.options);
    if (args.help) {
      std::cout << Usage(name);
      return 0;
    }
    if (args.version) {
      std::cout << "quorvane-host " << QUORVANE_VERSION << "\n";
      return 0;
    }
    if (command.sub && (args.operands.empty() || args.operands.front() != command.sub))
      throw UsageError("unknown command '" + name + " " +
                       (args.operands.empty() ? std::string() : args.operands.front()) +
                       "' (did you mean '" + name + " " + command.sub + "'?)");
    return command.run(args);
  }
  throw UsageError(name.front() == '-' ? "unknown option '" + name + "'"
                                       : "unknown command '" + name + "'");
}

}  // namespace

int main(int argc, char** argv) {
  console::use_byte_streams();
  try {
    std::vector<std::string> arguments = console::arguments(argc, argv);
    std::vector<char*> words;
    for (std::string& word : arguments) words.push_back(word.data());
    return run(words);
  } catch (const Error& e) {
    std::cerr << "quorvane-host: " << e.source() << " (" << e.code() << "): " << e.description()
              << "\n";
  } catch (const UsageError& e) {
    std::cerr << "quorvane-host: " << e.what() << " (quorvane-host --help shows how)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quorvane-host: " << e.what() << "\n";
  }
  return 1;
}
