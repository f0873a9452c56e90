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

// One command's part of the usage: Usage compares name with the command's first word and prints
// text as it stands, indentation and final line break included.
struct CommandHelp {
  const char* name;
  const char* text;
};

const CommandHelp kCommandHelp[] = {
    {"init",
     R"(  init [--server NAME] [--cost interactive|moderate|min] [--force] [--demo [--year YYYY]]
      Makes an empty host directory where $QUORVANE_HOST says: an SQLite file, or the database
      of an ODBC connection string. --force makes an existing one anew, without its accounts,
      users and grants. --cost sets the directory's password hash cost (default interactive).
      --demo (SQLite only) adds account 001 (演示账套) for the year YYYY (default this year)
      with its database and demo rows beside the directory, and user "demo" with a new random
      password, writes the demo user's LoginXML to a file only you can read and prints its path.
)"},
    {"account", R"(  account add CODE YEAR (--sqlite PATH | --connection-file FILE | --connection -)
              [--name NAME] [--create-tables] [--demo-rows] [--start-date DATE]
      Adds an account (账套) and one accounting year with its database. The ODBC connection
      string is read from FILE, or from standard input with --connection -, so that its password
      is not shown in the process list; --connection STRING still works, but every user sees the
      string in ps while the command runs. --create-tables makes the tables customer, vendor,
      Accinformation and Ap_CloseBill; --start-date sets the purchase, sales and stock start
      dates (启用日期), which generating vouchers needs. YEAR is a whole number from 100 to 9999.
  account list
      Shows each account's code, name, years and databases (passwords as ***).
  account remove CODE
      Removes the account with its years and its users' grants; its databases stay as they are.
  account upgrade [CODE]
      Brings the databases of the account's years (of every account without CODE) up to the
      tables --create-tables makes now: adds the indexes of the bills' identifiers (UniqueID,
      UniqueIDALL) where they are missing, without which each pay-state update reads every bill.
      Running it again changes nothing.
)"},
    {"user", R"(  user add USER [--name NAME] [--cost interactive|moderate|min]
      Adds a user or sets a new password, hashed at the directory's cost; --cost, when given,
      must be that cost. The password is asked twice, without echo, on a terminal; otherwise it
      is the first line of standard input. An empty password is refused, and so is one with a
      tab, a line end, another control character or bytes that are no UTF-8, which no LoginXML
      could carry.
  user password USER
      Sets a new password for an existing user, read and checked as user add reads it.
  user list
      Shows each user's ID, name and the accounts they may use.
  user remove USER
      Removes the user and their grants.
)"},
    {"cost", R"(  cost [interactive|moderate|min]
      Shows the directory's password hash cost, or sets it. New passwords are hashed at it, an
      unknown user's check costs as much, and a user whose hash has another cost gets a new one
      at their next successful login.
)"},
    {"grant", R"(  grant USER ACCOUNT
      Lets the user log in to the account; both must exist.
)"},
    {"revoke", R"(  revoke USER ACCOUNT
      Takes the user's right to log in to the account away.
)"},
    {"login-xml",
     R"(  login-xml --account CODE [--year YYYY] --user USER --server NAME [--date Y-M-D]
            [--sub-id ID] [--output FILE]
      Prints a LoginXML document for these values, or writes it to FILE, created anew for you
      alone to read (mode 0600). The password is asked without echo on a terminal, else read
      from the first line of standard input. --year defaults to the account's year when it has
      one only; --date must lie in that year and defaults to today, or to the year's first day
      when today lies in another year.
)"},
    {"--help", R"(  --help, -h
      Shows this text.
  --version
      Shows the version.
)"},
};

// The whole usage, or one command's part of it.
std::string Usage(const std::string& command = "") {
  // The empty default matches no entry, nor does a name without a part of its own, so both get the
  // whole usage.
  for (const CommandHelp& help : kCommandHelp)
    if (command == help.name && command != "--help") return std::string("usage:\n") + help.text;
  std::string usage = kIntroduction;
  for (const CommandHelp& help : kCommandHelp) usage += help.text;
  return usage;
}

const OptionSpec kInitOptions[] = {
    {"server", true}, {"year", true}, {"cost", true}, {"force", false}, {"demo", false}};
