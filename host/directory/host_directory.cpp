/*
 * Keeps users, accounts, accounting years and grants in one database, behind the single connection
 * each HostDirectory holds. A caller first gets a connection string, which may create or check the
 * SQLite file, then constructs the object and, on a new database, calls initialise before anything
 * else, since the other methods need its tables. Stored rows are replaced by deleting the key and
 * inserting again. A year needs its account first, and a grant needs both its user and its
 * account. verify_password spends a hash on unknown users too, by way of dummy_password_hash.
 */
#include "host_directory.hpp"

#include "password_hash.hpp"
#include "private_files.hpp"

#include <quorvane/error.hpp>

#include <array>
#include <cstdio>
#include <map>
#include <mutex>

namespace quorvane::host {
namespace {

constexpr const char* kSource = "Quorvane.Host";

using Params = std::vector<std::string>;

// The limits written in a hash such as "$argon2id$v=19$m=65536,t=2,p=1$salt$hash" (m in KiB);
// the interactive limits when the text is no such hash.
password::Limits limits_of(const std::string& hash) {
  // Every early return below gives these limits, so a malformed or empty text still yields a
  // usable cost.
  password::Limits limits{password::Algorithm::Argon2id, password::kOpsInteractive,
                          password::kMemInteractive};
  password::Algorithm algorithm;
  if (hash.rfind("$argon2id$", 0) == 0)
    algorithm = password::Algorithm::Argon2id;
  else if (hash.rfind("$argon2i$", 0) == 0)
    algorithm = password::Algorithm::Argon2i;
  else
    return limits;
  unsigned long long kib = 0;
  unsigned long long ops = 0;
  size_t at = hash.find("$m=");
  // For "$m=65536,t=2," this reads kib = 65536 and ops = 2; both numbers must be there.
  if (at == std::string::npos || std::sscanf(hash.c_str() + at, "$m=%llu,t=%llu,", &kib, &ops) != 2)
    return limits;
  // kib is compared with the maximum before it is multiplied, so kib * 1024 cannot overflow. The
  // minimum of 8192 bytes means that kib below 8 is refused.
  if (ops < password::kOpsMin || ops > password::kOpsMax || kib > password::kMemMax / 1024 ||
      kib * 1024 < password::kMemMin)
    return limits;
  return {algorithm, ops, static_cast<size_t>(kib * 1024)};
}

// Empty both when the user has no row and when the stored hash is NULL, so verify_password treats
// the two alike.
std::optional<std::string> stored_hash(db::Connection& directory, const std::string& user_id) {
  Params p = {user_id};
  auto rows = directory.query("SELECT password_hash FROM users WHERE user_id = ?", p);
  if (rows.at_end()) return std::nullopt;
  return rows.value(0);
}

// Some user's stored hash, whose limits the users of this directory are hashed with; empty when
// there is none.
std::string any_stored_hash(db::Connection& directory) {
  // The fixed order makes repeated calls pick the same user while the table is unchanged, and so
  // the same dummy.
  auto rows = directory.query(
      "SELECT password_hash FROM users WHERE password_hash IS NOT NULL ORDER BY user_id LIMIT 1");
  return rows.at_end() ? std::string() : rows.value(0).value_or("");
}

// A hash text in crypto_pwhash_str's form with a random salt and a random hash: checking a
// password against it costs what a stored hash with these limits costs, without hashing anything
// to make it, and no password matches it.
std::string random_hash_text(const password::Limits& limits) {
  unsigned char salt[password::kSaltBytes];
  unsigned char hash[password::kHashBytes];
  password::random_bytes(salt);
  password::random_bytes(hash);
  return password::hash_text(limits, salt, hash);
}

}  // namespace

std::string sqlite_connection_string(const std::string& path, bool create) {
  // These characters delimit values in an ODBC connection string, so a path holding one could be
  // read as further settings. The check comes before the file is made, so a refused path leaves no
  // file behind.
  if (path.find_first_of(";{}") != std::string::npos)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "数据库文件路径不能含有 ; { }：" + path);
  if (create) create_private_file(path);
  // Timeout is in milliseconds; the driver waits about twice as long before it gives up.
  return "Driver=SQLite3;Database=" + path + ";Timeout=5000;StepAPI=1;NoCreat=1;";
}

// The reference stays valid after the lock is released, because std::map does not move its
// elements on insertion and nothing here erases one.
const std::string& dummy_password_hash(const std::string& like_hash) {
  static std::mutex mutex;
  static std::map<password::Limits, std::string> dummies;
  password::Limits limits = limits_of(like_hash);
  // Held over both lookup and insertion, so two threads asking for the same limits get the same
  // text. Making the text computes no password hash, so the wait is short.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = dummies.find(limits);
  if (it == dummies.end()) it = dummies.emplace(limits, random_hash_text(limits)).first;
  return it->second;
}

std::string HostDirectory::sqlite_path_from_environment() {
  return host_directory_setting();
}

