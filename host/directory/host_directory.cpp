#include "host_directory.hpp"

#include <quorvane/error.hpp>

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace quorvane::host {
namespace {

constexpr const char* kSource = "Quorvane.Host";

using Params = std::vector<std::string>;

void require_sodium() {
  if (sodium_init() < 0) throw Error(QV_E_FAIL, kSource, "无法初始化密码库");
}

}  // namespace

std::string sqlite_connection_string(const std::string& path, bool create) {
  if (path.find_first_of(";{}") != std::string::npos)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "数据库文件路径不能含有 ; { }：" + path);
  // Timeout is in milliseconds; the driver waits about twice as long before it gives up.
  return "Driver=SQLite3;Database=" + path + ";Timeout=5000;StepAPI=1;JournalMode=WAL;" +
         (create ? "" : "NoCreat=1;");
}

std::string HostDirectory::sqlite_path_from_environment() {
  if (const char* env = std::getenv("QUORVANE_HOST"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/quorvane/host.db";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.local/share/quorvane/host.db";
  throw Error(QV_E_INVALID_ARGUMENT, kSource, "未设置 QUORVANE_HOST，也无法确定主目录");
}

std::string HostDirectory::connection_string_from_environment(bool create) {
  std::string where = sqlite_path_from_environment();
  if (where.find('=') != std::string::npos) return where;
  std::filesystem::path path = std::filesystem::absolute(where);
  if (create)
    std::filesystem::create_directories(path.parent_path());
  else if (!std::filesystem::exists(path))
    throw Error(QV_E_DATABASE, kSource, "主机目录 " + path.string() + " 不存在");
  return sqlite_connection_string(path.string(), create);
}

HostDirectory::HostDirectory(const std::string& connection_string)
    : connection_(connection_string) {}

void HostDirectory::initialise(const std::string& server_name) {
  static const std::array<const char*, 5> kTables = {
      "CREATE TABLE IF NOT EXISTS host_settings (name TEXT PRIMARY KEY, value TEXT)",
      "CREATE TABLE IF NOT EXISTS accounts (account_code TEXT PRIMARY KEY, account_name TEXT)",
      "CREATE TABLE IF NOT EXISTS account_years (account_code TEXT, account_year TEXT,"
      " connection_string TEXT, PRIMARY KEY (account_code, account_year))",
      "CREATE TABLE IF NOT EXISTS users (user_id TEXT PRIMARY KEY, user_name TEXT,"
      " password_hash TEXT)",
      "CREATE TABLE IF NOT EXISTS grants (user_id TEXT, account_code TEXT,"
      " PRIMARY KEY (user_id, account_code))",
  };
  for (const char* sql : kTables) connection_.execute(sql);
  set_server_name(server_name);
}

std::string HostDirectory::server_name() {
  auto rows = connection_.query("SELECT value FROM host_settings WHERE name = 'server'");
  if (rows.at_end() || !rows.value(0)) return {};
  return *rows.value(0);
}

void HostDirectory::set_server_name(const std::string& name) {
  Params p = {name};
  connection_.execute("DELETE FROM host_settings WHERE name = 'server'");
  connection_.execute("INSERT INTO host_settings (name, value) VALUES ('server', ?)", p);
}

void HostDirectory::add_account(const std::string& code, const std::string& name) {
  Params key = {code};
  connection_.execute("DELETE FROM accounts WHERE account_code = ?", key);
  Params p = {code, name};
  connection_.execute("INSERT INTO accounts (account_code, account_name) VALUES (?, ?)", p);
}

void HostDirectory::add_account_year(const AccountYear& year) {
  if (!account_exists(year.account_code))
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "账套 " + year.account_code + " 不存在");
  Params key = {year.account_code, year.year};
  connection_.execute("DELETE FROM account_years WHERE account_code = ? AND account_year = ?", key);
  Params p = {year.account_code, year.year, year.connection_string};
  connection_.execute(
      "INSERT INTO account_years (account_code, account_year, connection_string) VALUES (?, ?, ?)",
      p);
}

bool HostDirectory::account_exists(const std::string& code) {
  Params p = {code};
  return !connection_.query("SELECT 1 FROM accounts WHERE account_code = ?", p).at_end();
}

std::optional<std::string> HostDirectory::account_year_connection(const std::string& code,
                                                                  const std::string& year) {
  Params p = {code, year};
  auto rows = connection_.query(
      "SELECT connection_string FROM account_years WHERE account_code = ? AND account_year = ?", p);
  if (rows.at_end()) return std::nullopt;
  return rows.value(0).value_or("");
}

std::vector<AccountYear> HostDirectory::account_years() {
  auto rows = connection_.query(
      "SELECT account_code, account_year, connection_string FROM account_years"
      " ORDER BY account_code, account_year");
  std::vector<AccountYear> years;
  for (; !rows.at_end(); rows.move_next())
    years.push_back(
        {rows.value(0).value_or(""), rows.value(1).value_or(""), rows.value(2).value_or("")});
  return years;
}

void HostDirectory::add_user(const std::string& user_id, const std::string& name,
                             const std::string& password, HashCost cost) {
  require_sodium();
  unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (cost == HashCost::Moderate) {
    ops = crypto_pwhash_OPSLIMIT_MODERATE;
    mem = crypto_pwhash_MEMLIMIT_MODERATE;
  } else if (cost == HashCost::Minimum) {
    ops = crypto_pwhash_OPSLIMIT_MIN;
    mem = crypto_pwhash_MEMLIMIT_MIN;
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), ops, mem) != 0)
    throw Error(QV_E_OUT_OF_MEMORY, kSource, "无法计算密码散列：内存不足");
  Params key = {user_id};
  connection_.execute("DELETE FROM users WHERE user_id = ?", key);
  Params p = {user_id, name, hash};
  connection_.execute("INSERT INTO users (user_id, user_name, password_hash) VALUES (?, ?, ?)", p);
}

bool HostDirectory::verify_password(const std::string& user_id, const std::string& password) {
  require_sodium();
  Params p = {user_id};
  auto rows = connection_.query("SELECT password_hash FROM users WHERE user_id = ?", p);
  if (rows.at_end() || !rows.value(0)) return false;
  const std::string& hash = *rows.value(0);
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool HostDirectory::user_exists(const std::string& user_id) {
  Params p = {user_id};
  return !connection_.query("SELECT 1 FROM users WHERE user_id = ?", p).at_end();
}

void HostDirectory::grant(const std::string& user_id, const std::string& account_code) {
  if (!user_exists(user_id))
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "用户 " + user_id + " 不存在");
  if (!account_exists(account_code))
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "账套 " + account_code + " 不存在");
  Params p = {user_id, account_code};
  connection_.execute("DELETE FROM grants WHERE user_id = ? AND account_code = ?", p);
  connection_.execute("INSERT INTO grants (user_id, account_code) VALUES (?, ?)", p);
}

bool HostDirectory::has_right(const std::string& user_id, const std::string& account_code) {
  Params p = {user_id, account_code};
  return !connection_.query("SELECT 1 FROM grants WHERE user_id = ? AND account_code = ?", p)
              .at_end();
}

}  // namespace quorvane::host
