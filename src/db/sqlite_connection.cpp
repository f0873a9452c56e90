// Connections to SQLite through its own C library, for connection strings that name the SQLite3
// ODBC driver: the driver's keys mean here what they mean to it, and values come back as the
// text it hands over (sqlite3_column_text).
#include "engine.hpp"

#include <quorvane/error.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

namespace quorvane::db {
namespace {

struct SqliteConnection;

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

constexpr const char* kTruths[] = {"1", "YES", "TRUE", "ON"};
constexpr const char* kFalsehoods[] = {"0", "NO", "FALSE", "OFF"};
constexpr DriverWords kWords{"SQLite", kTruths, kFalsehoods};

[[noreturn]] void refuse_setting(const std::string& key, const std::string& why) {
  db::refuse_setting(kWords, key, why);
}

bool truth_of(const Setting& setting) {
  return db::truth_of(kWords, setting);
}

// What the connection string asks of the database, read with the driver's defaults.
struct SqliteOptions {
  std::string database;
  int timeout_ms = 200000;  // the driver's default lock wait (Timeout=100000)
  bool create = true;
  std::optional<std::string> journal_mode;
  std::optional<std::string> synchronous;
  bool foreign_keys = false;
};

std::optional<std::string> pragma_value(const Setting& setting,
                                        std::initializer_list<const char*> allowed) {
  if (setting.value.empty()) return std::nullopt;
  const std::string value = upper(setting.value);
  for (const char* a : allowed)
    if (value == a) return value;
  refuse_setting(setting.name, "的值“" + setting.value + "”无效");
}

// Refuses what the driver would read otherwise than the key's name suggests: a name with blanks
// around it, which the driver does not take for the key, and a value in braces, whose braces it
// keeps (a braced Database is another file).
void check_as_the_driver_reads(const Setting& s) {
  if (s.name.find_first_of(" \t\r\n\v\f") != std::string::npos)
    refuse_setting("“" + s.name + "”",
                   "的名称含有空白：SQLite ODBC 驱动程序不会把它当作设置读取，请去掉空白");
  if (s.value.starts_with('{'))
    refuse_setting(s.name,
                   "的值带有花括号：SQLite ODBC 驱动程序不去掉花括号，会把它们当作值的一部分");
}

SqliteOptions options_of(const ConnectionSettings& settings) {
  SqliteOptions options;
  std::vector<std::string> seen;
  for (const Setting& s : read_as_sqlite_driver(settings.text)) {
    if (for_others_than_the_driver(s)) continue;
    check_as_the_driver_reads(s);
    // The first of repeated keys is in force, as the driver reads them.
    if (std::find(seen.begin(), seen.end(), s.key) != seen.end()) continue;
    seen.push_back(s.key);
    if (s.key == "database") {
      options.database = s.value;
    } else if (s.key == "timeout") {
      int ms = 0;
      const auto [end, error] =
          std::from_chars(s.value.data(), s.value.data() + s.value.size(), ms);
      if (s.value.empty()) continue;
      if (error != std::errc() || end != s.value.data() + s.value.size() || ms < 0)
        refuse_setting(s.name, "的值“" + s.value + "”不是毫秒数");
      // The driver waits about twice the time it is given before it reports a lock (it retries
      // once after its busy handler gives up), and without end when told 0.
      options.timeout_ms = ms == 0 || ms > INT_MAX / 2 ? INT_MAX : 2 * ms;
    } else if (s.key == "nocreat") {
      options.create = !truth_of(s);
    } else if (s.key == "journalmode") {
      options.journal_mode =
          pragma_value(s, {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
    } else if (s.key == "syncpragma") {
      options.synchronous = pragma_value(s, {"OFF", "NORMAL", "FULL", "EXTRA", "0", "1", "2", "3"});
    } else if (s.key == "fksupport") {
      options.foreign_keys = truth_of(s);
    } else if (s.key == "stepapi" || s.key == "bigint" || s.key == "jdconv" || s.key == "nowchar" ||
               s.key == "oemcp") {
      // Rows are always stepped one at a time, and every value is read as text: these change
      // only how the driver reads rows or which ODBC types it reports.
      truth_of(s);
    } else if (s.key == "notxn" || s.key == "longnames" || s.key == "shortnames") {
      if (truth_of(s)) refuse_setting(s.name, "不受支持");
    } else if (s.key == "tracefile" || s.key == "loadext" || s.key == "pwd") {
      if (!s.value.empty()) refuse_setting(s.name, "不受支持");
    } else {
      refuse_setting(s.name, "不受支持");
    }
  }
  if (options.database.empty())
    throw Error(QV_E_DATABASE, kSource, "SQLite 连接字符串没有指定数据库文件（Database）");
  return options;
}

struct SqliteStatement final : StatementHandle {
  sqlite3_stmt* stmt = nullptr;
  std::shared_ptr<SqliteConnection> owner;
  bool done = false;

  ~SqliteStatement() override { sqlite3_finalize(stmt); }
  bool step();
  std::vector<std::string> column_names() override;
  bool next() override;
  std::optional<std::string_view> cell(size_t index) override;
  // A BLOB as the SQLite ODBC driver hands it over as text, kept until the next row.
  std::string_view blob_as_the_driver(int column);
  std::vector<std::string> blob_texts;  // by column, each valid until the next row
  // The row sqlite3_step stopped on before the first fetch.
  bool pending_row = false;
};

// A statement kept prepared by its connection.
struct KeptStatement {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  explicit KeptStatement(std::string text) : sql(std::move(text)) {}
  ~KeptStatement() { sqlite3_finalize(stmt); }
  KeptStatement(const KeptStatement&) = delete;
  KeptStatement& operator=(const KeptStatement&) = delete;
};

struct SqliteConnection final : ConnectionHandle, std::enable_shared_from_this<SqliteConnection> {
  sqlite3* db = nullptr;
  std::vector<std::unique_ptr<KeptStatement>> kept;

  ~SqliteConnection() override {
    kept.clear();
    sqlite3_close_v2(db);
  }
  [[noreturn]] void raise(const std::string& action) const {
    const int code = sqlite3_extended_errcode(db);
    raise_failure(
        action,
        {"HY000",
         std::string(sqlite3_errmsg(db)) + "（SQLite 错误码 " + std::to_string(code) + "）", code,
         "SQLite"},
        {});
  }
  void run_pragma(const char* name, const std::string& value) {
    // value is one of a fixed list of words, never text from outside.
    const std::string sql = std::string("PRAGMA ") + name + " = " + value;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      raise("设置 " + std::string(name));
  }
  std::unique_ptr<SqliteStatement> run(const std::string& sql, Params params);
  std::unique_ptr<StatementHandle> query(const std::shared_ptr<ConnectionHandle>&,
                                         const std::string& sql, Params params) override {
    return run(sql, params);
  }
  int64_t execute(const std::string& sql, Params params) override;
  // The transaction's first write takes the database's write lock, even one that touches no row.
  void lock_table_for_writing(const std::string& table) override {
    execute(write_touching_no_row(table), {});
  }
  void use_write_ahead_log() override { run("PRAGMA journal_mode = WAL", {}); }
  // Counted as SQLite counts an UPDATE's rows, the matched ones, on a statement kept prepared.
  int64_t execute_matching(const std::string& sql, Params params) override {
    return execute_prepared(sql, params);
  }
  int64_t execute_prepared(const std::string& sql, Params params) override;
  // Prepares sql as one statement with as many markers as params has values.
  void prepare(const std::string& sql, Params params, sqlite3_stmt** stmt);
  void bind(sqlite3_stmt* stmt, Params params);
  std::string dbms_name() override { return "SQLite"; }
  // Deferred, as the SQLite ODBC driver begins its transactions: the write lock comes with the
  // first write.
  void begin() override { exec("BEGIN", "开始事务"); }
  void commit() override { exec("COMMIT", "提交事务"); }
  void roll_back() noexcept override { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
  void exec(const char* sql, const char* action) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) raise(action);
  }
};

bool SqliteStatement::step() {
  const int r = sqlite3_step(stmt);
  if (r == SQLITE_ROW) return true;
  if (r == SQLITE_DONE) {
    done = true;
    return false;
  }
  owner->raise("执行语句");
}

std::vector<std::string> SqliteStatement::column_names() {
  std::vector<std::string> names;
  const int count = sqlite3_column_count(stmt);
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) names.emplace_back(sqlite3_column_name(stmt, i));
  return names;
}

// A BLOB as the SQLite ODBC driver hands it over as text: an SQL literal, X'' with two upper-case
// hex digits a byte.
std::string_view SqliteStatement::blob_as_the_driver(int column) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
  const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
  if (blob_texts.size() <= static_cast<size_t>(column)) blob_texts.resize(column + 1);
  std::string& blob_text = blob_texts[static_cast<size_t>(column)];
  blob_text.assign("X'");
  blob_text.reserve(2 * size + 3);
  for (size_t b = 0; b < size; ++b) {
    blob_text.push_back(kHex[bytes[b] >> 4]);
    blob_text.push_back(kHex[bytes[b] & 0xF]);
  }
  blob_text.push_back('\'');
  return blob_text;
}

bool SqliteStatement::next() {
  if (pending_row) {
    pending_row = false;
    return true;
  }
  return !done && step();
}

std::optional<std::string_view> SqliteStatement::cell(size_t index) {
  const int column = static_cast<int>(index);
  // Asked before sqlite3_column_text, which converts the value.
  if (sqlite3_column_type(stmt, column) == SQLITE_BLOB) return blob_as_the_driver(column);
  // Text first, then its length, as SQLite asks: the pointer stays valid until the next step.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (!text) {
    if (sqlite3_column_type(stmt, column) != SQLITE_NULL) owner->raise("读取字段值");
    return std::nullopt;
  }
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

bool only_blank_or_comments(const char* tail) {
  for (const char* p = tail; *p;) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
      ++p;
    } else if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      if (!end) return true;
      p = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// Where SQLite's refusal of a statement's text is reported, in the SQLite ODBC driver's words: it
// prepares at once a statement that begins with SELECT, WITH or EXPLAIN (to describe its columns)
// and any other when it is executed.
const char* prepare_action(const std::string& sql) {
  const char* p = sql.c_str();
  for (;;) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      p = end ? end + 2 : p + std::strlen(p);
    } else {
      break;
    }
  }
  size_t length = 0;
  while (std::isalpha(static_cast<unsigned char>(p[length]))) ++length;
  const std::string_view word(p, length);
  for (const char* early : {"SELECT", "WITH", "EXPLAIN"})
    if (iequals(word, early)) return "准备语句";
  return "执行语句";
}

