#include "doctor.hpp"

#include "connection_string.hpp"

#include "db/database.hpp"
#include "directory/host_directory.hpp"
#include "login/host_login.hpp"
#include "payment/voucher.hpp"
#include "runtime/linux/file_trust.hpp"
#include "runtime/linux/registry.hpp"
#include "ui/qt/display.hpp"

#include <quorvane/interface.h>
#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quorvane::tools {

const char* const kDoctorUsage = R"(usage: quorvane doctor

Checks what a call into Quorvane.Interface needs on this machine and prints one report, with
what to do about each problem found:

  Registry (注册表)       the registry file in force can be read, and only its owner or root can
                          change it; a registry of the user's own that registers no class
                          hides /etc/quorvane/registry
  Components (组件)       Quorvane.Interface, the host's login component (登录组件; the registry
                          setting login.progid, default Quorvane.HostLogin) and the two product
                          facades are registered; every registered library is safe to load (no
                          other user can change it), loads, and its class factory creates and
                          releases an object
  Host directory (主机目录)
                          $QUORVANE_HOST can be read by this user, opened, and lists its
                          account years (会计年度); an SQLite host directory can be read and
                          written by its owner alone
  ODBC drivers (ODBC 驱动程序)
                          every driver the connection strings name is installed in the
                          odbcinst.ini in force ($ODBCSYSINI, else /etc)
  Account databases (账套数据库)
                          every account year's database connects and has the host's tables
  Display (显示)          the component's windows (frmDisplay, frmWait) can open, and a font
                          for Chinese (中文字体) is installed

The doctor creates no database and shows no window; passwords in connection strings are shown
as ***. Each library is tried in a process of its own, so that one that crashes while it loads is
reported too; the doctor runs even when the component library is missing.

Exit status: 0 when nothing is wrong, 1 when a problem was found, 2 for a usage error.
)";

namespace {

namespace fs = std::filesystem;
using runtime::ClassEntry;
using runtime::Registry;

// The failure as the payment system receives it: source, code and description.
std::string Says(const Error& e) {
  return e.source() + " (" + std::to_string(e.code()) + "): " + e.description();
}

// Text of several lines (a driver's message may have them) set under the report's first column.
std::string Indented(const std::string& text) {
  std::string indented;
  for (char c : text.substr(0, text.find_last_not_of(" \t\r\n") + 1)) {
    if (c == '\n') {
      indented += "\n             ";
    } else if (c != '\t' && c != '\r') {
      indented += c;
    }
  }
  return indented;
}

class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}

  void Section(const std::string& title) { out_ << "\n" << title << "\n"; }
  void Ok(const std::string& what) { out_ << "  ok       " << what << "\n"; }
  // says: the failure the component or runtime reports, or empty.
  void Problem(const std::string& what, const std::string& says, const std::string& to_do) {
    ++problems_;
    out_ << "  PROBLEM  " << what << "\n";
    if (!says.empty()) out_ << "           reported as: " << Indented(says) << "\n";
    out_ << "           what to do: " << to_do << "\n";
  }

  int Finish() {
    if (problems_ == 0)
      out_ << "\nNo problems found.\n";
    else
      out_ << "\n" << problems_ << (problems_ == 1 ? " problem" : " problems") << " found.\n";
    out_.flush();
    return problems_ == 0 ? 0 : 1;
  }

 private:
  std::ostream& out_;
  int problems_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Registry and components

const char* const kSystemRegistry = Registry::kSystemPath;

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// The packages whose maintainer scripts register components in the system registry, and
// register them again when reconfigured.
constexpr const char* kRegisteringPackages[] = {"quorvane", "quorvane-host"};

