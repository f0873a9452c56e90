#include "host_directory.hpp"

#include <quorvane/error.hpp>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

namespace quorvane::host {
namespace {

constexpr const char* kSource = "Quorvane.Host";

using Params = std::vector<std::string>;

void require_sodium() {
  if (sodium_init() < 0) throw Error(QV_E_FAIL, kSource, "无法初始化密码库");
}

// Why a file or folder could not be made, for an operator.
std::string reason_of(int error) {
  if (error == ENOENT) return "所在文件夹不存在";
  if (error == EACCES || error == EPERM) return "没有权限";
  if (error == ENOTDIR) return "路径中有一段不是文件夹";
  return "错误号 " + std::to_string(error);
}

// SQLite opens an empty file as a new database; made here, it gets the owner-only mode before
// the driver writes anything into it.
void create_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return;
    throw Error(QV_E_DATABASE, kSource, "无法创建数据库文件 " + path + "：" + reason_of(errno));
  }
  // The umask can only take bits away; this also restores the owner's own if it took those.
  bool ok = ::fchmod(fd, 0600) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw Error(QV_E_DATABASE, kSource, "无法设置数据库文件 " + path + " 的权限");
}

constexpr mode_t kGroupOrOthers = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

struct HashLimits {
  int algorithm = crypto_pwhash_ALG_ARGON2ID13;
  unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  auto operator<=>(const HashLimits&) const = default;
};

// The limits written in a hash such as "$argon2id$v=19$m=65536,t=2,p=1$salt$hash" (m in KiB);
// the interactive limits when the text is no such hash.
HashLimits limits_of(const std::string& hash) {
  HashLimits limits;
  int algorithm = 0;
  if (hash.rfind("$argon2id$", 0) == 0)
    algorithm = crypto_pwhash_ALG_ARGON2ID13;
  else if (hash.rfind("$argon2i$", 0) == 0)
    algorithm = crypto_pwhash_ALG_ARGON2I13;
  else
    return limits;
  unsigned long long kib = 0;
  unsigned long long ops = 0;
  size_t at = hash.find("$m=");
  if (at == std::string::npos || std::sscanf(hash.c_str() + at, "$m=%llu,t=%llu,", &kib, &ops) != 2)
    return limits;
  if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > crypto_pwhash_OPSLIMIT_MAX ||
      kib > crypto_pwhash_MEMLIMIT_MAX / 1024 || kib * 1024 < crypto_pwhash_MEMLIMIT_MIN)
    return limits;
  return {algorithm, ops, static_cast<size_t>(kib * 1024)};
}

std::optional<std::string> stored_hash(db::Connection& directory, const std::string& user_id) {
  Params p = {user_id};
  auto rows = directory.query("SELECT password_hash FROM users WHERE user_id = ?", p);
  if (rows.at_end()) return std::nullopt;
  return rows.value(0);
}

// Some user's stored hash, whose limits the users of this directory are hashed with; empty when
// there is none.
std::string any_stored_hash(db::Connection& directory) {
  auto rows = directory.query(
      "SELECT password_hash FROM users WHERE password_hash IS NOT NULL ORDER BY user_id LIMIT 1");
  return rows.at_end() ? std::string() : rows.value(0).value_or("");
}

std::string base64(const unsigned char* bytes, size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
                   '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size,
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// A hash text in crypto_pwhash_str's form with a random salt and a random hash: checking a
// password against it costs what a stored hash with these limits costs, without hashing anything
// to make it, and no password matches it.
std::string random_hash_text(const HashLimits& limits) {
  require_sodium();
  unsigned char salt[crypto_pwhash_SALTBYTES];
  unsigned char hash[32];
  randombytes_buf(salt, sizeof salt);
  randombytes_buf(hash, sizeof hash);
  return std::string(limits.algorithm == crypto_pwhash_ALG_ARGON2I13 ? "$argon2i" : "$argon2id") +
         "$v=19$m=" + std::to_string(limits.mem / 1024) + ",t=" + std::to_string(limits.ops) +
         ",p=1$" + base64(salt, sizeof salt) + "$" + base64(hash, sizeof hash);
}

}  // namespace

std::string sqlite_connection_string(const std::string& path, bool create) {
  if (path.find_first_of(";{}") != std::string::npos)
    throw Error(QV_E_INVALID_ARGUMENT, kSource, "数据库文件路径不能含有 ; { }：" + path);
  if (create) create_private_file(path);
  // Timeout is in milliseconds; the driver waits about twice as long before it gives up.
  return "Driver=SQLite3;Database=" + path + ";Timeout=5000;StepAPI=1;" +
         (create ? "" : "NoCreat=1;");
}

void create_private_folders(const std::string& path) {
  std::filesystem::path folder;
  for (const std::filesystem::path& part : std::filesystem::absolute(path)) {
    folder /= part;
    if (::mkdir(folder.c_str(), 0700) == 0) {
      if (::chmod(folder.c_str(), 0700) != 0)
        throw Error(QV_E_FAIL, kSource, "无法设置文件夹 " + folder.string() + " 的权限");
    } else if (errno != EEXIST) {
      throw Error(QV_E_FAIL, kSource,
                  "无法创建文件夹 " + folder.string() + "：" + reason_of(errno));
    }
  }
}

void require_private_database_file(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string file = path + suffix;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & kGroupOrOthers) == 0) continue;
    throw Error(QV_E_UNSAFE_FILE, kSource,
                "主机目录文件 " + file + " 可被其他用户读取或写入（权限 " + octal_mode(st.st_mode) +
                    "），拒绝使用；请执行 chmod 600 " + file);
  }
}

const std::string& dummy_password_hash(const std::string& like_hash) {
  static std::mutex mutex;
  static std::map<HashLimits, std::string> dummies;
  HashLimits limits = limits_of(like_hash);
  std::lock_guard<std::mutex> lock(mutex);
  auto it = dummies.find(limits);
  if (it == dummies.end()) it = dummies.emplace(limits, random_hash_text(limits)).first;
  return it->second;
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
  if (create) {
    create_private_folders(path.parent_path());
  } else {
    if (!std::filesystem::exists(path))
      throw Error(QV_E_DATABASE, kSource, "主机目录 " + path.string() + " 不存在");
    require_private_database_file(path.string());
  }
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
  use_write_ahead_log(connection_);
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
  std::optional<std::string> hash = stored_hash(connection_, user_id);
  if (!hash) {
    // The hash a known user's check would cost, with no password behind it.
    const std::string& dummy = dummy_password_hash(any_stored_hash(connection_));
    [[maybe_unused]] int refused =
        crypto_pwhash_str_verify(dummy.c_str(), password.data(), password.size());
    return false;
  }
  return crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) == 0;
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