void SqliteConnection::prepare(const std::string& sql, Params params, sqlite3_stmt** stmt) {
  check_params(params);
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, stmt, &tail) !=
      SQLITE_OK)
    raise(prepare_action(sql));
  if (tail && !only_blank_or_comments(tail))
    throw Error(QV_E_DATABASE, kSource, "准备语句失败：一次只能执行一条语句");
  const int markers = sqlite3_bind_parameter_count(*stmt);
  if (static_cast<size_t>(markers) != params.size())
    throw Error(QV_E_DATABASE, kSource,
                "绑定参数失败：语句有 " + std::to_string(markers) + " 个参数标记，给出了 " +
                    std::to_string(params.size()) + " 个值");
}

void SqliteConnection::bind(sqlite3_stmt* stmt, Params params) {
  for (size_t i = 0; i < params.size(); ++i)
    // Copied: a row set steps on after the caller's values are gone.
    if (sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].data(),
                          static_cast<int>(params[i].size()), SQLITE_TRANSIENT) != SQLITE_OK)
      raise("绑定参数");
}

std::unique_ptr<SqliteStatement> SqliteConnection::run(const std::string& sql, Params params) {
  auto statement = std::make_unique<SqliteStatement>();
  statement->owner = shared_from_this();
  prepare(sql, params, &statement->stmt);
  bind(statement->stmt, params);
  if (statement->step()) statement->pending_row = true;
  return statement;
}