// Those of them that dpkg lists as installed here (none where there is no dpkg).
std::vector<std::string> InstalledPackages() {
  std::vector<std::string> args = {"dpkg-query", "-W", "-f", "${Package} ${db:Status-Status}\n"};
  for (const char* package : kRegisteringPackages) args.emplace_back(package);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, "dpkg-query", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string listing;
  char buffer[512];
  for (ssize_t n; spawned == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      listing.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(pipe_fds[0]);
  if (spawned != 0) return {};
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::vector<std::string> installed;
  for (const char* package : kRegisteringPackages)
    if (listing.find(std::string(package) + " installed\n") != std::string::npos)
      installed.emplace_back(package);
  return installed;
}

std::string MissingRegistryToDo(const std::string& path) {
  const std::string kRegister = "register the component libraries: quorvane register LIBRARY...";
  std::vector<std::string> installed = InstalledPackages();
  if (installed.empty()) return "install the quorvane package, or " + kRegister;
  std::string reconfigure = "dpkg-reconfigure " + Joined(installed, " ");
  if (path == kSystemRegistry)
    return "the packages " + Joined(installed, ", ") +
           " are installed, but their components are not registered: run " + reconfigure +
           " (as root), which registers them again";
  // Here QUORVANE_REGISTRY named the registry.
  return "unset QUORVANE_REGISTRY to use " + std::string(kSystemRegistry) +
         ", where the installed packages register their components (" + reconfigure +
         " registers them again), or " + kRegister;
}

// What to do about a registry or library the runtime does not trust, whether for its owner or for
// who may write it.
std::string UntrustedFileToDo(const std::string& file, const std::string& done_by_another) {
  return "give the " + file +
         " and the folders above it to root or to the user who runs the payment system (chown), "
         "and let only their owner write them (chmod go-w); the runtime refuses a " +
         file + " that another user could have " + done_by_another;
}

// Checks one registry file that exists; false when the runtime cannot use it.
bool CheckRegistryFile(Report& report, const std::string& path, const std::string& origin) {
  try {
    Registry::load(path);
    report.Ok(path + " (" + origin + ") can be read, and only its owner or root can change it");
    return true;
  } catch (const Error& e) {
    if (e.code() ==
        QV_E_LOAD_FAILED)  // a file this user may not read, or a folder it may not enter
      report.Problem(path + " (" + origin + ") cannot be read.", Says(e),
                     "let the user who runs the payment system read the file and enter every "
                     "folder above it (ls -ld shows their owners and modes)");
    else
      report.Problem(path + " (" + origin + ") cannot be used.", Says(e),
                     e.code() == QV_E_UNSAFE_FILE
                         ? UntrustedFileToDo("registry", "changed")
                         : "correct the line named; entries are tab-separated: class PROGID CLSID "
                           "LIBRARY, or setting KEY VALUE");
    return false;
  }
}

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error) || error;  // one that cannot be checked is reported when read
}

// The registry in force: the file QUORVANE_REGISTRY names, or the user's own read over the
// system's.
std::optional<Registry> CheckRegistry(Report& report) {
  report.Section("Registry (注册表)");
  std::vector<std::pair<std::string, std::string>> files;
  if (auto named = Registry::named_path()) {
    files.emplace_back(*named, "QUORVANE_REGISTRY");
  } else {
    files.emplace_back(kSystemRegistry, "the system registry");
    if (std::string user = Registry::user_path(); !user.empty() && Exists(user))
      files.emplace_back(user,
                         "the user's own registry, whose entries replace those of the same "
                         "name in the system registry");
  }
  bool usable = true, present = false;
  for (const auto& [path, origin] : files) {
    if (!Exists(path)) continue;
    present = true;
    usable = CheckRegistryFile(report, path, origin) && usable;
  }
  if (!present) {
    report.Problem(files.front().first + " (" + files.front().second +
                       ") does not exist: no component is registered.",
                   "", MissingRegistryToDo(files.front().first));
    return std::nullopt;
  }
  if (!usable) return std::nullopt;
  return Registry::in_force();
}

// The folder the runtime was loaded from: where the component libraries are installed.
std::string RuntimeFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&qv_create_object), &info) || !info.dli_fname)
    return "LIBDIR";
  return fs::path(info.dli_fname).parent_path().string();
}

struct Required {
  std::string progid;
  std::string role;
  std::string to_do;
};

