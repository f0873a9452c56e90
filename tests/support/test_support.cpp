#include "test_support.hpp"

#include "directory/host_directory.hpp"

#include <quorvane/component.h>
#include <quorvane/error.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <vector>

extern char** environ;

namespace quorvane::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quorvane-test.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Copied before the change, because setenv and unsetenv may invalidate the pointer getenv
  // returned.
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was absent becomes absent again, not empty. Nested scopes for one name must
  // end in reverse order.
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

fs::path built_library(const std::string& file_name) {
  return fs::path(QUORVANE_TEST_LIBRARY_DIR) / file_name;
}

TestRegistry::TestRegistry(const std::vector<std::string>& libraries)
    : path_(dir_ / "registry"), env_("QUORVANE_REGISTRY", path_.string()) {
  // QUORVANE_REGISTRY is already set here, since env_ is initialised before the body runs.
  for (const std::string& library : libraries) {
    qv_error error{};
    check(qv_register_library(built_library(library).c_str(), &error), error);
  }
}

void TestRegistry::set_setting(const std::string& key, const std::string& value) {
  qv_error error{};
  check(qv_registry_set_setting(key.c_str(), value.c_str(), &error), error);
}

std::optional<OtherUser> other_user() {
  // Changing owner and user needs root, so other callers get no user at all.
  if (geteuid() != 0) return std::nullopt;
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) return std::nullopt;
  return OtherUser{nobody->pw_uid, nobody->pw_gid};
}

void give_to(const OtherUser& user, const fs::path& path) {
  // lchown changes a symbolic link itself and leaves its target alone.
  if (lchown(path.c_str(), user.uid, user.gid) != 0)
    throw std::runtime_error("cannot give " + path.string() + " to uid " +
                             std::to_string(user.uid));
}

