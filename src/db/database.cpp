#include "database.hpp"

#include "engine.hpp"

#include <quorvane/error.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvane::db {

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets)
    for (size_t at; (at = text.find(secret)) != std::string::npos;)
      text.replace(at, secret.size(), "***");
  return text;
}

DatabaseError::DatabaseError(std::string description, std::string sqlstate,
                             std::optional<int64_t> native_code, std::string engine)
    : Error(QV_E_DATABASE, kSource, std::move(description)),
      sqlstate_(std::move(sqlstate)),
      native_code_(native_code),
      engine_(std::move(engine)) {}

void raise_failure(const std::string& action, const Diagnostic& diagnostic,
                   const std::vector<std::string>& secrets) {
  const std::string state = diagnostic.state.empty() ? "HY000" : diagnostic.state;
  throw DatabaseError(
      action + "失败 [SQLSTATE " + state + "] " +
          scrub(diagnostic.message.empty() ? "驱动程序未提供错误信息" : diagnostic.message,
                secrets),
      state, diagnostic.native_code, diagnostic.engine);
}

namespace {

// A table name goes into the statement's text: only a plain identifier may.
const std::string& checked_table(const std::string& table) {
  const bool plain = !table.empty() && !std::isdigit(static_cast<unsigned char>(table.front())) &&
                     std::all_of(table.begin(), table.end(),
                                 [](unsigned char c) { return std::isalnum(c) || c == '_'; });
  if (!plain || table.size() > 128)
    throw Error(QV_E_DATABASE, kSource, "表名“" + table + "”无效：只能由字母、数字和下划线组成");
  return table;
}

}  // namespace

std::string write_touching_no_row(const std::string& table) {
  return "DELETE FROM " + checked_table(table) + " WHERE 1 = 0";
}

std::string postgres_table_lock(const std::string& table) {
  return "LOCK TABLE " + checked_table(table) + " IN SHARE ROW EXCLUSIVE MODE";
}

[[noreturn]] void refuse_setting(const DriverWords& words, const std::string& key,
                                 const std::string& why) {
  throw Error(QV_E_DATABASE, kSource,
              std::string(words.engine) + " 连接字符串的设置 " + key + " " + why +
                  "；如需经 ODBC 驱动程序连接，请在连接字符串中加上 QuorvaneClient=ODBC");
}

bool truth_of(const DriverWords& words, const Setting& setting) {
  const auto any_of = [&](std::span<const char* const> list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const char* word) { return iequals(setting.value, word); });
  };
  if (setting.value.empty() || any_of(words.falsehoods)) return false;
  if (any_of(words.truths)) return true;
  refuse_setting(words, setting.name, "的值“" + setting.value + "”不是真假值");
}

namespace {

// The database a connection string names, read as its driver reads it: the PostgreSQL driver
// takes the last Database, any other the first.
std::optional<std::string> database_of(const ConnectionSettings& settings) {
  const std::string driver = driver_manager_driver(settings.text).value_or("");
  if (iequals(driver, "PostgreSQL Unicode") || iequals(driver, "PostgreSQL ANSI")) {
    std::optional<std::string> last;
    if (const auto read = read_as_postgresql_driver(settings.text))
      for (const Setting& s : *read)
        if (s.key == "database") last = s.value;
    if (last) return last;
  }
  std::optional<std::string> database = settings.value("database");
  if (!database) database = settings.value("dbq");
  return database;
}

}  // namespace

std::string connect_action(const ConnectionSettings& settings,
                           const std::vector<std::string>& secrets) {
  const std::optional<std::string> database = database_of(settings);
  const std::string shown = scrub(database.value_or(""), secrets);
  return shown.empty() ? "打开数据库连接" : "打开数据库“" + shown + "”的连接";
}

// Parameters are numbered from 1 in the message, so a NUL in params[0] is reported as parameter 1.
void check_params(Params params) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].find('\0') != std::string::npos)
      throw Error(QV_E_DATABASE, kSource,
                  "语句参数 " + std::to_string(i + 1) + " 含有空字符（NUL），数据库无法原样接收");
}

