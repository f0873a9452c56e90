#include "database.hpp"

#include <quorvane/error.hpp>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

namespace quorvane::db {
namespace {

constexpr const char* kSource = "Quorvane.Database";

// The settings of a connection string, keys in lower case, values unquoted.
std::vector<std::pair<std::string, std::string>> settings_of(std::string_view connection_string) {
  std::vector<std::pair<std::string, std::string>> settings;
  size_t pos = 0;
  while (pos < connection_string.size()) {
    size_t eq = connection_string.find('=', pos);
    if (eq == std::string_view::npos) break;
    std::string key(connection_string.substr(pos, eq - pos));
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    key.erase(0, key.find_first_not_of(' '));
    std::string value;
    size_t end;
    if (eq + 1 < connection_string.size() && connection_string[eq + 1] == '{') {
      end = eq + 2;
      while (end < connection_string.size()) {
        if (connection_string[end] == '}') {
          if (end + 1 < connection_string.size() && connection_string[end + 1] == '}') {
            value += '}';
            end += 2;
            continue;
          }
          break;
        }
        value += connection_string[end++];
      }
      end = connection_string.find(';', end);
    } else {
      end = connection_string.find(';', eq + 1);
      value = std::string(connection_string.substr(eq + 1, end - eq - 1));
    }
    settings.emplace_back(std::move(key), std::move(value));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return settings;
}

// Values of the connection string that must never reach an error text.
std::vector<std::string> secrets_of(std::string_view connection_string) {
  std::vector<std::string> secrets;
  for (const auto& [key, value] : settings_of(connection_string))
    if ((key == "pwd" || key == "password") && !value.empty()) secrets.push_back(value);
  return secrets;
}

// The database a connection string names (a file or a database name), which an error text may
// show: some drivers say only that the connection failed.
std::string database_of(std::string_view connection_string) {
  for (const auto& [key, value] : settings_of(connection_string))
    if (key == "database" || key == "dbq") return value;
  return {};
}

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets)
    for (size_t at; (at = text.find(secret)) != std::string::npos;)
      text.replace(at, secret.size(), "***");
  return text;
}

// Collects the diagnostic records of a handle into one Error.
[[noreturn]] void raise(SQLSMALLINT type, SQLHANDLE handle, const char* action,
                        const std::vector<std::string>& secrets) {
  std::string states, messages;
  SQLCHAR state[6];
  SQLCHAR message[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1; handle; ++i) {
    SQLRETURN r = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(r)) break;
    if (states.empty()) states = reinterpret_cast<char*>(state);
    if (!messages.empty()) messages += "; ";
    messages += reinterpret_cast<char*>(message);
  }
  if (states.empty()) states = "HY000";
  if (messages.empty()) messages = "驱动程序未提供错误信息";
  throw Error(QV_E_DATABASE, kSource,
              std::string(action) + "失败 [SQLSTATE " + states + "] " + scrub(messages, secrets));
}

SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
      throw Error(QV_E_DATABASE, kSource, "无法创建 ODBC 环境");
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

struct ConnectionHandle {
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  std::vector<std::string> secrets;
  // Whether the driver lets SQLGetData read a bound column, in any column order: then row sets
  // bind their columns and read only the values too long for a bound buffer with SQLGetData.
  bool reads_bound_columns = false;

  [[noreturn]] void raise(const char* action) const {
    db::raise(SQL_HANDLE_DBC, dbc, action, secrets);
  }
  ~ConnectionHandle() {
    if (connected) SQLDisconnect(dbc);
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
};

struct StatementHandle {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::shared_ptr<ConnectionHandle> owner;
  std::vector<SQLLEN> indicators;  // must outlive SQLExecute
  // What SQLFetch fills for bound columns: kBoundSize bytes and a length for each column. Freed
  // after the statement, which the destructor frees first.
  std::vector<char> bound;
  std::vector<SQLLEN> bound_lengths;

  [[noreturn]] void raise(const char* action) const {
    db::raise(SQL_HANDLE_STMT, stmt, action, owner->secrets);
  }
  ~StatementHandle() {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
};

namespace {

std::shared_ptr<ConnectionHandle> connect(const std::string& connection_string) {
  auto handle = std::make_shared<ConnectionHandle>();
  handle->secrets = secrets_of(connection_string);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &handle->dbc)))
    raise(SQL_HANDLE_ENV, environment(), "创建数据库连接", handle->secrets);
  SQLRETURN r =
      SQLDriverConnect(handle->dbc, nullptr,
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                       SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) {
    const std::string database = scrub(database_of(connection_string), handle->secrets);
    handle->raise(database.empty() ? "打开数据库连接"
                                   : ("打开数据库“" + database + "”的连接").c_str());
  }
  handle->connected = true;
  SQLUINTEGER extensions = 0;
  if (SQL_SUCCEEDED(
          SQLGetInfo(handle->dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)))
    handle->reads_bound_columns = (extensions & SQL_GD_BOUND) && (extensions & SQL_GD_ANY_COLUMN);
  return handle;
}