void run_as(const OtherUser& user, const std::vector<std::string>& argv) {
  // The closing "--" ends setpriv's own options, so those in argv go to the program.
  std::vector<std::string> words = {"setpriv", "--reuid=" + std::to_string(user.uid),
                                    "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // args points into the strings of words, which must not change from here until the spawn.
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  pid_t child = 0;
  // posix_spawnp returns an error number rather than -1, hence the comparison with 0.
  if (posix_spawnp(&child, "setpriv", nullptr, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start setpriv");
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure, just like a non-zero exit status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("as uid " + std::to_string(user.uid) + ", " + argv.at(0) + " failed");
}

const char* backend_name(Backend backend) {
  return backend == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

std::optional<std::string> postgres_server() {
  const char* pg = std::getenv("QUORVANE_TEST_PG");
  // A variable that is set but empty counts as no server.
  if (!pg || !*pg) return std::nullopt;
  return std::string(pg);
}

std::vector<Backend> backends() {
  return {Backend::SQLite, Backend::PostgreSQL};
}

namespace {

std::string with_database(const std::string& server, const std::string& name) {
  // With the name qvt_1, "Database=postgres;Pwd=x" becomes "Database=qvt_1;Pwd=x". The entry is
  // found only when a semicolon ends it.
  return std::regex_replace(server, std::regex("Database=[^;]*;"), "Database=" + name + ";");
}

std::string unique_name() {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The process id keeps parallel test programs apart and the counter keeps databases within one
  // program apart. The result, such as qvt_4711_0_52310, needs no quoting in SQL.
  return "qvt_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(random() % 100000);
}

}  // namespace

AccountDatabase::AccountDatabase(Backend backend) : backend_(backend) {
  if (backend == Backend::SQLite) {
    dir_ = std::make_unique<TempDir>();
    connection_string_ =
        host::sqlite_connection_string((dir_->path() / "account.db").string(), true);
  } else {
    auto server = postgres_server();
    if (!server)
      throw std::runtime_error(
          "QUORVANE_TEST_PG names no PostgreSQL server: run the suite with scripts/test");
    database_name_ = unique_name();
    // An identifier cannot be a bound parameter, so the generated name is joined into the
    // statement.
    db::Connection(*server).execute("CREATE DATABASE " + database_name_);
    connection_string_ = with_database(*server, database_name_);
  }
  db::Connection account(connection_string_);
  host::create_account_tables(account);
}

AccountDatabase::~AccountDatabase() {
  // The name is set only for PostgreSQL; an SQLite file goes with dir_.
  if (database_name_.empty()) return;
  try {
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail.
    db::Connection(*postgres_server())
        .execute("DROP DATABASE IF EXISTS " + database_name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // A database left behind goes with the throwaway cluster.
  }
}

void AccountDatabase::execute(const std::string& sql,
                              const std::vector<std::string>& params) const {
  connect().execute(sql, params);
}

std::vector<std::string> AccountDatabase::column(const std::string& sql,
                                                 const std::vector<std::string>& params) const {
  db::Connection connection = connect();
  std::vector<std::string> values;
  // Reads the first column only. NULL becomes "<NULL>", which keeps it distinct from an empty
  // string.
  for (auto rows = connection.query(sql, params); !rows.at_end(); rows.move_next())
    values.push_back(rows.value(0).value_or("<NULL>"));
  return values;
}

TestHost::TestHost(const AccountDatabase& account)
    : path_(dir_ / "host.db"), env_("QUORVANE_HOST", path_.string()) {
  host::HostDirectory directory(directory_connection());
  directory.initialise(kServer);
  directory.add_account(kAccount, "测试账套");
  // Only the connection string is stored, so account must outlive the use of this host.
  directory.add_account_year({kAccount, kYear, account.connection_string()});
  directory.add_user(kUser, "测试用户", kPassword, host::HashCost::Minimum);
  directory.grant(kUser, kAccount);
  db::Connection connection = account.connect();
  host::set_trade_start_dates(connection, "2026-01-01");
}

std::string TestHost::directory_connection() const {
  return host::sqlite_connection_string(path_.string(), true);
}

std::string TestHost::login_xml(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::map<std::string, std::optional<std::string>> values = {
      {"AccountCode", kAccount},  {"Year", kYear},    {"UserID", kUser}, {"Password", kPassword},
      {"LoginDate", "2026-6-30"}, {"Server", kServer}};
  // An override replaces a default or adds an element. One without a value leaves the element out,
  // while an empty string writes an empty element.
  for (const auto& [name, value] : overrides) values[name] = value;
  std::string xml = "<Info><LoginInfo>";
  // The map orders elements by name, from AccountCode to Year.
  for (const auto& [name, value] : values)
    if (value) xml += "<" + name + ">" + xml_escape(*value) + "</" + name + ">";
  return xml + "</LoginInfo></Info>";
}

// Goes character by character, so the ampersands it inserts are not escaped again: "a<b&c" gives
// "a&lt;b&amp;c".
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Starts Xvfb on `display` (":N"), or on the first free display when it is empty, and reads the
// number it took from -displayfd. Returns the pid, or -1 when that display cannot be had.
pid_t start_xvfb(const std::string& display, std::string& number) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);  // -displayfd 1: its number
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<const char*> argv = {"Xvfb"};
  if (!display.empty()) argv.push_back(display.c_str());
  for (const char* arg :
       {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"})
    argv.push_back(arg);
  argv.push_back(nullptr);
  pid_t pid = -1;
  int failed =
      posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  number.clear();
  char c;
  while (!failed && read(pipe_ends[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_ends[0]);
  if (failed) return -1;
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

}  // namespace

XServer::XServer() {
  std::string number;
  // QUORVANE_TEST_DISPLAY=N keeps the suite's X servers to the first free display from N up, so
  // that it runs beside other work on a shared machine; unset, Xvfb takes the first free one.
  if (const char* first = std::getenv("QUORVANE_TEST_DISPLAY"); first && *first) {
    int from = std::atoi(first + (*first == ':'));
    for (int n = from; n < from + 100 && pid_ < 0; ++n)
      pid_ = start_xvfb(":" + std::to_string(n), number);
  } else {
    pid_ = start_xvfb("", number);
  }
  if (pid_ < 0) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
}

XServer::~XServer() {
  kill(pid_, SIGTERM);
  // Waits until the server has gone, so that no zombie process remains.
  waitpid(pid_, nullptr, 0);
}

}  // namespace quorvane::test