const OptionSpec kAccountOptions[] = {
    {"sqlite", true},         {"connection", true}, {"connection-file", true}, {"name", true},
    {"create-tables", false}, {"demo-rows", false}, {"start-date", true}};
const OptionSpec kUserOptions[] = {{"name", true}, {"cost", true}};
const OptionSpec kLoginXmlOptions[] = {{"account", true}, {"year", true}, {"user", true},
                                       {"server", true},  {"date", true}, {"sub-id", true},
                                       {"output", true}};

// The sub-commands that take none of their command's options.
void require_no_options(const CommandLine& args) {
  if (!args.options.empty())
    throw UsageError("unknown option '--" + args.options.begin()->first + "' for '" +
                     args.operands.front() + "'");
}

// The operands a command takes, all of them: a usage error names the first word too many.
void require_operands(const CommandLine& line, size_t count, const char* usage) {
  // Once both checks pass there are exactly count operands, so the commands index them without
  // looking again. For a two-word command the second word counts too: "account add 001 2024" has
  // three operands. With count 2, "grant demo 001 x" is refused naming operands[2], "x".
  if (line.operands.size() < count) throw UsageError(std::string("missing operands: ") + usage);
  if (line.operands.size() > count)
    throw UsageError("unexpected argument '" + line.operands[count] + "'");
}

// Standard input carries raw bytes on every platform, so a line ended by CR LF still has its '\r'
// here; it must not become part of a password. At the end of input the result is empty.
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

// Month and day carry no leading zero: 7 March 2025 gives "2025-3-7". tm counts years from 1900
// and months from 0, hence the two additions. init relies on the year being the first four
// characters.
std::string today() {
  std::tm tm = console::local_now();
  return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" +
         std::to_string(tm.tm_mday);
}

// The alphabet leaves out I, O, l, 0 and 1, which are easily mistaken for one another when read or
// typed. 57 characters remain, and the "- 1" keeps the string's terminating null out of the draw.
std::string random_password() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[password::random_below(sizeof kAlphabet - 1)];
  return password;
}

// Builds Info/LoginInfo with one child element for each value given. The list below fixes the
// order of the elements, since the map would sort them by name. A key absent from values, such as
// pSubId without --sub-id, gets no element, and a key that is not in the list is dropped silently.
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

// An accounting year as the component's login takes it: the whole number it reads the Year as,
// written as the login component compares it with the login date's year, which a date has from
// 100 to 9999.
void require_year(const std::string& year, const std::string& word) {
  bool plain = !year.empty() && year.size() <= 4 && year.front() != '0' &&
               year.find_first_not_of("0123456789") == std::string::npos;
  if (!plain || std::stoi(year) < 100)
    throw UsageError(word + " '" + year +
                     "' is no accounting year: a whole number from 100 to 9999 without leading "
                     "zeros, as a login date's year");
}

void require_date(const std::string& date, const std::string& word) {
  if (!quorvane::login::IsDate(date))
    throw UsageError(word + " '" + date + "' is not a date (Y-M-D)");
}

// The year a date written year-month-day lies in, as the login component reads it.
std::string year_of_date(const std::string& date) {
  std::string short_date = quorvane::login::ToShortDate(date);
  return short_date.substr(0, short_date.find('-'));
}

// Today when it lies in year, else the year's first day: a login date the year accepts.
std::string date_in(const std::string& year) {
  std::string date = today();
  return year_of_date(date) == year ? date : year + "-1-1";
}

// The host directory that $QUORVANE_HOST names, which init must have made.
HostDirectory open_directory() {
  HostDirectory directory(HostDirectory::connection_string_from_environment(false));
  if (!directory.initialised())
    throw std::runtime_error(
        "the database that QUORVANE_HOST names holds no host directory; 'quorvane-host init' "
        "makes an empty one there");
  return directory;
}

constexpr const char* kSideFiles[] = {"", "-wal", "-shm", "-journal"};

void remove_with_side_files(const std::string& path) {
  for (const char* suffix : kSideFiles) fs::remove(utf8_path(path + suffix));
}