std::vector<Required> RequiredComponents(const Registry& registry) {
  std::string login = registry.setting(login::kLoginProgIdSetting).value_or("");
  if (login.empty()) login = login::kDefaultLoginProgId;
  std::string folder = RuntimeFolder();
  // The packages keep the stand-in's components in a folder of their own; a build tree beside
  // the runtime.
  std::string host_folder = folder;
  if (std::error_code error; fs::is_directory(fs::path(folder) / "quorvane", error))
    host_folder = (fs::path(folder) / "quorvane").string();
  std::string host =
      "install quorvane-host, or register the host's own library; the stand-in's is: "
      "quorvane register " +
      host_folder;
  return {
      {QV_PROGID_INTERFACE, "the class the payment system creates",
       "install the quorvane package, or register the component library: quorvane register " +
           folder + "/libquorvane.so.0"},
      {login, "the host's login component (登录组件), which every method logs in with",
       host + "/libquorvane-hostlogin.so.0 (the registry setting login.progid names another "
              "login component)"},
      {payment::kPurchaseFacade,
       "the purchase side's product facade (采购), which GeneratePayMentOrder and "
       "GenerateReceiptVoucher hand vouchers to",
       host + "/libquorvane-facade-purchase.so.0"},
      {payment::kSalesFacade,
       "the sales side's product facade (销售), which GeneratePayMentOrder and "
       "GenerateReceiptVoucher hand vouchers to",
       host + "/libquorvane-facade-sales.so.0"},
  };
}

// Creates and releases one object of progid through the runtime, as the payment system would, in
// a child process: a library that crashes while it loads takes only the child down.
// Returns: the failure, or nothing when the object was created.
std::optional<std::string> FailureCreating(const std::string& progid) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::string("cannot start a check: ") + strerror(errno);
  std::cout.flush();
  pid_t child = fork();
  if (child < 0) return std::string("cannot start a check: ") + strerror(errno);
  if (child == 0) {
    close(pipe_fds[0]);
    std::string failure;
    try {
      CreateObject(progid).reset();
    } catch (const Error& e) {
      failure = Says(e);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    ssize_t ignored = write(pipe_fds[1], failure.data(), failure.size());
    (void)ignored;
    _exit(failure.empty() ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string failure;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      failure.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return "the process ended with signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ") while loading the library or creating the object";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return failure.empty() ? std::string("the check ended without saying why") : failure;
}

void CheckClass(Report& report, const std::string& progid, const ClassEntry& entry) {
  try {
    runtime::require_trusted_file(entry.library, "组件库");
  } catch (const Error& e) {
    report.Problem(progid + ": its library " + entry.library + " cannot be used.", Says(e),
                   e.code() == QV_E_UNSAFE_FILE
                       ? UntrustedFileToDo("library", "replaced")
                       : "install the package that holds the library again, or register the "
                         "library where it is now: quorvane register LIBRARY");
    return;
  }
  if (std::optional<std::string> failure = FailureCreating(progid))
    report.Problem(progid + ": " + entry.library + " does not create an object.", *failure,
                   "a library that does not load usually lacks a library of its own (ldd " +
                       entry.library +
                       " shows which); install its package again, or register it anew");
  else
    report.Ok(progid + ": " + entry.library +
              " loads, and its class factory creates and releases an object");
}

void CheckComponents(Report& report, const Registry& registry) {
  report.Section("Components (组件)");
  for (const Required& required : RequiredComponents(registry))
    if (!registry.find_class(required.progid))
      report.Problem(required.progid + " is not registered: " + required.role + ".",
                     FailureCreating(required.progid).value_or(""), required.to_do);
  for (const auto& [progid, entry] : registry.classes()) CheckClass(report, progid, entry);
}

// ---------------------------------------------------------------------------------------------
// Host directory, ODBC drivers, account databases

struct Database {
  std::string label;  // for the operator: "account 001 (账套), year 2026 (会计年度)"
  std::string connection_string;
};

// Where $QUORVANE_HOST points, fit to be shown.
std::string HostDirectoryName() {
  std::string where = host::HostDirectory::sqlite_path_from_environment();
  return where.find('=') == std::string::npos ? where : Redacted(where);
}

// Why this user cannot open the SQLite file of a host directory, or nothing when it can (or when
// the directory is not a file, or not there: reported as such when it is opened).
std::optional<std::string> WhyUnreadable(const std::string& where) {
  if (where.find('=') != std::string::npos) return std::nullopt;
  int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return std::nullopt;
  }
  if (errno == ENOENT) return std::nullopt;
  if (errno == EACCES || errno == EPERM)
    return "permission denied (权限不足) for this user (uid " + std::to_string(getuid()) + ")";
  return strerror(errno);
}