namespace {

// The key that chooses how a connection is made: ODBC (the driver manager) or Native (the
// engine's own client when the driver is one the client serves; the default). The environment
// variable QUORVANE_DB_CLIENT sets it for every connection string that does not name it.
constexpr const char* kClientKey = "quorvaneclient";

enum class Client { Odbc, Native };

// The connection string wins over the environment. An empty environment variable counts as unset,
// but an empty value in the connection string is refused like any other unknown one.
Client client_of(const ConnectionSettings& settings) {
  std::optional<std::string> chosen = settings.value(kClientKey);
  if (!chosen)
    if (const char* env = std::getenv("QUORVANE_DB_CLIENT"); env && *env) chosen = env;
  if (!chosen || iequals(*chosen, "native")) return Client::Native;
  if (iequals(*chosen, "odbc")) return Client::Odbc;
  throw Error(QV_E_DATABASE, kSource,
              "数据库客户端设置 QuorvaneClient 的值“" + *chosen + "”无效：应为 ODBC 或 Native");
}

enum class NativeEngine { None, SQLite, PostgreSQL };

// The engine whose own library serves the connection string, or None for the driver manager.
NativeEngine native_engine_of(const std::string& connection_string,
                              const ConnectionSettings& settings) {
#ifdef QUORVANE_NATIVE_ENGINES
  if (client_of(settings) == Client::Native) {
    // The driver the driver manager would load, read as it reads the string.
    const std::string driver = driver_manager_driver(connection_string).value_or("");
    if (iequals(driver, "SQLite3")) return NativeEngine::SQLite;
    if (iequals(driver, "PostgreSQL Unicode")) return NativeEngine::PostgreSQL;
  }
#else
  (void)connection_string;
  client_of(settings);  // a bad QuorvaneClient value is refused on every platform
#endif
  return NativeEngine::None;
}

std::shared_ptr<ConnectionHandle> open_connection(const std::string& connection_string) {
  const ConnectionSettings settings = parse_connection_string(connection_string);
  switch (native_engine_of(connection_string, settings)) {
#ifdef QUORVANE_NATIVE_ENGINES
    case NativeEngine::SQLite:
      return connect_sqlite(settings);
    case NativeEngine::PostgreSQL:
      return connect_postgresql(settings);
#endif
    default:
      break;
  }
  if (!settings.value(kClientKey)) return connect_odbc(connection_string, settings);
  const std::string for_driver = without_key(connection_string, settings, kClientKey);
  return connect_odbc(for_driver, parse_connection_string(for_driver));
}

// The connections kept while a ReuseConnections lives, by thread and connection string. Not
// thread_local: the libraries this layer is linked into are loaded and unloaded at run time, and
// thread-local storage with a destructor in an unloaded library is not safe to leave behind.
struct KeptConnections {
  // Number of ReuseConnections objects alive on the thread; the entry is erased when it returns to
  // 0.
  int depth = 0;
  std::vector<std::pair<std::string, std::shared_ptr<ConnectionHandle>>> connections;
};

std::mutex kept_mutex;
std::map<std::thread::id, KeptConnections>& kept_by_thread() {
  static std::map<std::thread::id, KeptConnections> kept;
  return kept;
}

std::shared_ptr<ConnectionHandle> connect(const std::string& connection_string) {
  std::unique_lock lock(kept_mutex);
  auto& all = kept_by_thread();
  const auto here = all.find(std::this_thread::get_id());
  // No entry means that no ReuseConnections is alive on this thread, so the connection is opened
  // and not kept.
  if (here == all.end()) {
    lock.unlock();
    return open_connection(connection_string);
  }
  for (const auto& [string, connection] : here->second.connections)
    if (string == connection_string) return connection;
  // Opened outside the lock; only this thread adds to or removes its own entry.
  lock.unlock();
  auto connection = open_connection(connection_string);
  // A handle that is not reusable is never stored, so the same string opens a new connection the
  // next time.
  if (connection->reusable()) {
    lock.lock();
    all[std::this_thread::get_id()].connections.emplace_back(connection_string, connection);
  }
  return connection;
}

const std::shared_ptr<ConnectionHandle>& open(const std::shared_ptr<ConnectionHandle>& handle) {
  if (!handle) throw Error(QV_E_DATABASE, kSource, "数据库连接已关闭");
  return handle;
}

}  // namespace

bool goes_through_odbc(const std::string& connection_string) {
  return native_engine_of(connection_string, parse_connection_string(connection_string)) ==
         NativeEngine::None;
}

Connection::Connection(const std::string& connection_string)
    : handle_(connect(connection_string)) {}
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

// The handle is also given to the row set, which keeps the connection open even if this object is
// closed or destroyed first.
RowSet Connection::query(const std::string& sql, Params params) {
  return RowSet(open(handle_)->query(handle_, sql, params), handle_);
}

int64_t Connection::execute(const std::string& sql, Params params) {
  return open(handle_)->execute(sql, params);
}

int64_t Connection::execute_prepared(const std::string& sql, Params params) {
  return open(handle_)->execute_prepared(sql, params);
}