// Files made under a name of their own and moved to theirs only once all of them are whole, so
// that a failing init leaves what was there before; removed when they were never moved.
class NewFiles {
 public:
  // The name a file is made under before it takes final's place.
  std::string add(const std::string& final) {
    std::string made = final + ".new";
    remove_with_side_files(made);
    files_.push_back({final, made});
    return made;
  }
  // Makes the folder and those above it that are missing, to be taken away again, while empty,
  // unless the files are moved into place.
  void create_folders(const fs::path& folder) {
    std::error_code error;
    for (fs::path missing = folder; !missing.empty() && !fs::exists(missing, error);
         missing = missing.parent_path()) {
      folders_.insert(folders_.begin(), missing);
      if (missing == missing.parent_path()) break;
    }
    create_private_folders(utf8_string(folder));
  }
  // Replaces each final file (and its side files) by the one made for it.
  void move_into_place() {
    for (const auto& [final, made] : files_) {
      remove_with_side_files(final);
      for (const char* suffix : kSideFiles)
        if (file_exists(made + suffix))
          fs::rename(utf8_path(made + suffix), utf8_path(final + suffix));
    }
    files_.clear();
    folders_.clear();
  }
  ~NewFiles() {
    std::error_code ignored;
    for (const auto& file : files_)
      for (const char* suffix : kSideFiles) fs::remove(utf8_path(file.second + suffix), ignored);
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder)
      fs::remove(*folder, ignored);  // the deepest first, each only while empty
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<fs::path> folders_;
};

struct InitChoices {
  std::string server;
  HashCost cost;
  bool force;
  bool demo;
  std::string year;
};

int init_in_database(const std::string& connection, const InitChoices& choices) {
  HostDirectory directory(connection);
  if (directory.initialised() && !choices.force)
    throw std::invalid_argument(
        "the database that QUORVANE_HOST names holds a host directory already; --force makes it "
        "anew, without its accounts, users and grants");
  directory.create(choices.server, choices.cost, choices.force);
  std::cout << "made an empty host directory in the database that QUORVANE_HOST names\n";
  return 0;
}

int init_sqlite(const std::string& where, const InitChoices& choices) {
  std::string path = database_file_path(where);
  fs::path folder = utf8_path(path).parent_path();
  std::string account_path = utf8_string(folder / ("account-001-" + choices.year + ".db"));
  std::vector<std::string> kept = {path};
  if (choices.demo) kept.push_back(account_path);
  for (const std::string& file : kept)
    if (file_exists(file) && !choices.force)
      throw std::invalid_argument(file + " exists; use --force to make it anew");

  NewFiles files;
  files.create_folders(folder);
  std::string new_directory = files.add(path);
  std::string password;
  {
    HostDirectory directory(sqlite_connection_string(new_directory, true));
    directory.create(choices.server, choices.cost, false);
    if (choices.demo) {
      {
        quorvane::db::Connection account(sqlite_connection_string(files.add(account_path), true));
        create_account_tables(account);
        set_trade_start_dates(account, choices.year + "-1-1");
        add_demo_rows(account);
      }
      directory.add_account_with_year(
          "演示账套", {"001", choices.year, sqlite_connection_string(account_path, false)});
      password = random_password();
      directory.add_user("demo", "演示用户", password);
      directory.grant("demo", "001");
    }
  }
  // Every connection is closed: SQLite has written its log back into the files.
  files.move_into_place();
  if (!choices.demo) {
    std::cout << "made an empty host directory: " << path << "\n";
    return 0;
  }
  std::string login_file = utf8_string(folder / "demo-login.xml");
  write_private_file(login_file, login_xml({{"AccountCode", "001"},
                                            {"Year", choices.year},
                                            {"UserID", "demo"},
                                            {"Password", password},
                                            {"LoginDate", date_in(choices.year)},
                                            {"Server", choices.server}}));
  std::cout << login_file << "\n";
  return 0;
}