std::vector<Database> CheckHostDirectory(Report& report) {
  report.Section("Host directory (主机目录)");
  const std::string kToDo =
      "set QUORVANE_HOST to the host directory, its SQLite file or ODBC connection string "
      "(quorvane-host init makes a demo host)";
  std::string connection;
  std::string name;
  try {
    name = HostDirectoryName();
    if (std::optional<std::string> why = WhyUnreadable(name)) {
      report.Problem("the host directory " + name + " cannot be read: " + *why + ".", "",
                     "let the user who runs the payment system own the file (the login refuses "
                     "one its group or others can read) and enter every folder above it (ls -ld "
                     "shows their owners and modes), or set QUORVANE_HOST to a host directory "
                     "that user owns");
      return {};
    }
    connection = host::HostDirectory::connection_string_from_environment(false);
  } catch (const Error& e) {
    if (e.code() == QV_E_UNSAFE_FILE)
      report.Problem("the host directory " + name +
                         " can be read or changed by other users: it holds every user's password "
                         "hash and the account databases' connection strings, and the login "
                         "component refuses it.",
                     Says(e),
                     "let only its owner read and write it and its -wal, -shm and -journal files "
                     "(chmod 600); give them and the folders above them to root or to the user "
                     "who runs the payment system (chown), and let only their owners write those "
                     "folders (chmod go-w), since another user who could make or replace the "
                     "files would choose who logs in; quorvane-host init and account add make "
                     "the files so");
    else
      report.Problem("the host directory " + name + " cannot be found.", Says(e), kToDo);
    return {};
  }
  std::vector<Database> databases = {{"the host directory", connection}};
  try {
    host::HostDirectory directory(connection);
    std::string server = directory.server_name();
    std::vector<host::AccountYear> years = directory.account_years();
    if (years.empty())
      report.Problem(name + " lists no account year (会计年度): no login can succeed.", "",
                     "add one: quorvane-host account add CODE YEAR --sqlite FILE");
    else
      report.Ok(name + ": server (服务器) \"" + server + "\", " + std::to_string(years.size()) +
                (years.size() == 1 ? " account year" : " account years"));
    for (const host::AccountYear& year : years)
      databases.push_back(
          {"account " + year.account_code + " (账套), year " + year.year + " (会计年度)",
           year.connection_string});
  } catch (const Error& e) {
    report.Problem("the host directory " + name + " cannot be read.", Says(e), kToDo);
  }
  return databases;
}

// The driver manager's lists: the drivers of the odbcinst.ini in force and the data sources.
class OdbcEnvironment {
 public:
  OdbcEnvironment()
      : handle_(Allocate(), [](void* handle) { SQLFreeHandle(SQL_HANDLE_ENV, handle); }) {
    SQLSetEnvAttr(handle_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
  }

  std::vector<std::string> Drivers() const { return List(&SQLDrivers); }
  std::vector<std::string> DataSources() const { return List(&SQLDataSources); }

 private:
  using ListFunction = SQLRETURN (*)(SQLHENV, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                     SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);

  static SQLHENV Allocate() {
    SQLHENV handle = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
      throw Error(QV_E_DATABASE, "Quorvane.Doctor", "无法创建 ODBC 环境");
    return handle;
  }

  std::vector<std::string> List(ListFunction list) const {
    std::vector<std::string> names;
    SQLCHAR name[512];
    SQLCHAR details[2048];
    SQLSMALLINT name_size = 0;
    SQLSMALLINT details_size = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(list(handle_.get(), direction, name, sizeof name, &name_size, details,
                            sizeof details, &details_size));
         direction = SQL_FETCH_NEXT)
      names.emplace_back(reinterpret_cast<const char*>(name));
    return names;
  }

