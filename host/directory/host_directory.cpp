#include "host_directory.hpp"

#include "echoed_value.hpp"
#include "password_hash.hpp"
#include "private_files.hpp"

#include "login/regional_date.hpp"

#include <quorvane/error.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

namespace quorvane::host {
namespace {

constexpr const char* kSource = "Quorvane.Host";

using Params = std::vector<std::string>;

// The limits written in a hash such as "$argon2id$v=19$m=65536,t=2,p=1$salt$hash" (m in KiB);
// the interactive limits when the text is no such hash.
password::Limits limits_or_interactive(const std::string& hash) {
  return limits_in(hash).value_or(password::Limits{
      password::Algorithm::Argon2id, password::kOpsInteractive, password::kMemInteractive});
}

// The start of every hash text with these limits, up to the salt.
std::string hash_prefix(const password::Limits& limits) {
  std::string empty = password::hash_text(limits, {}, {});
  return empty.substr(0, empty.size() - 1);
}

// The character at the start of text, and its length in bytes: nullopt for bytes that are no
// UTF-8 (an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::optional<std::pair<char32_t, size_t>> next_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return std::pair<char32_t, size_t>{lead, 1};
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return std::nullopt;
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, size_t>{c, length};
}

// Roughly what checking a password against a hash of these limits costs: Argon2 fills mem bytes
// ops times.
std::pair<unsigned long long, size_t> work_of(const password::Limits& limits) {
  return {limits.ops * (limits.mem / 1024), limits.mem};
}

// Empty both when the user has no row and when the stored hash is NULL, so verify_password treats
// the two alike.
std::optional<std::string> stored_hash(db::Connection& directory, const std::string& user_id) {
  Params p = {user_id};
  auto rows = directory.query("SELECT password_hash FROM users WHERE user_id = ?", p);
  if (rows.at_end()) return std::nullopt;
  return rows.value(0);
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

std::optional<password::Limits> limits_in(const std::string& hash) {
  password::Algorithm algorithm;
  if (hash.rfind("$argon2id$", 0) == 0)
    algorithm = password::Algorithm::Argon2id;
  else if (hash.rfind("$argon2i$", 0) == 0)
    algorithm = password::Algorithm::Argon2i;
  else
    return std::nullopt;
  unsigned long long kib = 0;
  unsigned long long ops = 0;
  size_t at = hash.find("$m=");
  if (at == std::string::npos || std::sscanf(hash.c_str() + at, "$m=%llu,t=%llu,", &kib, &ops) != 2)
    return std::nullopt;
  if (ops < password::kOpsMin || ops > password::kOpsMax || kib > password::kMemMax / 1024 ||
      kib * 1024 < password::kMemMin)
    return std::nullopt;
  return password::Limits{algorithm, ops, static_cast<size_t>(kib * 1024)};
}

PasswordFlawFound password_flaw(std::string_view password) {
  for (size_t at = 0; at < password.size();) {
    auto next = next_character(password.substr(at));
    if (!next) return {PasswordFlaw::NotUtf8};
    auto [c, length] = *next;
    if (c == '\t') return {PasswordFlaw::Tab, c};
    if (c == '\r' || c == '\n') return {PasswordFlaw::LineEnd, c};
    if (c < 0x20) return {PasswordFlaw::ControlCharacter, c};
    if (c == 0xFFFE || c == 0xFFFF) return {PasswordFlaw::NonCharacter, c};
    at += length;
  }
  return {};
}

std::optional<HashCost> hash_cost_named(const std::string& name) {
  for (HashCost cost : {HashCost::Interactive, HashCost::Moderate, HashCost::Minimum})
    if (name == name_of(cost)) return cost;
  return std::nullopt;
}

std::string name_of(HashCost cost) {
  switch (cost) {
    case HashCost::Moderate:
      return "moderate";
    case HashCost::Minimum:
      return "min";
    case HashCost::Interactive:
      break;
  }
  return "interactive";
}

password::Limits limits_of(HashCost cost) {
  switch (cost) {
    case HashCost::Moderate:
      return {password::Algorithm::Argon2id, password::kOpsModerate, password::kMemModerate};
    case HashCost::Minimum:
      return {password::Algorithm::Argon2id, password::kOpsMin, password::kMemMin};
    case HashCost::Interactive:
      break;
  }
  return {password::Algorithm::Argon2id, password::kOpsInteractive, password::kMemInteractive};
}

const std::string& dummy_password_hash(const std::string& like_hash) {
  return dummy_password_hash(limits_or_interactive(like_hash));
}

const std::string& dummy_password_hash(const password::Limits& limits) {
  static std::mutex mutex;
  static std::map<password::Limits, std::string> dummies;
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

namespace {

constexpr std::array<const char*, 5> kTableNames = {"host_settings", "accounts", "account_years",
                                                    "users", "grants"};
constexpr std::array<const char*, 5> kTables = {
    "CREATE TABLE IF NOT EXISTS host_settings (name TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE IF NOT EXISTS accounts (account_code TEXT PRIMARY KEY, account_name TEXT)",
    "CREATE TABLE IF NOT EXISTS account_years (account_code TEXT, account_year TEXT,"
    " connection_string TEXT, PRIMARY KEY (account_code, account_year))",
    "CREATE TABLE IF NOT EXISTS users (user_id TEXT PRIMARY KEY, user_name TEXT,"
    " password_hash TEXT)",
    "CREATE TABLE IF NOT EXISTS grants (user_id TEXT, account_code TEXT,"
    " PRIMARY KEY (user_id, account_code))",
};

}  // namespace

void HostDirectory::initialise(const std::string& server_name) {
  use_write_ahead_log(connection_);
  for (const char* sql : kTables) connection_.execute(sql);
  set_server_name(server_name);
}

void HostDirectory::create(const std::string& server_name, HashCost cost, bool replace) {
  // SQLite sets the journal mode outside a transaction only.
  use_write_ahead_log(connection_);
  db::Transaction transaction(connection_);
  if (replace)
    for (const char* table : kTableNames)
      connection_.execute(std::string("DROP TABLE IF EXISTS ") + table);
  for (const char* sql : kTables) connection_.execute(sql);
  set_server_name(server_name);
  write_password_cost(cost);
  transaction.commit();
}

bool HostDirectory::initialised() {
  // A missing table fails the statement; outside a transaction that leaves nothing behind.
  for (const char* table : kTableNames) {
    try {
      connection_.query(std::string("SELECT 1 FROM ") + table + " WHERE 1 = 0");
    } catch (const Error&) {
      return false;
    }
  }
  return true;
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
  write_account_year(year);
}

void HostDirectory::add_account_with_year(const std::string& name, const AccountYear& year,
                                          const std::function<void()>& before_commit) {
  db::Transaction transaction(connection_);
  // A write first, so that the transaction holds the write lock before it reads.
  write_account_year(year);
  if (!account_exists(year.account_code)) {
    Params p = {year.account_code, name};
    connection_.execute("INSERT INTO accounts (account_code, account_name) VALUES (?, ?)", p);
  }
  if (before_commit) before_commit();
  transaction.commit();
}

void HostDirectory::write_account_year(const AccountYear& year) {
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

std::vector<std::string> HostDirectory::years_of(const std::string& code) {
  Params p = {code};
  auto rows = connection_.query(
      "SELECT account_year FROM account_years WHERE account_code = ? ORDER BY account_year", p);
  std::vector<std::string> years;
  for (; !rows.at_end(); rows.move_next()) years.push_back(rows.value(0).value_or(""));
  return years;
}

std::vector<std::pair<std::string, std::string>> HostDirectory::accounts() {
  auto rows =
      connection_.query("SELECT account_code, account_name FROM accounts ORDER BY account_code");
  std::vector<std::pair<std::string, std::string>> accounts;
  for (; !rows.at_end(); rows.move_next())
    accounts.emplace_back(rows.value(0).value_or(""), rows.value(1).value_or(""));
  return accounts;
}

std::vector<AccountYear> HostDirectory::remove_account(const std::string& code) {
  db::Transaction transaction(connection_);
  Params p = {code};
  // The first statement writes, so that the transaction holds the write lock from its start.
  if (connection_.execute("DELETE FROM accounts WHERE account_code = ?", p) == 0)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "账套 " + code + " 不存在");
  std::vector<AccountYear> removed;
  auto rows = connection_.query(
      "SELECT account_year, connection_string FROM account_years WHERE account_code = ?"
      " ORDER BY account_year",
      p);
  for (; !rows.at_end(); rows.move_next())
    removed.push_back({code, rows.value(0).value_or(""), rows.value(1).value_or("")});
  rows.close();
  connection_.execute("DELETE FROM account_years WHERE account_code = ?", p);
  connection_.execute("DELETE FROM grants WHERE account_code = ?", p);
  transaction.commit();
  return removed;
}

std::optional<HashCost> HostDirectory::password_cost() {
  auto rows = connection_.query("SELECT value FROM host_settings WHERE name = 'password_cost'");
  if (rows.at_end() || !rows.value(0)) return std::nullopt;
  std::optional<HashCost> cost = hash_cost_named(*rows.value(0));
  if (!cost)
    throw Error(QV_E_DATABASE, kSource,
                "主机目录的密码散列强度设置无效：" + echoed_value(*rows.value(0)));
  return cost;
}

void HostDirectory::set_password_cost(HashCost cost) {
  db::Transaction transaction(connection_);
  write_password_cost(cost);
  transaction.commit();
}

void HostDirectory::write_password_cost(HashCost cost) {
  Params p = {name_of(cost)};
  connection_.execute("DELETE FROM host_settings WHERE name = 'password_cost'");
  connection_.execute("INSERT INTO host_settings (name, value) VALUES ('password_cost', ?)", p);
}

password::Limits HostDirectory::password_limits() {
  if (std::optional<HashCost> cost = password_cost()) return limits_of(*cost);
  std::optional<password::Limits> costliest;
  auto rows = connection_.query("SELECT password_hash FROM users WHERE password_hash IS NOT NULL");
  for (; !rows.at_end(); rows.move_next()) {
    std::optional<password::Limits> limits = limits_in(rows.value(0).value_or(""));
    if (limits && (!costliest || work_of(*limits) > work_of(*costliest))) costliest = limits;
  }
  if (!costliest) return limits_of(HashCost::Interactive);
  // New hashes are Argon2id whatever the stored one's algorithm.
  costliest->algorithm = password::Algorithm::Argon2id;
  return *costliest;
}

void HostDirectory::add_user(const std::string& user_id, const std::string& name,
                             const std::string& password) {
  password::Limits limits = password_limits();
  store_user(user_id, name, password, limits);
}

void HostDirectory::add_user(const std::string& user_id, const std::string& name,
                             const std::string& password, HashCost cost) {
  store_user(user_id, name, password, limits_of(cost));
}

void HostDirectory::store_user(const std::string& user_id, const std::string& name,
                               const std::string& password, const password::Limits& limits) {
  if (password_flaw(password).flaw != PasswordFlaw::None)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "密码含有登录信息无法携带的字符");
  std::string hash = password::hash(password, limits.ops, limits.mem);
  Params key = {user_id};
  connection_.execute("DELETE FROM users WHERE user_id = ?", key);
  Params p = {user_id, name, hash};
  connection_.execute("INSERT INTO users (user_id, user_name, password_hash) VALUES (?, ?, ?)", p);
}

bool HostDirectory::verify_password(const std::string& user_id, const std::string& password) {
  return check_password(user_id, password).matches;
}

PasswordCheck HostDirectory::check_password(const std::string& user_id,
                                            const std::string& password) {
  PasswordCheck check;
  std::optional<std::string> hash = stored_hash(connection_, user_id);
  if (!hash) {
    // The hash a known user's check costs, with no password behind it.
    const std::string& dummy = dummy_password_hash(password_limits());
    [[maybe_unused]] bool refused = password::verify(dummy, password);
    check.checked = limits_in(dummy);
    return check;
  }
  check.matches = password::verify(*hash, password);
  check.checked = limits_in(*hash);
  check.needs_rehash = check.matches && hash->rfind(hash_prefix(password_limits()), 0) != 0;
  check.stored_hash = std::move(*hash);
  return check;
}

bool HostDirectory::rehash_password(const std::string& user_id, const std::string& password,
                                    const std::string& stored_hash) {
  password::Limits limits = password_limits();
  std::string hash = password::hash(password, limits.ops, limits.mem);
  db::Transaction transaction(connection_);
  // Only while the matched hash is still the user's: a password set meanwhile stays.
  Params p = {hash, user_id, stored_hash};
  int64_t changed = connection_.execute(
      "UPDATE users SET password_hash = ? WHERE user_id = ? AND password_hash = ?", p);
  if (changed != 1) return false;
  transaction.commit();
  return true;
}

bool HostDirectory::user_exists(const std::string& user_id) {
  Params p = {user_id};
  return !connection_.query("SELECT 1 FROM users WHERE user_id = ?", p).at_end();
}

std::vector<HostDirectory::UserEntry> HostDirectory::users() {
  std::vector<UserEntry> users;
  auto rows = connection_.query("SELECT user_id, user_name FROM users ORDER BY user_id");
  for (; !rows.at_end(); rows.move_next())
    users.push_back({rows.value(0).value_or(""), rows.value(1).value_or(""), {}});
  rows.close();
  for (UserEntry& user : users) {
    Params p = {user.user_id};
    auto granted = connection_.query(
        "SELECT account_code FROM grants WHERE user_id = ? ORDER BY account_code", p);
    for (; !granted.at_end(); granted.move_next())
      user.accounts.push_back(granted.value(0).value_or(""));
  }
  return users;
}

void HostDirectory::set_password(const std::string& user_id, const std::string& password) {
  if (password_flaw(password).flaw != PasswordFlaw::None)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "密码含有登录信息无法携带的字符");
  password::Limits limits = password_limits();
  std::string hash = password::hash(password, limits.ops, limits.mem);
  Params p = {hash, user_id};
  if (connection_.execute("UPDATE users SET password_hash = ? WHERE user_id = ?", p) != 1)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "用户 " + user_id + " 不存在");
}