int64_t SqliteConnection::execute_prepared(const std::string& sql, Params params) {
  auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k->sql == sql; });
  KeptStatement* statement = nullptr;
  if (found == kept.end()) {
    auto made = std::make_unique<KeptStatement>(sql);
    prepare(sql, params, &made->stmt);
    kept.push_back(std::move(made));
    statement = kept.back().get();
  } else {
    check_params(params);
    statement = found->get();
    if (static_cast<size_t>(sqlite3_bind_parameter_count(statement->stmt)) != params.size())
      throw Error(QV_E_DATABASE, kSource,
                  "绑定参数失败：语句有 " +
                      std::to_string(sqlite3_bind_parameter_count(statement->stmt)) +
                      " 个参数标记，给出了 " + std::to_string(params.size()) + " 个值");
  }
  sqlite3_stmt* stmt = statement->stmt;
  // Leaves the statement reset whatever happens, so that it holds no lock between runs.
  struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() { sqlite3_reset(stmt); }
  } reset{stmt};
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  bind(stmt, params);
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  for (int r; (r = sqlite3_step(stmt)) != SQLITE_DONE;)
    if (r != SQLITE_ROW) raise("执行语句");
  return sqlite3_total_changes64(db) == before ? 0 : sqlite3_changes64(db);
}

int64_t SqliteConnection::execute(const std::string& sql, Params params) {
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  auto statement = run(sql, params);
  while (!statement->done) statement->step();
  // sqlite3_changes64 keeps the count of the last statement that changed rows: a statement that
  // changed none (a SELECT, CREATE TABLE) touched nothing.
  return sqlite3_total_changes64(db) == before ? 0 : sqlite3_changes64(db);
}

}  // namespace

std::shared_ptr<ConnectionHandle> connect_sqlite(const ConnectionSettings& settings) {
  if (!settings.well_formed) throw Error(QV_E_DATABASE, kSource, "连接字符串格式错误");
  const SqliteOptions options = options_of(settings);
  auto connection = std::make_shared<SqliteConnection>();
  // One connection serves one thread at a time, so SQLite's own locking per call is not needed.
  const int flags = SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int r = sqlite3_open_v2(options.database.c_str(), &connection->db, flags, nullptr);
  if (r != SQLITE_OK) {
    if (!connection->db) throw Error(QV_E_DATABASE, kSource, "无法创建 SQLite 连接");
    connection->raise(connect_action(settings, {}));
  }
  sqlite3_extended_result_codes(connection->db, 1);
  sqlite3_busy_timeout(connection->db, options.timeout_ms);
  if (options.journal_mode) connection->run_pragma("journal_mode", *options.journal_mode);
  if (options.synchronous) connection->run_pragma("synchronous", *options.synchronous);
  if (options.foreign_keys) connection->run_pragma("foreign_keys", "ON");
  return connection;
}

}  // namespace quorvane::db