// Bound buffers hold most text values whole; a fetch into them costs far less than a SQLGetData
// call per column. Small, because some drivers pad the whole buffer on every fetch.
constexpr SQLLEN kBoundSize = 256;

void bind_columns(StatementHandle& statement, size_t count) {
  statement.bound.resize(count * kBoundSize);
  statement.bound_lengths.resize(count);
  for (size_t i = 0; i < count; ++i) {
    SQLRETURN r =
        SQLBindCol(statement.stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR,
                   &statement.bound[i * kBoundSize], kBoundSize, &statement.bound_lengths[i]);
    if (!SQL_SUCCEEDED(r)) statement.raise("绑定结果列");
  }
}

void assign(std::optional<std::string>& cell, const char* data, size_t size) {
  // Reuses the cell's storage from the previous row.
  if (cell)
    cell->assign(data, size);
  else
    cell.emplace(data, size);
}

// Takes a column's value of the current row from its bound buffer; false when it did not fit.
bool take_bound(const StatementHandle& statement, size_t column, std::optional<std::string>& cell) {
  const SQLLEN length = statement.bound_lengths[column];
  if (length == SQL_NULL_DATA) {
    cell.reset();
    return true;
  }
  if (length == SQL_NO_TOTAL || length >= kBoundSize) return false;
  assign(cell, &statement.bound[column * kBoundSize], static_cast<size_t>(length));
  return true;
}

// Reads a column's whole value of the current row with SQLGetData, in chunks.
void read_value(const StatementHandle& statement, size_t column, std::optional<std::string>& cell) {
  char buffer[4096];
  bool first = true;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN r = SQLGetData(statement.stmt, static_cast<SQLUSMALLINT>(column + 1), SQL_C_CHAR,
                             buffer, sizeof buffer, &indicator);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) statement.raise("读取字段值");
    if (indicator == SQL_NULL_DATA) {
      cell.reset();
      break;
    }
    if (first) {
      assign(cell, buffer, 0);
      first = false;
    }
    // Chunks come as bytes; a full buffer (or an unknown total) holds sizeof buffer - 1 bytes.
    bool more = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer);
    cell->append(buffer, more ? sizeof buffer - 1 : static_cast<size_t>(indicator));
    if (!more) break;
  }
}

// Prepares and runs sql with its parameters bound as text.
std::unique_ptr<StatementHandle> run(const std::shared_ptr<ConnectionHandle>& connection,
                                     const std::string& sql, Params params, bool* no_data) {
  if (!connection || !connection->connected)
    throw Error(QV_E_DATABASE, kSource, "数据库连接已关闭");
  auto statement = std::make_unique<StatementHandle>();
  statement->owner = connection;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection->dbc, &statement->stmt)))
    connection->raise("创建语句");
  auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
  if (!SQL_SUCCEEDED(SQLPrepare(statement->stmt, text, static_cast<SQLINTEGER>(sql.size()))))
    statement->raise("准备语句");
  statement->indicators.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string& value = params[i];
    // The PostgreSQL driver cuts a value at its first NUL byte: "a\0b" would match "a".
    if (value.find('\0') != std::string::npos)
      throw Error(QV_E_DATABASE, kSource,
                  "语句参数 " + std::to_string(i + 1) + " 含有空字符（NUL），数据库无法原样接收");
    statement->indicators[i] = static_cast<SQLLEN>(value.size());
    SQLRETURN r = SQLBindParameter(
        statement->stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
        std::max<SQLULEN>(value.size(), 1), 0, const_cast<char*>(value.data()),
        static_cast<SQLLEN>(value.size()), &statement->indicators[i]);
    if (!SQL_SUCCEEDED(r)) statement->raise("绑定参数");
  }
  SQLRETURN r = SQLExecute(statement->stmt);
  // An UPDATE that matches no row answers SQL_NO_DATA: success with a count of 0.
  if (no_data) *no_data = r == SQL_NO_DATA;
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) statement->raise("执行语句");
  return statement;
}

}  // namespace

Connection::Connection(const std::string& connection_string)
    : handle_(connect(connection_string)) {}
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

RowSet Connection::query(const std::string& sql, Params params) {
  return RowSet(run(handle_, sql, params, nullptr), handle_);
}

