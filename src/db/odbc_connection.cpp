// Connections through the ODBC driver manager: text is UTF-8 both ways (the narrow calls with
// SQL_C_CHAR), every value a text parameter.
#include "engine.hpp"

#include <quorvane/error.hpp>

#ifdef _WIN32
#include <windows.h>  // the ODBC headers of Windows take their types from it
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <utility>

namespace quorvane::db {
namespace {

// Collects the diagnostic records of a handle into one Error.
[[noreturn]] void raise(SQLSMALLINT type, SQLHANDLE handle, const std::string& action,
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
  raise_failure(action, states, messages, secrets);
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

struct OdbcConnection;

// Bound buffers hold most text values whole; a fetch into them costs far less than a SQLGetData
// call per column. Small, because some drivers pad the whole buffer on every fetch.
constexpr SQLLEN kBoundSize = 256;

struct OdbcStatement final : StatementHandle {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::shared_ptr<OdbcConnection> owner;
  std::vector<SQLLEN> indicators;  // must outlive SQLExecute
  // What SQLFetch fills for bound columns: kBoundSize bytes and a length for each column. Freed
  // after the statement, which the destructor frees first.
  std::vector<char> bound;
  std::vector<SQLLEN> bound_lengths;

  [[noreturn]] void raise(const char* action) const;
  ~OdbcStatement() override {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  std::vector<std::string> column_names() override;
  bool next() override;
  std::optional<std::string_view> cell(size_t column) override {
    const std::optional<std::string>& value = row.at(column);
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
  }
  // The current row: the driver's values are copied out of its buffers as each row is fetched.
  std::vector<std::optional<std::string>> row;
  void bind_columns(size_t count);
  bool take_bound(size_t column, std::optional<std::string>& cell) const;
  void read_value(size_t column, std::optional<std::string>& cell) const;
};

struct OdbcConnection final : ConnectionHandle, std::enable_shared_from_this<OdbcConnection> {
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  std::vector<std::string> secrets;
  // Whether the driver lets SQLGetData read a bound column, in any column order: then row sets
  // bind their columns and read only the values too long for a bound buffer with SQLGetData.
  bool reads_bound_columns = false;

  [[noreturn]] void raise(const std::string& action) const {
    db::raise(SQL_HANDLE_DBC, dbc, action, secrets);
  }
  ~OdbcConnection() override {
    if (connected) SQLDisconnect(dbc);
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  std::unique_ptr<OdbcStatement> run(const std::string& sql, Params params, bool* no_data);
  std::unique_ptr<StatementHandle> query(const std::shared_ptr<ConnectionHandle>&,
                                         const std::string& sql, Params params) override;
  int64_t execute(const std::string& sql, Params params) override;
  // The driver manager pools ODBC connections when its settings say so.
  bool reusable() const noexcept override { return false; }
  std::string dbms_name() override;
  void begin() override;
  void commit() override;
  void roll_back() noexcept override;
  SQLRETURN set_autocommit(bool on) const noexcept;
};

void OdbcStatement::raise(const char* action) const {
  db::raise(SQL_HANDLE_STMT, stmt, action, owner->secrets);
}

void assign(std::optional<std::string>& cell, const char* data, size_t size) {
  // Reuses the cell's storage from the previous row.
  if (cell)
    cell->assign(data, size);
  else
    cell.emplace(data, size);
}

void OdbcStatement::bind_columns(size_t count) {
  bound.resize(count * kBoundSize);
  bound_lengths.resize(count);
  for (size_t i = 0; i < count; ++i) {
    SQLRETURN r = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR,
                             &bound[i * kBoundSize], kBoundSize, &bound_lengths[i]);
    if (!SQL_SUCCEEDED(r)) raise("绑定结果列");
  }
}

// Takes a column's value of the current row from its bound buffer; false when it did not fit.
bool OdbcStatement::take_bound(size_t column, std::optional<std::string>& cell) const {
  const SQLLEN length = bound_lengths[column];
  if (length == SQL_NULL_DATA) {
    cell.reset();
    return true;
  }
  if (length == SQL_NO_TOTAL || length >= kBoundSize) return false;
  assign(cell, &bound[column * kBoundSize], static_cast<size_t>(length));
  return true;
}

// Reads a column's whole value of the current row with SQLGetData, in chunks.
void OdbcStatement::read_value(size_t column, std::optional<std::string>& cell) const {
  char buffer[4096];
  bool first = true;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN r = SQLGetData(stmt, static_cast<SQLUSMALLINT>(column + 1), SQL_C_CHAR, buffer,
                             sizeof buffer, &indicator);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) raise("读取字段值");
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

std::vector<std::string> OdbcStatement::column_names() {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) raise("读取结果列");
  std::vector<std::string> names;
  names.reserve(count);
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[256];
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(
            SQLDescribeCol(stmt, i, name, sizeof name, &length, &type, &size, &digits, &nullable)))
      raise("读取结果列");
    names.emplace_back(reinterpret_cast<char*>(name));
  }
  if (owner->reads_bound_columns) bind_columns(names.size());
  row.resize(names.size());
  return names;
}

bool OdbcStatement::next() {
  SQLRETURN r = SQLFetch(stmt);
  if (r == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(r)) raise("读取数据行");
  const bool is_bound = !bound.empty();
  for (size_t i = 0; i < row.size(); ++i) {
    if (is_bound && take_bound(i, row[i])) continue;
    // Taken before SQLGetData, which may write to the bound length as it goes.
    const SQLLEN whole = is_bound ? bound_lengths[i] : SQL_NO_TOTAL;
    read_value(i, row[i]);
    // SQLGetData reads a bound column again from its start; a driver that went on where the
    // fetch stopped would hand back a cut value.
    if (whole != SQL_NO_TOTAL && (!row[i] || row[i]->size() != static_cast<size_t>(whole)))
      throw Error(QV_E_DATABASE, kSource, "驱动程序返回的字段值长度不一致");
  }
  return true;
}

// Prepares and runs sql with its parameters bound as text.
std::unique_ptr<OdbcStatement> OdbcConnection::run(const std::string& sql, Params params,
                                                   bool* no_data) {
  check_params(params);
  auto statement = std::make_unique<OdbcStatement>();
  statement->owner = shared_from_this();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement->stmt))) raise("创建语句");
  auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
  if (!SQL_SUCCEEDED(SQLPrepare(statement->stmt, text, static_cast<SQLINTEGER>(sql.size()))))
    statement->raise("准备语句");
  statement->indicators.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string& value = params[i];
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

