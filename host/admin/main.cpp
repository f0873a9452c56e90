// quorvane-host: sets up and administers the stand-in host (主机).
#include "admin/console.hpp"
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
    {"init", R"(  init [--server NAME] [--year YYYY] [--force]
      Creates a demo host on SQLite: the directory, account 001 (演示账套) with its database and
      demo rows, and user "demo" with a new random password. Writes the demo user's LoginXML to a
      file only you can read and prints the file's path.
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
      Adds a user or sets a new password. The password is asked twice, without echo, on a
      terminal; otherwise it is the first line of standard input. An empty password is refused.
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

const OptionSpec kInitOptions[] = {{"server", true}, {"year", true}, {"force", false}};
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

// The password of a login: asked without echo on a terminal, else standard input's first line.
std::string read_password() {
  if (console::input_is_terminal()) return console::ask_without_echo("password: ");
  return read_line(std::cin);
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

HashCost parse_cost(const std::string& cost) {
  if (cost == "interactive") return HashCost::Interactive;
  if (cost == "moderate") return HashCost::Moderate;
  if (cost == "min") return HashCost::Minimum;
  throw UsageError("--cost must be interactive, moderate or min, not '" + cost + "'");
}

// What a command makes of the file system (database files and the folders for them), taken away
// again when the command fails, so that a failed command leaves nothing behind: an empty database
// file would pass for a host or an account later. What was there before is never touched.
class MadeOnFailure {
 public:
  MadeOnFailure() = default;
  MadeOnFailure(const MadeOnFailure&) = delete;
  MadeOnFailure& operator=(const MadeOnFailure&) = delete;
  ~MadeOnFailure() {
    if (kept_) return;
    std::error_code ignored;
    for (const std::string& file : files_)
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(utf8_path(file + suffix), ignored);
    // The deepest first, and only while empty.
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder)
      fs::remove(*folder, ignored);
  }

  // A database file the command is about to make, unless it is there already.
  void file(const std::string& path) {
    if (!file_exists(path)) files_.push_back(path);
  }
  // The folders of path that are not there yet, which the command is about to make.
  void folders(const std::string& path) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path folder = utf8_path(path); !folder.empty() && !fs::exists(folder, error);
         folder = folder.parent_path()) {
      missing.insert(missing.begin(), folder);
      if (folder == folder.parent_path()) break;
    }
    folders_.insert(folders_.end(), missing.begin(), missing.end());
  }
  // The command succeeded: all stays.
  void keep() { kept_ = true; }

 private:
  std::vector<std::string> files_;
  std::vector<fs::path> folders_;
  bool kept_ = false;
};

int init(const CommandLine& args) {
  require_operands(args, 0, "init [--server NAME] [--year YYYY] [--force]");
  std::string where = HostDirectory::sqlite_path_from_environment();
  if (where.find('=') != std::string::npos)
    throw std::invalid_argument("init makes an SQLite host; unset QUORVANE_HOST or name a file");
  std::string path = database_file_path(where);
  fs::path folder = utf8_path(path).parent_path();
  std::string year = args.value("year", today().substr(0, 4));
  std::string account_path = utf8_string(folder / ("account-001-" + year + ".db"));
  if (file_exists(path) && !args.has("force"))
    throw std::invalid_argument(path + " exists; use --force to make it anew");
  MadeOnFailure made;  // before the connections, which must be closed before their files go
  made.folders(utf8_string(folder));
  create_private_folders(utf8_string(folder));
  for (const std::string& p : {path, account_path})
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(utf8_path(p + suffix));

  std::string server = args.value("server", console::host_name());
  made.file(path);
  made.file(account_path);
  HostDirectory directory(sqlite_connection_string(path, true));
  directory.initialise(server);
  directory.add_account("001", "演示账套");
  {
    quorvane::db::Connection account(sqlite_connection_string(account_path, true));
    create_account_tables(account);
    set_trade_start_dates(account, year + "-1-1");
    add_demo_rows(account);
  }
  directory.add_account_year({"001", year, sqlite_connection_string(account_path, false)});
  std::string password = random_password();
  directory.add_user("demo", "演示用户", password, HashCost::Interactive);
  directory.grant("demo", "001");

  std::string login_file = utf8_string(folder / "demo-login.xml");
  made.file(login_file);
  std::string date = today();
  if (date.substr(0, 4) != year) date = year + "-1-1";
  write_private_file(login_file, login_xml({{"AccountCode", "001"},
                                            {"Year", year},
                                            {"UserID", "demo"},
                                            {"Password", password},
                                            {"LoginDate", date},
                                            {"Server", server}}));
  made.keep();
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

bool names_a_password(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("pwd=") != std::string::npos || text.find("password=") != std::string::npos;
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
  MadeOnFailure made;
  if (args.has("create-tables") || args.has("demo-rows") || args.has("start-date")) {
    std::string create = connection;
    if (args.has("sqlite")) {
      std::string path = database_file_path(args.value("sqlite"));
      made.file(path);
      create = sqlite_connection_string(path, true);
    }
    quorvane::db::Connection account(create);
    if (args.has("create-tables")) create_account_tables(account);
    if (args.has("start-date")) set_trade_start_dates(account, args.value("start-date"));
    if (args.has("demo-rows")) add_demo_rows(account);
  }
  {
    HostDirectory directory(HostDirectory::connection_string_from_environment(true));
    if (!directory.account_exists(code)) directory.add_account(code, args.value("name", code));
    directory.add_account_year({code, year, connection});
  }
  made.keep();
  return 0;
}

int user_add(const CommandLine& args) {
  require_operands(args, 2, "user add USER ...");
  const std::string& user = args.operands[1];
  HashCost cost = parse_cost(args.value("cost", "interactive"));
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  directory.add_user(user, args.value("name", user), read_new_password(), cost);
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
