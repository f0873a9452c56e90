// What the suite shares: temporary folders, a registry of the built components, account databases
// on SQLite or PostgreSQL, and a stand-in host with one account and one user.
#pragma once

#include "db/database.hpp"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const noexcept { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The built library of a component, by file name ("libquorvane.so").
fs::path built_library(const std::string& file_name);

// A registry file of the test's own, with the given libraries registered; QUORVANE_REGISTRY
// points at it while the object lives.
class TestRegistry {
 public:
  explicit TestRegistry(const std::vector<std::string>& libraries = {"libquorvane.so",
                                                                     "libquorvane-hostlogin.so"});
  const fs::path& path() const noexcept { return path_; }
  void set_setting(const std::string& key, const std::string& value);

 private:
  TempDir dir_;
  fs::path path_;
  ScopedEnv env_;
};

// A user other than the one running the suite, for files and folders the runtime must not trust:
// nobody, when the suite runs as root (as scripts/test does). Without root there is none, and the
// tests that need one skip.
struct OtherUser {
  uid_t uid;
  gid_t gid;
};
std::optional<OtherUser> other_user();
constexpr const char* kNeedsOtherUser = "needs root, to give files to another user (nobody)";
// Gives path itself (a link, not what it points to) to user.
void give_to(const OtherUser& user, const fs::path& path);
// Runs argv as user, with no other groups, and throws unless it succeeds.
void run_as(const OtherUser& user, const std::vector<std::string>& argv);

enum class Backend { SQLite, PostgreSQL };
const char* backend_name(Backend backend);
// Both backends. PostgreSQL cases need the server that $QUORVANE_TEST_PG names (scripts/test
// starts one) and fail without it.
std::vector<Backend> backends();
std::optional<std::string> postgres_server();

// An account database with the stand-in host's tables, empty: a fresh SQLite file, or a fresh
// PostgreSQL database that is dropped at the end.
class AccountDatabase {
 public:
  explicit AccountDatabase(Backend backend);
  ~AccountDatabase();
  AccountDatabase(const AccountDatabase&) = delete;
  AccountDatabase& operator=(const AccountDatabase&) = delete;

  Backend backend() const noexcept { return backend_; }
  const std::string& connection_string() const noexcept { return connection_string_; }
  db::Connection connect() const { return db::Connection(connection_string_); }
  // Runs a statement with text parameters.
  void execute(const std::string& sql, const std::vector<std::string>& params = {}) const;
  // The first column of every row, NULL as "<NULL>".
  std::vector<std::string> column(const std::string& sql,
                                  const std::vector<std::string>& params = {}) const;

 private:
  Backend backend_;
  std::unique_ptr<TempDir> dir_;
  std::string database_name_;
  std::string connection_string_;
};

// A stand-in host: a directory with server "testserver", account "001" with year 2026 on the
// given account database, user "tester" with password "secret-口令" (cheapest hash) granted the
// account; QUORVANE_HOST points at it while the object lives.
class TestHost {
 public:
  static constexpr const char* kServer = "testserver";
  static constexpr const char* kAccount = "001";
  static constexpr const char* kYear = "2026";
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "secret-口令";

  explicit TestHost(const AccountDatabase& account);
  const fs::path& directory_path() const noexcept { return path_; }
  std::string directory_connection() const;

  // A LoginXML that logs in; overrides replace or, with std::nullopt, leave out an element.
  static std::string login_xml(
      const std::map<std::string, std::optional<std::string>>& overrides = {});

 private:
  TempDir dir_;
  fs::path path_;
  ScopedEnv env_;
};

// A private X server (Xvfb) for the life of the object, with one 1280x1024 screen.
// Throws std::runtime_error when Xvfb cannot be started.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  // Its DISPLAY, such as ":1".
  const std::string& display() const noexcept { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

// Escapes text for an XML element.
std::string xml_escape(const std::string& text);

}  // namespace quorvane::test
