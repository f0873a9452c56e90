// quorvane-host: sets up and administers the stand-in host (主机).
#include "directory/host_directory.hpp"
#include "xml/document.hpp"

#include <quorvane/error.hpp>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvane::Error;
using namespace quorvane::host;

namespace {

constexpr const char* kIntroduction = R"(usage: quorvane-host COMMAND [OPTIONS]

Sets up and administers the stand-in host (主机). The host directory is the SQLite file or ODBC
connection string in $QUORVANE_HOST (default: $XDG_DATA_HOME/quorvane/host.db).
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
    {"account", R"(  account add CODE YEAR (--sqlite PATH | --connection STRING) [--name NAME]
              [--create-tables] [--demo-rows] [--start-date DATE]
      Adds an account (账套) and one accounting year with its database. --create-tables makes the
      tables customer, vendor, Accinformation and Ap_CloseBill; --start-date sets the purchase,
      sales and stock start dates (启用日期).
)"},
    {"user", R"(  user add USER [--name NAME] [--cost interactive|moderate|min]
      Adds a user or sets a new password. The password is read from standard input.
)"},
    {"grant", R"(  grant USER ACCOUNT
      Lets the user log in to the account.
)"},
    {"login-xml",
     R"(  login-xml --account CODE --year YYYY --user USER --server NAME [--date Y-M-D] [--sub-id ID]
      Prints a LoginXML document for these values; the password is read from standard input.
)"},
    {"--help", R"(  --help
      Shows this text.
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

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  bool flag(const std::string& name) const { return options.count(name) > 0; }
  std::string option(const std::string& name, const std::string& fallback = "") const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
  std::string required(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end() || it->second.empty()) throw std::invalid_argument("missing --" + name);
    return it->second;
  }
};

const std::vector<std::string> kFlags = {"force", "create-tables", "demo-rows"};

Args parse(int argc, char** argv, int first) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      if (std::find(kFlags.begin(), kFlags.end(), name) != kFlags.end()) {
        args.options[name] = "1";
      } else {
        if (i + 1 >= argc) throw std::invalid_argument("option " + a + " needs a value");
        args.options[name] = argv[++i];
      }
    } else {
      args.positional.push_back(a);
    }
  }
  return args;
}

std::string read_password() {
  if (isatty(STDIN_FILENO)) std::cerr << "password: " << std::flush;
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" +
         std::to_string(tm.tm_mday);
}

std::string random_password() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  if (sodium_init() < 0) throw Error(QV_E_FAIL, "Quorvane.Host", "无法初始化密码库");
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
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

