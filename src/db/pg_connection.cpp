// Connections to PostgreSQL through libpq, for connection strings that name the PostgreSQL
// Unicode ODBC driver: its keys are translated to libpq's, ConnSettings runs after connecting,
// text comes back in UTF-8, and rows are read one at a time (single-row mode) so that a large
// result is never held whole in the client.
#include "engine.hpp"
#include "pg_markers.hpp"

#include <quorvane/error.hpp>

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <memory>

namespace quorvane::db {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

constexpr const char* kTruths[] = {"1", "yes", "true"};
constexpr const char* kFalsehoods[] = {"0", "no", "false"};
constexpr DriverWords kWords{"PostgreSQL", kTruths, kFalsehoods};

[[noreturn]] void refuse_setting(const std::string& key, const std::string& why) {
  db::refuse_setting(kWords, key, why);
}

bool truth_of(const Setting& setting) {
  return db::truth_of(kWords, setting);
}

struct PgOptions {
  std::vector<std::pair<std::string, std::string>> libpq;  // keyword and value
  std::string conn_settings;
};

// The key a name stands for, as the driver reads it: of two names of one key, the last written
// is in force.
std::string canonical_key(const std::string& key) {
  if (key == "servername") return "server";
  if (key == "username") return "uid";
  if (key == "password") return "pwd";
  return key;
}

PgOptions options_of(const ConnectionSettings& settings) {
  PgOptions options;
  const std::optional<std::vector<Setting>> read = read_as_postgresql_driver(settings.text);
  if (!read) throw Error(QV_E_DATABASE, kSource, "连接字符串格式错误：右花括号后应为分号");
  // The last of repeated keys is in force, as the driver reads them; every one is checked.
  std::vector<const Setting*> in_force;
  for (const Setting& s : *read) {
    if (for_others_than_the_driver(s)) continue;
    if (s.name.find_first_of(" \t\r\n\v\f") != std::string::npos)
      refuse_setting("“" + s.name + "”",
                     "的名称含有空白：PostgreSQL ODBC 驱动程序不会把它当作设置读取，请去掉空白");
    const std::string key = canonical_key(s.key);
    std::erase_if(in_force, [&](const Setting* e) { return canonical_key(e->key) == key; });
    in_force.push_back(&s);
  }
  const auto pass = [&](const char* keyword, const std::string& value) {
    if (!value.empty()) options.libpq.emplace_back(keyword, value);
  };
  for (const Setting* setting : in_force) {
    const Setting& s = *setting;
    const std::string key = canonical_key(s.key);
    if (key == "server") {
      pass("host", s.value);  // braces and blanks included, as the driver hands it on
    } else if (key == "port") {
      int port = 0;
      const auto [end, error] =
          std::from_chars(s.value.data(), s.value.data() + s.value.size(), port);
      if (!s.value.empty() &&
          (error != std::errc() || end != s.value.data() + s.value.size() || port <= 0))
        refuse_setting(s.name, "的值“" + s.value + "”不是端口号");
      pass("port", s.value);
    } else if (key == "database") {
      pass("dbname", s.value);
    } else if (key == "uid") {
      pass("user", s.value);
    } else if (key == "pwd") {
      pass("password", s.value);
    } else if (key == "sslmode") {
      static const char* const kModes[] = {"disable", "allow",     "prefer",
                                           "require", "verify-ca", "verify-full"};
      const std::string mode = lower(s.value);
      if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
        refuse_setting(s.name, "的值“" + s.value + "”无效");
      pass("sslmode", mode);
    } else if (key == "connsettings") {
      // The driver does not run a value with ';' as one statement.
      if (s.value.find(';') != std::string::npos)
        refuse_setting(s.name, "的值含有分号：PostgreSQL ODBC 驱动程序不会把它当作一条语句执行");
      options.conn_settings = s.value;
    } else if (key == "usedeclarefetch" || key == "fetch") {
      // Rows are always read one at a time, which these ask of the driver.
    } else if (key == "commlog" || key == "debug") {
      if (truth_of(s)) refuse_setting(s.name, "（驱动程序的日志文件）不受支持");
    } else {
      refuse_setting(s.name, "不受支持");
    }
  }
  // Text crosses as UTF-8 whatever the process's locale is.
  options.libpq.emplace_back("client_encoding", "UTF8");
  return options;
}

struct PgConnection;
struct Result;
int64_t touched_rows(const Result& result);

// A result that frees itself.
struct Result {
  PGresult* result = nullptr;
  explicit Result(PGresult* r = nullptr) : result(r) {}
  ~Result() { PQclear(result); }
  Result(Result&& other) noexcept : result(std::exchange(other.result, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    std::swap(result, other.result);
    return *this;
  }
};

// How a column's text is handed over: as the server writes it, or as the PostgreSQL ODBC driver
// does for the types it reads otherwise.
enum class Shown { AsWritten, Truth, Bytes, Guid };

struct PgStatement final : StatementHandle {
  std::shared_ptr<PgConnection> owner;
  std::vector<Shown> shown;            // by column, from the first result
  std::vector<std::string> converted;  // by column, values shown otherwise: until the next row
  Result current;                      // the result the next row comes from
  std::deque<Result> queued;  // results read ahead when the connection was needed for another
  bool streaming = false;     // results are still coming from the server
  int row_in_current = 0;