// Drops only this object's share; row sets and transactions may still hold theirs. A second call
// resets an empty pointer, which does nothing.
void Connection::close() {
  handle_.reset();
}

int64_t Connection::execute_matching(const std::string& sql, Params params) {
  return open(handle_)->execute_matching(sql, params);
}

void Connection::lock_table_for_writing(const std::string& table) {
  open(handle_)->lock_table_for_writing(table);
}

void Connection::use_write_ahead_log() {
  open(handle_)->use_write_ahead_log();
}

std::string Connection::dbms_name() {
  return open(handle_)->dbms_name();
}

// If begin() throws, the object was never constructed, so its destructor does not run and no
// rollback is tried.
Transaction::Transaction(Connection& connection) : handle_(open(connection.handle_)) {
  handle_->begin();
}

void Transaction::commit() {
  if (!open_) throw Error(QV_E_DATABASE, kSource, "事务已结束");
  // Cleared before the commit, so that when commit() throws, the destructor does not call
  // roll_back() as well.
  open_ = false;
  handle_->commit();
}

Transaction::~Transaction() {
  if (open_) handle_->roll_back();
}

RowSet::RowSet(std::unique_ptr<StatementHandle> statement,
               std::shared_ptr<ConnectionHandle> connection)
    : statement_(std::move(statement)), connection_(std::move(connection)) {
  names_ = statement_->column_names();
  row_.resize(names_.size());
  copied_.resize(names_.size());
  at_end_ = false;
  fetch();
}

RowSet::~RowSet() {
  close();
}
RowSet::RowSet(RowSet&&) noexcept = default;
RowSet& RowSet::operator=(RowSet&&) noexcept = default;

void RowSet::fetch() {
  std::fill(copied_.begin(), copied_.end(), false);
  if (!statement_->next()) at_end_ = true;
}

void RowSet::move_next() {
  if (at_end_) throw Error(QV_E_DATABASE, kSource, "行集已到末尾");
  fetch();
}

// When several columns share a name, the lowest index is returned.
size_t RowSet::column(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (iequals(names_[i], name)) return i;
  throw Error(QV_E_DATABASE, kSource, "行集中没有字段 " + std::string(name));
}

std::optional<std::string_view> RowSet::view(size_t index) const {
  if (at_end_) throw Error(QV_E_DATABASE, kSource, "行集已到末尾，没有当前行");
  if (index >= names_.size())
    throw Error(QV_E_DATABASE, kSource, "行集中没有第 " + std::to_string(index + 1) + " 个字段");
  return statement_->cell(index);
}

const std::optional<std::string>& RowSet::value(size_t index) const {
  const std::optional<std::string_view> cell = view(index);
  std::optional<std::string>& copy = row_[index];
  if (!copied_[index]) {
    // Reuses the cell's storage from the previous row.
    if (!cell)
      copy.reset();
    else if (copy)
      copy->assign(*cell);
    else
      copy.emplace(*cell);
    copied_[index] = true;
  }
  return copy;
}

void RowSet::close() noexcept {
  // The statement goes before the connection, so the connection it runs on still exists while it
  // is destroyed.
  statement_.reset();
  connection_.reset();
  at_end_ = true;
}

ReuseConnections::ReuseConnections() {
  const std::lock_guard lock(kept_mutex);
  // The first object on a thread creates the entry with depth 0 and raises it to 1; connect takes
  // the mere presence of the entry as the sign to keep connections.
  ++kept_by_thread()[std::this_thread::get_id()].depth;
}

ReuseConnections::~ReuseConnections() {
  // Declared outside the locked block so that it outlives the lock. With two nested objects, the
  // inner one lowers the depth from 2 to 1 and returns; the outer one reaches 0 and moves the
  // connections here.
  KeptConnections ended;
  {
    const std::lock_guard lock(kept_mutex);
    auto& all = kept_by_thread();
    const auto here = all.find(std::this_thread::get_id());
    if (here == all.end() || --here->second.depth > 0) return;
    ended = std::move(here->second);
    all.erase(here);
  }
  // The connections close here, outside the lock.
}

// The local share ends on return, which leaves the row set as the connection's only owner unless
// the connection is also kept for reuse.
RowSet open_row_set(const std::string& sql, const std::string& connection_string, Params params) {
  auto connection = connect(connection_string);
  return RowSet(connection->query(connection, sql, params), connection);
}

// The reverse of read_braced: "p;q}" becomes "{p;q}}}", where the first two closing braces read
// back as one and the third ends the value.
std::string connection_string_value(std::string_view value) {
  bool plain = value.find_first_of(";{}") == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return std::string(value);
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

}  // namespace quorvane::db