// Writes text to a new file that only its owner can read.
void write_private_file(const fs::path& path, const std::string& text) {
  fs::remove(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

HashCost parse_cost(const std::string& cost) {
  if (cost == "interactive") return HashCost::Interactive;
  if (cost == "moderate") return HashCost::Moderate;
  if (cost == "min") return HashCost::Minimum;
  throw std::invalid_argument("--cost must be interactive, moderate or min");
}

std::string hostname() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name[0] ? name : "localhost";
}

int init(const Args& args) {
  std::string where = HostDirectory::sqlite_path_from_environment();
  if (where.find('=') != std::string::npos)
    throw std::invalid_argument("init makes an SQLite host; unset QUORVANE_HOST or name a file");
  fs::path path = fs::absolute(where);
  fs::path folder = path.parent_path();
  std::string year = args.option("year", today().substr(0, 4));
  fs::path account_path = folder / ("account-001-" + year + ".db");
  if (fs::exists(path) && !args.flag("force"))
    throw std::invalid_argument(path.string() + " exists; use --force to make it anew");
  create_private_folders(folder.string());
  for (const fs::path& p : {path, account_path})
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(p.string() + suffix);

  std::string server = args.option("server", hostname());
  HostDirectory directory(sqlite_connection_string(path.string(), true));
  directory.initialise(server);
  directory.add_account("001", "演示账套");
  {
    quorvane::db::Connection account(sqlite_connection_string(account_path.string(), true));
    create_account_tables(account);
    set_trade_start_dates(account, year + "-1-1");
    add_demo_rows(account);
  }
  directory.add_account_year({"001", year, sqlite_connection_string(account_path.string(), false)});
  std::string password = random_password();
  directory.add_user("demo", "演示用户", password, HashCost::Interactive);
  directory.grant("demo", "001");

  fs::path login_file = folder / "demo-login.xml";
  std::string date = today();
  if (date.substr(0, 4) != year) date = year + "-1-1";
  write_private_file(login_file, login_xml({{"AccountCode", "001"},
                                            {"Year", year},
                                            {"UserID", "demo"},
                                            {"Password", password},
                                            {"LoginDate", date},
                                            {"Server", server}}));
  std::cout << login_file.string() << "\n";
  return 0;
}

int account_add(const Args& args) {
  if (args.positional.size() != 4) throw std::invalid_argument("account add CODE YEAR ...");
  const std::string& code = args.positional[2];
  const std::string& year = args.positional[3];
  std::string connection;
  if (args.flag("sqlite"))
    connection = sqlite_connection_string(fs::absolute(args.option("sqlite")).string(), false);
  else
    connection = args.required("connection");
  if (args.flag("create-tables") || args.flag("demo-rows") || args.flag("start-date")) {
    std::string create = args.flag("sqlite")
                             ? sqlite_connection_string(fs::absolute(args.option("sqlite")), true)
                             : connection;
    quorvane::db::Connection account(create);
    if (args.flag("create-tables")) create_account_tables(account);
    if (args.flag("start-date")) set_trade_start_dates(account, args.option("start-date"));
    if (args.flag("demo-rows")) add_demo_rows(account);
  }
  HostDirectory directory(HostDirectory::connection_string_from_environment(true));
  if (!directory.account_exists(code)) directory.add_account(code, args.option("name", code));
  directory.add_account_year({code, year, connection});
  return 0;
}

int user_add(const Args& args) {
  if (args.positional.size() != 3) throw std::invalid_argument("user add USER ...");
  const std::string& user = args.positional[2];
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  directory.add_user(user, args.option("name", user), read_password(),
                     parse_cost(args.option("cost", "interactive")));
  return 0;
}

int grant(const Args& args) {
  if (args.positional.size() != 3) throw std::invalid_argument("grant USER ACCOUNT");
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  directory.grant(args.positional[1], args.positional[2]);
  return 0;
}

int print_login_xml(const Args& args) {
  std::map<std::string, std::string> values = {{"AccountCode", args.required("account")},
                                               {"Year", args.required("year")},
                                               {"UserID", args.required("user")},
                                               {"Server", args.required("server")},
                                               {"LoginDate", args.option("date", today())}};
  if (args.flag("sub-id")) values["pSubId"] = args.option("sub-id");
  values["Password"] = read_password();
  std::cout << login_xml(values) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::cerr << Usage();
      return 2;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "help") {
      std::cout << Usage();
      return 0;
    }
    for (int i = 2; i < argc; ++i)
      if (std::string(argv[i]) == "--help") {
        std::cout << Usage(command);
        return 0;
      }
    Args args = parse(argc, argv, 1);
    std::string sub = args.positional.size() > 1 ? args.positional[1] : "";
    if (command == "init") return init(args);
    if (command == "account" && sub == "add") return account_add(args);
    if (command == "user" && sub == "add") return user_add(args);
    if (command == "grant") return grant(args);
    if (command == "login-xml") return print_login_xml(args);
    std::cerr << "quorvane-host: unknown command\n" << Usage();
    return 2;
  } catch (const Error& e) {
    std::cerr << "quorvane-host: " << e.source() << " (" << e.code() << "): " << e.description()
              << "\n";
  } catch (const std::exception& e) {
    std::cerr << "quorvane-host: " << e.what() << "\n";
  }
  return 1;
}