  ~PgStatement() override;
  std::vector<std::string> column_names() override;
  bool next() override;
  std::optional<std::string_view> cell(size_t column) override;
  // Reads the rest of the results from the server, so that the connection can run another.
  void read_ahead();
  Result next_result();
};

struct PgConnection final : ConnectionHandle, std::enable_shared_from_this<PgConnection> {
  PGconn* conn = nullptr;
  std::vector<std::string> secrets;
  PgStatement* streaming = nullptr;  // the statement whose rows are still coming, if any
  // Statements prepared by execute_prepared: the text and the name the server knows it by.
  std::vector<std::pair<std::string, std::string>> prepared;

  ~PgConnection() override { PQfinish(conn); }

  [[noreturn]] void raise(const std::string& action, const PGresult* result) const {
    std::string state, message;
    if (result) {
      if (const char* s = PQresultErrorField(result, PG_DIAG_SQLSTATE)) state = s;
      const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
      const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
      if (primary) {
        message = std::string(severity ? severity : "ERROR") + ": " + primary;
        if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL))
          message += std::string("; ") + detail;
      }
    }
    if (message.empty()) message = PQerrorMessage(conn);
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
      message.pop_back();
    // Without a state of the server's, the connection itself failed.
    if (state.empty()) state = PQstatus(conn) == CONNECTION_BAD ? "08S01" : "HY000";
    raise_failure(action, {state, message, std::nullopt, "PostgreSQL"}, secrets);
  }

  void free_for_next() {
    if (streaming) streaming->read_ahead();
  }
  void send(const std::string& sql, Params params);
  // The last result of the statement sent; raises its failure.
  Result collect();
  Result run(const std::string& sql, Params params);
  // The name of the statement prepared for sql, prepared now when it is not yet.
  const std::string& prepared_name(const std::string& sql, size_t params);
  std::unique_ptr<StatementHandle> query(const std::shared_ptr<ConnectionHandle>&,
                                         const std::string& sql, Params params) override;
  int64_t execute(const std::string& sql, Params params) override;
  void lock_table_for_writing(const std::string& table) override {
    execute(postgres_table_lock(table), {});
  }
  // Counted as PostgreSQL counts an UPDATE's rows, the matched ones, on a prepared statement.
  int64_t execute_matching(const std::string& sql, Params params) override {
    return execute_prepared(sql, params);
  }
  int64_t execute_prepared(const std::string& sql, Params params) override;
  std::string dbms_name() override { return "PostgreSQL"; }
  void begin() override { execute("BEGIN", {}); }
  void commit() override { execute("COMMIT", {}); }
  // A connection that cannot take the statement (rows of a row set still coming) is broken for
  // its next statement, which reports it; the server rolls back when the connection closes.
  void roll_back() noexcept override { PQclear(PQexec(conn, "ROLLBACK")); }
};

void PgConnection::send(const std::string& sql, Params params) {
  check_params(params);
  free_for_next();
  const NumberedStatement numbered = number_markers(sql);
  if (numbered.markers != params.size())
    throw Error(QV_E_DATABASE, kSource,
                "绑定参数失败：语句有 " + std::to_string(numbered.markers) +
                    " 个参数标记，给出了 " + std::to_string(params.size()) + " 个值");
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const std::string& p : params) {
    values.push_back(p.c_str());
    lengths.push_back(static_cast<int>(p.size()));
  }
  // Parameters go untyped, as text, and the server gives each the type its place asks for.
  if (!PQsendQueryParams(conn, numbered.sql.c_str(), static_cast<int>(params.size()), nullptr,
                         values.data(), lengths.data(), nullptr, 0))
    raise("执行语句", nullptr);
}