int init(const CommandLine& args) {
  require_operands(args, 0, "init [--server NAME] [--cost COST] [--force] [--demo [--year YYYY]]");
  InitChoices choices{args.value("server", ""), parse_cost(args.value("cost", "interactive")),
                      args.has("force"), args.has("demo"), args.value("year", "")};
  if (args.has("year") && !choices.demo)
    throw UsageError("--year is the demo account's year: give it with --demo");
  if (choices.year.empty()) choices.year = today().substr(0, 4);
  require_year(choices.year, "--year");
  if (choices.server.empty()) choices.server = console::host_name();
  std::string where = HostDirectory::sqlite_path_from_environment();
  if (where.find('=') == std::string::npos) return init_sqlite(where, choices);
  if (choices.demo)
    throw std::invalid_argument(
        "--demo puts its account database and LoginXML beside an SQLite host directory; "
        "QUORVANE_HOST names a connection string");
  return init_in_database(where, choices);
}

// The text of a file or of standard input ("-") without the line end it finishes with.
std::string read_connection_string(const std::string& from) {
  // The whole input is taken, not just its first line: line ends are cut from the end only, and
  // one in the middle stays in the string.
  std::string text;
  if (from == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(utf8_path(from), std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + from);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Checked after the trimming, so an input of nothing but line ends is refused as well.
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
  // Each has() adds 0 or 1, so none of the options and two of them at once are both refused.
  int given = args.has("sqlite") + args.has("connection") + args.has("connection-file");
  if (given != 1)
    throw UsageError("give one of --sqlite PATH, --connection-file FILE and --connection -");
  // This string is the one the directory stores; account_add builds a second one when it has to
  // create the file.
  if (args.has("sqlite"))
    return sqlite_connection_string(database_file_path(args.required("sqlite")), false);
  if (args.has("connection-file")) return read_connection_string(args.required("connection-file"));
  std::string connection = args.required("connection");
  if (connection == "-") return read_connection_string("-");
  // The string is used all the same; the warning goes to standard error and leaves standard output
  // alone.
  if (names_a_password(connection))
    std::cerr << "quorvane-host: warning: the password in --connection is visible to every user "
                 "in ps while this runs; give the string with --connection-file FILE or "
                 "--connection - (standard input)\n";
  return connection;
}

// Removes a database file the command made, when the command fails after making it.
class MadeFile {
 public:
  explicit MadeFile(std::string path) : path_(std::move(path)) {}
  void keep() { path_.clear(); }
  ~MadeFile() {
    std::error_code ignored;
    if (!path_.empty())
      for (const char* suffix : kSideFiles) fs::remove(utf8_path(path_ + suffix), ignored);
  }

 private:
  std::string path_;
};

int account_add(const CommandLine& args) {
  require_operands(args, 3, "account add CODE YEAR ...");
  const std::string& code = args.operands[1];
  const std::string& year = args.operands[2];
  require_year(year, "YEAR");
  if (args.has("start-date")) require_date(args.value("start-date"), "--start-date");
  std::string connection = account_connection_string(args);
  HostDirectory directory = open_directory();
  AccountYear entry{code, year, connection};
  std::string name = args.value("name", code);
  if (!args.has("create-tables") && !args.has("demo-rows") && !args.has("start-date")) {
    directory.add_account_with_year(name, entry);
  } else {
    std::optional<MadeFile> made;
    std::string create = connection;
    if (args.has("sqlite")) {
      std::string path = database_file_path(args.value("sqlite"));
      if (!file_exists(path)) made.emplace(path);
      create = sqlite_connection_string(path, true);
    }
    quorvane::db::Connection account(create);
    // The journal mode is set outside a transaction; it lasts in the file.
    if (args.has("create-tables")) use_write_ahead_log(account);
    quorvane::db::Transaction tables(account);
    if (args.has("create-tables")) create_account_tables(account);
    if (args.has("start-date")) set_trade_start_dates(account, args.value("start-date"));
    if (args.has("demo-rows")) add_demo_rows(account);
    // The directory commits only once the account database has.
    directory.add_account_with_year(name, entry, [&] { tables.commit(); });
    if (made) made->keep();
  }
  if (!args.has("start-date"))
    std::cerr << "quorvane-host: note: without the purchase, sales and stock start dates "
                 "(--start-date) the account can export customers and suppliers but not "
                 "generate vouchers, unless its database holds them already\n";
  return 0;
}

// A connection string fit to show: the values of its passwords replaced by ***.
std::string shown_connection(const std::string& connection) {
  quorvane::db::ConnectionSettings parsed = quorvane::db::parse_connection_string(connection);
  std::string shown = connection;
  for (auto it = parsed.settings.rbegin(); it != parsed.settings.rend(); ++it)
    if (it->key == "pwd" || it->key == "password")
      shown.replace(it->begin, it->end - it->begin, it->name + "=***;");
  if (!parsed.well_formed)
    for (const std::string& secret : quorvane::db::secrets_of(parsed))
      for (size_t at; !secret.empty() && (at = shown.find(secret)) != std::string::npos;)
        shown.replace(at, secret.size(), "***");
  return shown;
}

int account_list(const CommandLine& args) {
  require_no_options(args);
  require_operands(args, 1, "account list");
  HostDirectory directory = open_directory();
  std::vector<AccountYear> years = directory.account_years();
  for (const auto& [code, name] : directory.accounts()) {
    std::cout << code << "\t" << name << "\n";
    for (const AccountYear& year : years)
      if (year.account_code == code)
        std::cout << "  " << year.year << "\t" << shown_connection(year.connection_string) << "\n";
  }
  return 0;
}

int account_remove(const CommandLine& args) {
  require_no_options(args);
  require_operands(args, 2, "account remove CODE");
  HostDirectory directory = open_directory();
  for (const AccountYear& year : directory.remove_account(args.operands[1]))
    std::cout << "the database of year " << year.year
              << " stays as it is: " << shown_connection(year.connection_string) << "\n";
  return 0;
}

int account_upgrade(const CommandLine& args) {
  require_no_options(args);
  if (args.operands.size() > 2)
    throw UsageError("account upgrade takes at most one account: account upgrade [CODE]");
  HostDirectory directory = open_directory();
  const std::optional<std::string> code =
      args.operands.size() == 2 ? std::optional(args.operands[1]) : std::nullopt;
  if (code && !directory.account_exists(*code))
    throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Host", "账套 " + *code + " 不存在");
  for (const AccountYear& year : directory.account_years()) {
    if (code && year.account_code != *code) continue;
    quorvane::db::Connection account(year.connection_string);
    index_bills(account);
    std::cout << "account " << year.account_code << ", year " << year.year
              << ": bills indexed: " << shown_connection(year.connection_string) << "\n";
  }
  return 0;
}

int account(const CommandLine& args) {
  const std::string& sub = args.operands.front();
  if (sub == "list") return account_list(args);
  if (sub == "remove") return account_remove(args);
  if (sub == "upgrade") return account_upgrade(args);
  return account_add(args);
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
  HostDirectory directory = open_directory();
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

int user_password(const CommandLine& args) {
  require_no_options(args);
  require_operands(args, 2, "user password USER");
  const std::string& user = args.operands[1];
  HostDirectory directory = open_directory();
  // Known before the password is asked for: a user that does not exist changes nothing.
  if (!directory.user_exists(user))
    throw std::runtime_error("the user " + user + " does not exist; nothing was changed");
  directory.set_password(user, read_new_password());
  return 0;
}

int user_list(const CommandLine& args) {
  require_no_options(args);
  require_operands(args, 1, "user list");
  HostDirectory directory = open_directory();
  for (const HostDirectory::UserEntry& user : directory.users()) {
    std::cout << user.user_id << "\t" << user.name << "\t";
    for (size_t i = 0; i < user.accounts.size(); ++i)
      std::cout << (i ? " " : "") << user.accounts[i];
    std::cout << "\n";
  }
  return 0;
}

int user_remove(const CommandLine& args) {
  require_no_options(args);
  require_operands(args, 2, "user remove USER");
  open_directory().remove_user(args.operands[1]);
  return 0;
}

int user(const CommandLine& args) {
  const std::string& sub = args.operands.front();
  if (sub == "password") return user_password(args);
  if (sub == "list") return user_list(args);
  if (sub == "remove") return user_remove(args);
  return user_add(args);
}

int cost(const CommandLine& args) {
  if (args.operands.size() > 1) throw UsageError("unexpected argument '" + args.operands[1] + "'");
  HostDirectory directory = open_directory();
  if (args.operands.empty()) {
    std::cout << describe_cost(directory) << "\n";
    return 0;
  }
  directory.set_password_cost(parse_cost(args.operands[0], "the cost"));
  return 0;
}

int grant(const CommandLine& args) {
  require_operands(args, 2, "grant USER ACCOUNT");
  open_directory().grant(args.operands[0], args.operands[1]);
  return 0;
}

int revoke(const CommandLine& args) {
  require_operands(args, 2, "revoke USER ACCOUNT");
  open_directory().revoke(args.operands[0], args.operands[1]);
  return 0;
}

// The account's only year, for a login-xml without --year.
std::string only_year_of(const std::string& account) {
  std::vector<std::string> years = open_directory().years_of(account);
  if (years.size() == 1) return years.front();
  if (years.empty())
    throw std::runtime_error("the account " + account + " has no accounting year; give --year");
  std::string listed;
  for (const std::string& year : years) listed += (listed.empty() ? "" : ", ") + year;
  throw UsageError("the account " + account + " has the years " + listed + "; give --year");
}

int print_login_xml(const CommandLine& args) {
  require_operands(args, 0, "login-xml --account CODE --user USER --server NAME");
  std::map<std::string, std::string> values = {{"AccountCode", args.required("account")},
                                               {"UserID", args.required("user")},
                                               {"Server", args.required("server")}};
  if (args.has("year")) require_year(args.value("year"), "--year");
  if (args.has("date")) require_date(args.value("date"), "--date");
  std::string year = args.has("year") ? args.value("year") : only_year_of(values["AccountCode"]);
  values["Year"] = year;
  values["LoginDate"] = args.has("date") ? args.value("date") : date_in(year);
  if (year_of_date(values["LoginDate"]) != year)
    throw UsageError("--date '" + values["LoginDate"] + "' lies outside the accounting year " +
                     year + ", which the login date must lie in");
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
  std::span<const char* const> subs;  // the words one of which follows name, or none
  std::span<const OptionSpec> options;
  int (*run)(const CommandLine& args);
};

const char* const kAccountCommands[] = {"add", "list", "remove", "upgrade"};
const char* const kUserCommands[] = {"add", "password", "list", "remove"};

const Command kCommands[] = {
    {"init", {}, kInitOptions, &init},
    {"account", kAccountCommands, kAccountOptions, &account},
    {"user", kUserCommands, kUserOptions, &user},
    {"grant", {}, {}, &grant},
    {"revoke", {}, {}, &revoke},
    {"cost", {}, {}, &cost},
    {"login-xml", {}, kLoginXmlOptions, &print_login_xml},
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
    if (!command.subs.empty()) {
      bool known = false;
      for (const char* sub : command.subs)
        known = known || (!args.operands.empty() && args.operands.front() == sub);
      if (!known) {
        std::string choices;
        for (const char* sub : command.subs)
          choices += (choices.empty() ? "'" : ", '") + name + " " + sub + "'";
        throw UsageError("unknown command '" + name + " " +
                         (args.operands.empty() ? std::string() : args.operands.front()) +
                         "' (did you mean " + choices + "?)");
      }
    }
    return command.run(args);
  }
  throw UsageError(name.front() == '-' ? "unknown option '" + name + "'"
                                       : "unknown command '" + name + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before anything is read or printed, as it changes how the standard streams treat line
  // ends.
  console::use_byte_streams();
  try {
    std::vector<std::string> arguments = console::arguments(argc, argv);
    std::vector<char*> words;
    // The pointers lead into the strings of arguments, which therefore has to stay alive and
    // unchanged until run returns.
    for (std::string& word : arguments) words.push_back(word.data());
    return run(words);
  } catch (const Error& e) {
    std::cerr << "quorvane-host: " << e.source() << " (" << e.code() << "): " << e.description()
              << "\n";
  } catch (const UsageError& e) {
    std::cerr << "quorvane-host: " << e.what() << " (quorvane-host --help shows how)\n";
    // 2 stands for a wrong command line, as in run; other failures fall through to the 1 at the
    // end.
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quorvane-host: " << e.what() << "\n";
  }
  return 1;
}