std::string HostDirectory::connection_string_from_environment(bool create) {
  std::string where = sqlite_path_from_environment();
  if (where.find('=') != std::string::npos) return where;
  std::string path = database_file_path(where);
  if (create) {
    // The folders must exist before sqlite_connection_string makes the file, because creating a
    // file does not create its parents.
    create_private_folders(utf8_string(utf8_path(path).parent_path()));
  } else {
    // Needed on its own, because require_private_database_file passes over files it cannot find.
    if (!file_exists(path)) throw Error(QV_E_DATABASE, kSource, "主机目录 " + path + " 不存在");
    require_private_database_file(path);
  }
  return sqlite_connection_string(path, create);
}

HostDirectory::HostDirectory(const std::string& connection_string)
    : connection_(connection_string) {}

// Can be run again on an existing directory: the tables and their rows stay, and only the server
// name is replaced. The tables come first because set_server_name writes to host_settings.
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
  use_write_ahead_log(connection_);
  for (const char* sql : kTables) connection_.execute(sql);
  set_server_name(server_name);
}

std::string HostDirectory::server_name() {
  auto rows = connection_.query("SELECT value FROM host_settings WHERE name = 'server'");
  // A missing row and a NULL value both give the empty string.
  if (rows.at_end() || !rows.value(0)) return {};
  return *rows.value(0);
}

void HostDirectory::set_server_name(const std::string& name) {
  Params p = {name};
  // name is the primary key, so the insert would fail if the old row were still there.
  connection_.execute("DELETE FROM host_settings WHERE name = 'server'");
  connection_.execute("INSERT INTO host_settings (name, value) VALUES ('server', ?)", p);
}

// Adding a code again replaces its name. Its years and grants are in other tables with no foreign
// keys, so they stay.
void HostDirectory::add_account(const std::string& code, const std::string& name) {
  Params key = {code};
  connection_.execute("DELETE FROM accounts WHERE account_code = ?", key);
  Params p = {code, name};
  connection_.execute("INSERT INTO accounts (account_code, account_name) VALUES (?, ?)", p);
}

void HostDirectory::add_account_year(const AccountYear& year) {
  if (!account_exists(year.account_code))
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "账套 " + year.account_code + " 不存在");
  // Code and year together form the key, so adding the same year again replaces its connection
  // string and leaves the account's other years alone.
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

// No value means that the year is not registered; an empty string means that its row holds a NULL
// connection string.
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
  // Interactive cost is 2 passes over 64 MiB, Moderate 3 over 256 MiB and Minimum 1 over 8 KiB.
  unsigned long long ops = password::kOpsInteractive;
  size_t mem = password::kMemInteractive;
  if (cost == HashCost::Moderate) {
    ops = password::kOpsModerate;
    mem = password::kMemModerate;
  } else if (cost == HashCost::Minimum) {
    ops = password::kOpsMin;
    mem = password::kMemMin;
  }
  // Hashing comes before the delete, so when it throws, for lack of memory for example, an
  // existing user keeps the old row.
  std::string hash = password::hash(password, ops, mem);
  Params key = {user_id};
  connection_.execute("DELETE FROM users WHERE user_id = ?", key);
  Params p = {user_id, name, hash};
  connection_.execute("INSERT INTO users (user_id, user_name, password_hash) VALUES (?, ?, ?)", p);
}

bool HostDirectory::verify_password(const std::string& user_id, const std::string& password) {
  std::optional<std::string> hash = stored_hash(connection_, user_id);
  if (!hash) {
    // The hash a known user's check would cost, with no password behind it.
    const std::string& dummy = dummy_password_hash(any_stored_hash(connection_));
    // The result is dropped on purpose: the call is made for the time it takes, and the answer is
    // false either way.
    [[maybe_unused]] bool refused = password::verify(dummy, password);
    return false;
  }
  return password::verify(*hash, password);
}

bool HostDirectory::user_exists(const std::string& user_id) {
  Params p = {user_id};
  return !connection_.query("SELECT 1 FROM users WHERE user_id = ?", p).at_end();
}

void HostDirectory::grant(const std::string& user_id, const std::string& account_code) {
  // The grants table has no foreign keys, so these two checks are what keeps a grant from naming
  // an unknown user or account.
  if (!user_exists(user_id))
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "用户 " + user_id + " 不存在");
  if (!account_exists(account_code))
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "账套 " + account_code + " 不存在");
  Params p = {user_id, account_code};
  // Makes granting the same right twice harmless, where the primary key would otherwise refuse the
  // second insert.
  connection_.execute("DELETE FROM grants WHERE user_id = ? AND account_code = ?", p);
  connection_.execute("INSERT INTO grants (user_id, account_code) VALUES (?, ?)", p);
}

// Looks only for the grant's own row and does not ask whether the user or account exists.
bool HostDirectory::has_right(const std::string& user_id, const std::string& account_code) {
  Params p = {user_id, account_code};
  return !connection_.query("SELECT 1 FROM grants WHERE user_id = ? AND account_code = ?", p)
              .at_end();
}

}  // namespace quorvane::host