Result PgConnection::run(const std::string& sql, Params params) {
  send(sql, params);
  return collect();
}

Result PgConnection::collect() {
  Result last;
  std::optional<Result> failed;
  for (PGresult* r; (r = PQgetResult(conn));) {
    Result result(r);
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
      if (!failed) failed = std::move(result);
    } else {
      last = std::move(result);
    }
  }
  if (failed) raise("执行语句", failed->result);
  if (!last.result) raise("执行语句", nullptr);
  return last;
}

PgStatement::~PgStatement() {
  if (!streaming) return;
  owner->streaming = nullptr;
  // The connection closes with the statement: the rest of the rows go with it.
  if (owner.use_count() == 1) return;
  // The rest of the rows are not wanted, but a new statement must not find them in its way.
  while (PGresult* r = PQgetResult(owner->conn)) PQclear(r);
}

Result PgStatement::next_result() {
  if (!queued.empty()) {
    Result r = std::move(queued.front());
    queued.pop_front();
    return r;
  }
  if (!streaming) return Result();
  Result r(PQgetResult(owner->conn));
  if (!r.result) {
    streaming = false;
    owner->streaming = nullptr;
  }
  return r;
}

void PgStatement::read_ahead() {
  while (streaming) {
    Result r(PQgetResult(owner->conn));
    if (!r.result) {
      streaming = false;
      owner->streaming = nullptr;
    } else {
      queued.push_back(std::move(r));
    }
  }
}

// The types' numbers in the server's catalogue (pg_type.oid), fixed for the built-in types.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kUuidOid = 2950;

Shown shown_as(Oid type) {
  switch (type) {
    case kBoolOid:
      return Shown::Truth;
    case kByteaOid:
      return Shown::Bytes;
    case kUuidOid:
      return Shown::Guid;
    default:
      return Shown::AsWritten;
  }
}

std::vector<std::string> PgStatement::column_names() {
  std::vector<std::string> names;
  const int count = current.result ? PQnfields(current.result) : 0;
  for (int i = 0; i < count; ++i) {
    names.emplace_back(PQfname(current.result, i));
    shown.push_back(shown_as(PQftype(current.result, i)));
  }
  return names;
}

// The server's text of a value as the ODBC driver hands it over: a boolean as 1 or 0, bytes as
// two lower-case hex digits each (from either of the server's bytea formats), a uuid in upper
// case, as GUIDs are written.
void show_as_the_driver(Shown how, const char* text, size_t size, std::string& cell) {
  switch (how) {
    case Shown::AsWritten:
      cell.assign(text, size);
      return;
    case Shown::Truth:
      cell.assign(size == 1 && text[0] == 't' ? "1" : "0");
      return;
    case Shown::Guid:
      cell.assign(text, size);
      for (char& c : cell) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return;
    case Shown::Bytes:
      break;
  }
  if (size >= 2 && text[0] == '\\' && text[1] == 'x') {
    cell.assign(text + 2, size - 2);
    return;
  }
  size_t length = 0;
  std::unique_ptr<unsigned char, decltype(&PQfreemem)> bytes(
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length), &PQfreemem);
  if (!bytes) throw Error(QV_E_DATABASE, kSource, "读取字段值失败：内存不足");
  static constexpr char kHex[] = "0123456789abcdef";
  cell.clear();
  for (size_t b = 0; b < length; ++b) {
    cell.push_back(kHex[bytes.get()[b] >> 4]);
    cell.push_back(kHex[bytes.get()[b] & 0xF]);
  }
}

bool PgStatement::next() {
  while (!current.result || row_in_current >= PQntuples(current.result)) {
    // A result of no rows (the end of a single-row stream) ends the row set.
    if (current.result && PQresultStatus(current.result) != PGRES_SINGLE_TUPLE) {
      current = Result();
      while (next_result().result) {
      }
      return false;
    }
    current = next_result();
    row_in_current = 0;
    if (!current.result) return false;
    const ExecStatusType status = PQresultStatus(current.result);
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
      Result failed = std::move(current);
      while (next_result().result) {
      }
      owner->raise("读取数据行", failed.result);
    }
  }
  ++row_in_current;
  return true;
}