std::unique_ptr<StatementHandle> OdbcConnection::query(const std::shared_ptr<ConnectionHandle>&,
                                                       const std::string& sql, Params params) {
  return run(sql, params, nullptr);
}

int64_t OdbcConnection::execute(const std::string& sql, Params params) {
  bool no_data = false;
  auto statement = run(sql, params, &no_data);
  if (no_data) return 0;
  SQLLEN count = 0;
  if (!SQL_SUCCEEDED(SQLRowCount(statement->stmt, &count))) statement->raise("读取受影响的行数");
  return count < 0 ? 0 : count;
}

std::string OdbcConnection::dbms_name() {
  SQLCHAR name[128] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &length)))
    raise("读取数据库类型");
  return reinterpret_cast<char*>(name);
}

SQLRETURN OdbcConnection::set_autocommit(bool on) const noexcept {
  return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(
                               static_cast<uintptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                           SQL_IS_UINTEGER);
}

void OdbcConnection::begin() {
  if (!SQL_SUCCEEDED(set_autocommit(false))) raise("开始事务");
}

void OdbcConnection::commit() {
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) raise("提交事务");
  if (!SQL_SUCCEEDED(set_autocommit(true))) raise("恢复自动提交");
}

void OdbcConnection::roll_back() noexcept {
  SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
  set_autocommit(true);
}

}  // namespace

std::shared_ptr<ConnectionHandle> connect_odbc(const std::string& connection_string,
                                               const ConnectionSettings& settings) {
  auto handle = std::make_shared<OdbcConnection>();
  handle->secrets = secrets_of(settings);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &handle->dbc)))
    raise(SQL_HANDLE_ENV, environment(), "创建数据库连接", handle->secrets);
  SQLRETURN r =
      SQLDriverConnect(handle->dbc, nullptr,
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                       SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(r)) handle->raise(connect_action(settings, handle->secrets));
  handle->connected = true;
  SQLUINTEGER extensions = 0;
  if (SQL_SUCCEEDED(
          SQLGetInfo(handle->dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)))
    handle->reads_bound_columns = (extensions & SQL_GD_BOUND) && (extensions & SQL_GD_ANY_COLUMN);
  if (handle->dbms_name() == "PostgreSQL") handle->execute(kPostgresLockWait, {});
  return handle;
}

}  // namespace quorvane::db
