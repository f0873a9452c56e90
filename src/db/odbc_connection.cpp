// Connections through the ODBC driver manager, every value a text parameter. Text is UTF-8 here;
// odbc_text carries it across the API in the form the platform's driver manager reads.
#include "engine.hpp"
#include "odbc_text.hpp"

#include <quorvane/error.hpp>

#include <algorithm>
#include <utility>

namespace quorvane::db {
namespace {

// Collects the diagnostic records of a handle into one Error.
// engine: the connection's dbms_name(), empty before it is connected.
[[noreturn]] void raise(SQLSMALLINT type, SQLHANDLE handle, const std::string& action,
                        const std::vector<std::string>& secrets, const std::string& engine) {
  std::string states, messages;
  std::optional<int64_t> first_native;
  odbc_text::DiagRecord record;
  for (SQLSMALLINT i = 1; handle; ++i) {
    if (!odbc_text::diag_record(type, handle, i, record)) break;
    if (states.empty()) {
      states = record.state;
      first_native = record.native;
    }
    if (!messages.empty()) messages += "; ";
    messages += record.message;
  }
  raise_failure(action, {states, messages, first_native, engine}, secrets);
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
// call per column. Small, because some drivers pad the whole buffer on every fetch. In bytes, a
// multiple of any code unit.
constexpr SQLLEN kBoundSize = 256;

struct OdbcStatement final : StatementHandle {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::shared_ptr<OdbcConnection> owner;
  std::vector<SQLLEN> indicators;  // must outlive SQLExecute
  std::vector<std::string> texts;  // the parameters converted for the driver, likewise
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
  // The database product, read once connected.
  std::string engine;

  [[noreturn]] void raise(const std::string& action) const {
    db::raise(SQL_HANDLE_DBC, dbc, action, secrets, engine);
  }
  ~OdbcConnection() override {
    if (connected) SQLDisconnect(dbc);
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  std::unique_ptr<OdbcStatement> run(const std::string& sql, Params params, bool* no_data);
  std::unique_ptr<StatementHandle> query(const std::shared_ptr<ConnectionHandle>&,
                                         const std::string& sql, Params params) override;
  int64_t execute(const std::string& sql, Params params) override;
  void lock_table_for_writing(const std::string& table) override {
    execute(engine == "PostgreSQL" ? postgres_table_lock(table) : write_touching_no_row(table), {});
  }
  void use_write_ahead_log() override;
  // The driver manager pools ODBC connections when its settings say so.
  bool reusable() const noexcept override { return false; }
  std::string dbms_name() override;
  void begin() override;
  void commit() override;
  void roll_back() noexcept override;
  SQLRETURN set_autocommit(bool on) const noexcept;
};

void OdbcStatement::raise(const char* action) const {
  db::raise(SQL_HANDLE_STMT, stmt, action, owner->secrets, owner->engine);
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
    SQLRETURN r = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), odbc_text::kForm.c_type,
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
  // A value that fits leaves room for the driver's NUL.
  if (length == SQL_NO_TOTAL || length > kBoundSize - odbc_text::kForm.unit) return false;
  assign(cell, &bound[column * kBoundSize], static_cast<size_t>(length));
  odbc_text::to_utf8(*cell);
  return true;
}

// Reads a column's whole value of the current row with SQLGetData, in chunks, as the driver's
// bytes: a chunk may end inside a character, so they are joined before they are converted.
void OdbcStatement::read_value(size_t column, std::optional<std::string>& cell) const {
  alignas(SQLWCHAR) char buffer[4096];
  const SQLLEN unit = odbc_text::kForm.unit;
  bool first = true;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN r = SQLGetData(stmt, static_cast<SQLUSMALLINT>(column + 1), odbc_text::kForm.c_type,
                             buffer, sizeof buffer, &indicator);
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
    // A full buffer (or an unknown total) holds all but the driver's NUL: sizeof buffer - unit.
    const SQLLEN room = static_cast<SQLLEN>(sizeof buffer) - unit;
    bool more = indicator == SQL_NO_TOTAL || indicator > room;
    cell->append(buffer, static_cast<size_t>(more ? room : indicator));
    if (!more) break;
  }
}

std::vector<std::string> OdbcStatement::column_names() {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) raise("读取结果列");
  std::vector<std::string> names;
  names.reserve(count);
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    if (!SQL_SUCCEEDED(odbc_text::column_name(stmt, i, names.emplace_back()))) raise("读取结果列");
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
    // fetch stopped would hand back a cut value. Both lengths count the driver's bytes.
    if (whole != SQL_NO_TOTAL && (!row[i] || row[i]->size() != static_cast<size_t>(whole)))
      throw Error(QV_E_DATABASE, kSource, "驱动程序返回的字段值长度不一致");
    if (row[i]) odbc_text::to_utf8(*row[i]);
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
  if (!SQL_SUCCEEDED(odbc_text::prepare(statement->stmt, sql))) statement->raise("准备语句");
  statement->indicators.resize(params.size());
  // Sized once: the driver keeps pointers into each text until SQLExecute.
  statement->texts.resize(params.size());
  const auto& form = odbc_text::kForm;
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string_view value = odbc_text::driver_bytes(params[i], statement->texts[i]);
    const SQLLEN bytes = static_cast<SQLLEN>(value.size());
    statement->indicators[i] = bytes;
    // The column size counts characters (code units), the buffer's length bytes.
    SQLRETURN r =
        SQLBindParameter(statement->stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                         form.c_type, form.sql_type, std::max<SQLULEN>(value.size() / form.unit, 1),
                         0, const_cast<char*>(value.data()), bytes, &statement->indicators[i]);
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

void OdbcConnection::use_write_ahead_log() {
  if (engine != "SQLite") return;
  // The SQLite driver, with StepAPI=1, runs a statement that returns rows at its first fetch.
  auto statement = run("PRAGMA journal_mode = WAL", {}, nullptr);
  const SQLRETURN r = SQLFetch(statement->stmt);
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) statement->raise("设置 journal_mode");
}

std::string OdbcConnection::dbms_name() {
  std::string name;
  if (!SQL_SUCCEEDED(odbc_text::info_text(dbc, SQL_DBMS_NAME, name))) raise("读取数据库类型");
  return name;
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
    raise(SQL_HANDLE_ENV, environment(), "创建数据库连接", handle->secrets, "");
  SQLRETURN r = odbc_text::driver_connect(handle->dbc, connection_string);
  if (!SQL_SUCCEEDED(r)) handle->raise(connect_action(settings, handle->secrets));
  handle->connected = true;
  SQLUINTEGER extensions = 0;
  if (SQL_SUCCEEDED(
          SQLGetInfo(handle->dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)))
    handle->reads_bound_columns = (extensions & SQL_GD_BOUND) && (extensions & SQL_GD_ANY_COLUMN);
  handle->engine = handle->dbms_name();
  if (handle->engine == "PostgreSQL") handle->execute(kPostgresLockWait, {});
  return handle;
}

}  // namespace quorvane::db