std::optional<std::string_view> PgStatement::cell(size_t index) {
  // next() has moved past the current row.
  const int row = row_in_current - 1;
  const int column = static_cast<int>(index);
  if (PQgetisnull(current.result, row, column)) return std::nullopt;
  const std::string_view text(PQgetvalue(current.result, row, column),
                              static_cast<size_t>(PQgetlength(current.result, row, column)));
  const Shown how = index < shown.size() ? shown[index] : Shown::AsWritten;
  if (how == Shown::AsWritten) return text;
  if (converted.size() < shown.size()) converted.resize(shown.size());
  show_as_the_driver(how, text.data(), text.size(), converted[index]);
  return converted[index];
}

std::unique_ptr<StatementHandle> PgConnection::query(const std::shared_ptr<ConnectionHandle>&,
                                                     const std::string& sql, Params params) {
  send(sql, params);
  auto statement = std::make_unique<PgStatement>();
  statement->owner = shared_from_this();
  statement->streaming = true;
  streaming = statement.get();
  PQsetSingleRowMode(conn);
  // The first result carries the columns, the first row or the failure.
  statement->current = statement->next_result();
  if (!statement->current.result) raise("执行语句", nullptr);
  const ExecStatusType status = PQresultStatus(statement->current.result);
  if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
    Result failed = std::move(statement->current);
    statement->read_ahead();
    raise("执行语句", failed.result);
  }
  return statement;
}

const std::string& PgConnection::prepared_name(const std::string& sql, size_t params) {
  for (const auto& [text, name] : prepared)
    if (text == sql) return name;
  const NumberedStatement numbered = number_markers(sql);
  if (numbered.markers != params)
    throw Error(QV_E_DATABASE, kSource,
                "绑定参数失败：语句有 " + std::to_string(numbered.markers) +
                    " 个参数标记，给出了 " + std::to_string(params) + " 个值");
  std::string name = "quorvane_" + std::to_string(prepared.size() + 1);
  free_for_next();
  // Parameters go untyped, as text, and the server gives each the type its place asks for.
  if (!PQsendPrepare(conn, name.c_str(), numbered.sql.c_str(), static_cast<int>(params), nullptr))
    raise("准备语句", nullptr);
  collect();
  prepared.emplace_back(sql, std::move(name));
  return prepared.back().second;
}

int64_t PgConnection::execute_prepared(const std::string& sql, Params params) {
  check_params(params);
  const std::string& name = prepared_name(sql, params.size());
  free_for_next();
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const std::string& p : params) {
    values.push_back(p.c_str());
    lengths.push_back(static_cast<int>(p.size()));
  }
  if (!PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(params.size()), values.data(),
                           lengths.data(), nullptr, 0))
    raise("执行语句", nullptr);
  return touched_rows(collect());
}

int64_t PgConnection::execute(const std::string& sql, Params params) {
  return touched_rows(run(sql, params));
}

int64_t touched_rows(const Result& result) {
  const char* count = PQcmdTuples(result.result);
  if (!count || !*count) return 0;
  int64_t n = 0;
  std::from_chars(count, count + std::char_traits<char>::length(count), n);
  return n;
}

}  // namespace

std::shared_ptr<ConnectionHandle> connect_postgresql(const ConnectionSettings& settings) {
  if (!settings.well_formed) throw Error(QV_E_DATABASE, kSource, "连接字符串格式错误");
  const PgOptions options = options_of(settings);
  std::vector<const char*> keywords, values;
  for (const auto& [keyword, value] : options.libpq) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  auto connection = std::make_shared<PgConnection>();
  connection->secrets = secrets_of(settings);
  connection->conn = PQconnectdbParams(keywords.data(), values.data(), 0);
  if (!connection->conn) throw Error(QV_E_DATABASE, kSource, "无法创建 PostgreSQL 连接");
  if (PQstatus(connection->conn) != CONNECTION_OK) {
    std::string message = PQerrorMessage(connection->conn);
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
      message.pop_back();
    raise_failure(connect_action(settings, connection->secrets),
                  {"08001", message, std::nullopt, "PostgreSQL"}, connection->secrets);
  }
  // libpq prints the server's notices on standard error by default: the payment system's output
  // is not ours to write to, and the ODBC driver keeps them to itself too.
  PQsetNoticeProcessor(
      connection->conn, [](void*, const char*) {}, nullptr);
  if (!options.conn_settings.empty()) {
    Result result(PQexec(connection->conn, options.conn_settings.c_str()));
    const ExecStatusType status = PQresultStatus(result.result);
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || !result.result)
      connection->raise("执行连接设置（ConnSettings）", result.result);
  }
  connection->execute(kPostgresLockWait, {});
  return connection;
}

}  // namespace quorvane::db