int64_t Connection::execute(const std::string& sql, Params params) {
  bool no_data = false;
  auto statement = run(handle_, sql, params, &no_data);
  if (no_data) return 0;
  SQLLEN count = 0;
  if (!SQL_SUCCEEDED(SQLRowCount(statement->stmt, &count))) statement->raise("读取受影响的行数");
  return count < 0 ? 0 : count;
}

void Connection::close() {
  handle_.reset();
}

std::string Connection::dbms_name() {
  if (!handle_ || !handle_->connected) throw Error(QV_E_DATABASE, kSource, "数据库连接已关闭");
  SQLCHAR name[128] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(handle_->dbc, SQL_DBMS_NAME, name, sizeof name, &length)))
    handle_->raise("读取数据库类型");
  return reinterpret_cast<char*>(name);
}

namespace {

SQLRETURN set_autocommit(SQLHDBC dbc, bool on) {
  return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(
                               static_cast<uintptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                           SQL_IS_UINTEGER);
}

}  // namespace

Transaction::Transaction(Connection& connection) : handle_(connection.handle_) {
  if (!handle_ || !handle_->connected) throw Error(QV_E_DATABASE, kSource, "数据库连接已关闭");
  if (!SQL_SUCCEEDED(set_autocommit(handle_->dbc, false))) handle_->raise("开始事务");
}

void Transaction::commit() {
  if (!open_) throw Error(QV_E_DATABASE, kSource, "事务已结束");
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, handle_->dbc, SQL_COMMIT)))
    handle_->raise("提交事务");
  open_ = false;
  if (!SQL_SUCCEEDED(set_autocommit(handle_->dbc, true))) handle_->raise("恢复自动提交");
}

Transaction::~Transaction() {
  if (!open_) return;
  // Nothing to report from here: what was not committed is gone, and a connection that cannot
  // roll back is broken for its next statement too, which then reports it.
  SQLEndTran(SQL_HANDLE_DBC, handle_->dbc, SQL_ROLLBACK);
  set_autocommit(handle_->dbc, true);
}

RowSet::RowSet(std::unique_ptr<StatementHandle> statement,
               std::shared_ptr<ConnectionHandle> connection)
    : statement_(std::move(statement)), connection_(std::move(connection)) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(statement_->stmt, &count))) statement_->raise("读取结果列");
  names_.reserve(count);
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[256];
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(statement_->stmt, i, name, sizeof name, &length, &type, &size,
                                      &digits, &nullable)))
      statement_->raise("读取结果列");
    names_.emplace_back(reinterpret_cast<char*>(name));
  }
  row_.resize(names_.size());
  if (connection_->reads_bound_columns) bind_columns(*statement_, names_.size());
  at_end_ = false;
  fetch();
}

RowSet::~RowSet() {
  close();
}
RowSet::RowSet(RowSet&&) noexcept = default;
RowSet& RowSet::operator=(RowSet&&) noexcept = default;

void RowSet::fetch() {
  SQLRETURN r = SQLFetch(statement_->stmt);
  if (r == SQL_NO_DATA) {
    at_end_ = true;
    return;
  }
  if (!SQL_SUCCEEDED(r)) statement_->raise("读取数据行");
  const bool bound = !statement_->bound.empty();
  for (size_t i = 0; i < row_.size(); ++i) {
    if (bound && take_bound(*statement_, i, row_[i])) continue;
    // Taken before SQLGetData, which may write to the bound length as it goes.
    const SQLLEN whole = bound ? statement_->bound_lengths[i] : SQL_NO_TOTAL;
    read_value(*statement_, i, row_[i]);
    // SQLGetData reads a bound column again from its start; a driver that went on where the
    // fetch stopped would hand back a cut value.
    if (whole != SQL_NO_TOTAL && (!row_[i] || row_[i]->size() != static_cast<size_t>(whole)))
      throw Error(QV_E_DATABASE, kSource, "驱动程序返回的字段值长度不一致");
  }
}

void RowSet::move_next() {
  if (at_end_) throw Error(QV_E_DATABASE, kSource, "行集已到末尾");
  fetch();
}

size_t RowSet::column(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (iequals(names_[i], name)) return i;
  throw Error(QV_E_DATABASE, kSource, "行集中没有字段 " + std::string(name));
}

const std::optional<std::string>& RowSet::value(size_t index) const {
  if (at_end_) throw Error(QV_E_DATABASE, kSource, "行集已到末尾，没有当前行");
  return row_.at(index);
}

void RowSet::close() noexcept {
  statement_.reset();
  connection_.reset();
  at_end_ = true;
}

RowSet open_row_set(const std::string& sql, const std::string& connection_string, Params params) {
  auto connection = connect(connection_string);
  return RowSet(run(connection, sql, params, nullptr), connection);
}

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