  std::unique_ptr<void, void (*)(void*)> handle_;
};

std::string OdbcinstIni() {
  const char* folder = std::getenv("ODBCSYSINI");
  return std::string(folder && *folder ? folder : "/etc") + "/odbcinst.ini";
}

bool Listed(const std::vector<std::string>& names, const std::string& wanted) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return EqualsIgnoringCase(name, wanted); });
}

void CheckDrivers(Report& report, const std::vector<Database>& databases) {
  report.Section("ODBC drivers (ODBC 驱动程序)");
  // Who names each driver, and each data source.
  std::map<std::string, std::vector<std::string>> drivers;
  std::map<std::string, std::vector<std::string>> sources;
  for (const Database& database : databases) {
    if (auto driver = AttributeValue(database.connection_string, "DRIVER"))
      drivers[*driver].push_back(database.label);
    else if (auto source = AttributeValue(database.connection_string, "DSN"))
      sources[*source].push_back(database.label);
  }
  if (drivers.empty() && sources.empty()) {
    report.Ok("no connection string to check");
    return;
  }
  OdbcEnvironment odbc;
  std::vector<std::string> installed = odbc.Drivers();
  for (const auto& [driver, users] : drivers) {
    std::string used_by = "used by " + Joined(users, ", ");
    if (Listed(installed, driver))
      report.Ok("\"" + driver + "\" (" + used_by + ")");
    else
      report.Problem("the ODBC driver \"" + driver + "\" is not installed (" + used_by + ").", "",
                     "install the driver's package (SQLite3: libsqliteodbc; PostgreSQL Unicode: "
                     "odbc-postgresql), or correct the connection string. Drivers in " +
                         OdbcinstIni() + ": " +
                         (installed.empty() ? std::string("none") : Joined(installed, ", ")));
  }
  std::vector<std::string> defined = odbc.DataSources();
  for (const auto& [source, users] : sources) {
    std::string used_by = "used by " + Joined(users, ", ");
    if (Listed(defined, source))
      report.Ok("data source \"" + source + "\" (" + used_by + ")");
    else
      report.Problem("the ODBC data source \"" + source + "\" is not defined (" + used_by + ").",
                     "",
                     "define it in odbc.ini (odbcinst -q -s lists those defined), or name the "
                     "driver in the connection string instead (Driver=...)");
  }
}

constexpr const char* kAccountTables[] = {"customer", "vendor", "Accinformation", "Ap_CloseBill"};

void CheckAccountDatabase(Report& report, const Database& database) {
  std::string shown = Redacted(database.connection_string);
  std::optional<db::Connection> connection;
  try {
    connection.emplace(WithoutCreatingFiles(database.connection_string));
  } catch (const Error& e) {
    // The driver manager reports a driver it cannot load as the warning 01000 ("Can't open
    // lib") and one odbcinst.ini does not name as IM002; no driver has spoken, so no engine.
    const auto* failure = dynamic_cast<const db::DatabaseError*>(&e);
    bool no_driver = failure && failure->engine().empty() &&
                     (failure->sqlstate() == "01000" || failure->sqlstate() == "IM002");
    report.Problem(database.label + " cannot be reached: " + shown, Says(e),
                   no_driver ? "the driver manager cannot load the driver: see ODBC drivers above"
                             : "check that the database exists and its server runs and lets this "
                               "user in, or correct its connection string: quorvane-host account "
                               "add CODE YEAR (--sqlite FILE | --connection STRING)");
    return;
  }
  for (const char* table : kAccountTables) {
    try {
      connection->query(std::string("SELECT 1 FROM ") + table + " WHERE 1 = 0");
    } catch (const Error& e) {
      report.Problem(database.label + " has no table " + table + ": " + shown, Says(e),
                     "point the account year at the host's account database, or make the tables: "
                     "quorvane-host account add CODE YEAR ... --create-tables");
      return;
    }
  }
  report.Ok(database.label + ": " + shown + " connects and has the host's tables");
}