void HostDirectory::remove_user(const std::string& user_id) {
  db::Transaction transaction(connection_);
  Params p = {user_id};
  if (connection_.execute("DELETE FROM users WHERE user_id = ?", p) == 0)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "用户 " + user_id + " 不存在");
  connection_.execute("DELETE FROM grants WHERE user_id = ?", p);
  transaction.commit();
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

void HostDirectory::revoke(const std::string& user_id, const std::string& account_code) {
  Params p = {user_id, account_code};
  if (connection_.execute("DELETE FROM grants WHERE user_id = ? AND account_code = ?", p) == 0)
    throw Error(QV_E_INVALID_ARGUMENT, kSource,
                "用户 " + user_id + " 没有账套 " + account_code + " 的权限");
}

// Looks only for the grant's own row and does not ask whether the user or account exists.
bool HostDirectory::has_right(const std::string& user_id, const std::string& account_code) {
  Params p = {user_id, account_code};
  return !connection_.query("SELECT 1 FROM grants WHERE user_id = ? AND account_code = ?", p)
              .at_end();
}

std::string login_date_year(std::string_view date) {
  if (auto read = login::ReadRegionalDate(date)) return std::to_string(read->year);
  size_t start = date.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  size_t end = start;
  while (end < date.size() && std::isdigit(static_cast<unsigned char>(date[end]))) ++end;
  if (end == start || end >= date.size() || (date[end] != '-' && date[end] != '/')) return {};
  std::string year(date.substr(start, end - start));
  year.erase(0, std::min(year.find_first_not_of('0'), year.size() - 1));
  return year;
}

}  // namespace quorvane::host
