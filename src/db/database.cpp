#include "database.hpp"

#include <quorvane/error.hpp>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace quorvane::db {
namespace {

constexpr const char* kSource = "Quorvane.Database";

// Values of the connection string that must never reach an error text.
std::vector<std::string> secrets_of(std::string_view connection_string) {
  std::vector<std::string> secrets;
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
    if ((key == "pwd" || key == "password") && !value.empty()) secrets.push_back(value);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return secrets;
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
  if (!SQL_SUCCEEDED(r)) handle->raise("打开数据库连接");
  handle->connected = true;
  return handle;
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
  char buffer[4096];
  for (size_t i = 0; i < row_.size(); ++i) {
    std::optional<std::string>& cell = row_[i];
    bool first = true;
    for (;;) {
      SQLLEN indicator = 0;
      r = SQLGetData(statement_->stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, buffer,
                     sizeof buffer, &indicator);
      if (r == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(r)) statement_->raise("读取字段值");
      if (indicator == SQL_NULL_DATA) {
        cell.reset();
        break;
      }
      if (first) {
        // Reuse the cell's storage from the previous row.
        if (cell)
          cell->clear();
        else
          cell.emplace();
        first = false;
      }
      // Chunks come as bytes; a full buffer (or an unknown total) holds sizeof buffer - 1 bytes.
      bool more = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer);
      cell->append(buffer, more ? sizeof buffer - 1 : static_cast<size_t>(indicator));
      if (!more) break;
    }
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