void CheckAccountDatabases(Report& report, const std::vector<Database>& databases) {
  report.Section("Account databases (账套数据库)");
  if (databases.size() <= 1) {
    report.Ok("none to check");
    return;
  }
  // The first entry is the host directory, checked already.
  for (size_t i = 1; i < databases.size(); ++i) CheckAccountDatabase(report, databases[i]);
}

// ---------------------------------------------------------------------------------------------
// Display

// The families of the installed fonts that cover Simplified Chinese.
std::vector<std::string> ChineseFonts() {
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
      FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn")), &FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> family(
      FcObjectSetBuild(FC_FAMILY, nullptr), &FcObjectSetDestroy);
  std::vector<std::string> families;
  if (!pattern || !family) return families;
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
      FcFontList(nullptr, pattern.get(), family.get()), &FcFontSetDestroy);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
      families.emplace_back(reinterpret_cast<const char*>(name));
  }
  std::sort(families.begin(), families.end());
  return families;
}

void CheckFonts(Report& report) {
  std::vector<std::string> families = ChineseFonts();
  if (families.empty()) {
    report.Problem(
        "no installed font covers Chinese (中文字体): the windows would show boxes "
        "where their messages should be.",
        "", "install fonts-wqy-zenhei (or another CJK font, such as fonts-noto-cjk)");
    return;
  }
  if (families.size() > 3) families.resize(3);
  report.Ok("fonts for Chinese (中文字体): " + Joined(families, ", "));
}

void CheckDisplay(Report& report) {
  report.Section("Display (显示)");
  CheckFonts(report);
  std::string platform;
  try {
    platform = ui::ChoosePlatform();
  } catch (const Error& e) {
    report.Problem(
        "no display: the problem report (frmDisplay) and the wait notice (frmWait) cannot open, "
        "so the export methods that report problems and both voucher methods fail.",
        Says(e),
        "run the payment system in the operator's desktop session (DISPLAY or WAYLAND_DISPLAY); "
        "on a machine without a screen set QT_QPA_PLATFORM=offscreen and take problem reports "
        "with qv_set_problem_presenter (quorvane call --problems-to-stderr)");
    return;
  }
  if (!ui::ShowsToAPerson(platform)) {
    report.Problem("the Qt platform \"" + platform +
                       "\" has no screen for a person (屏幕): nobody could see or close a problem "
                       "report (frmDisplay), so the export methods that report problems fail "
                       "unless the payment system takes the reports itself; the wait notice "
                       "(frmWait) is drawn off screen.",
                   "",
                   "run the payment system in the operator's desktop session (DISPLAY or "
                   "WAYLAND_DISPLAY, QT_QPA_PLATFORM unset); a payment system without an operator "
                   "takes problem reports with qv_set_problem_presenter (quorvane call "
                   "--problems-to-stderr)");
    return;
  }
  report.Ok("the windows open on the Qt platform \"" + platform + "\"");
}

}  // namespace

int RunDoctor() {
  Report report(std::cout);
  std::cout << "quorvane doctor: what a call into " << QV_PROGID_INTERFACE
            << " needs on this machine\n";
  // Components first: their checks fork, and nothing else has started a thread yet.
  if (std::optional<Registry> registry = CheckRegistry(report)) CheckComponents(report, *registry);
  std::vector<Database> databases = CheckHostDirectory(report);
  CheckDrivers(report, databases);
  CheckAccountDatabases(report, databases);
  CheckDisplay(report);
  return report.Finish();
}

}  // namespace quorvane::tools
