// What each way of reaching a database provides behind db::Connection and db::RowSet: the ODBC
// driver manager for any driver, or an engine's own client library (SQLite, PostgreSQL) when the
// connection string names that engine's ODBC driver.
#pragma once

#include "connection_string.hpp"
#include "database.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::db {

inline constexpr const char* kSource = "Quorvane.Database";

// An executed statement whose rows are read forward, one at a time.
struct StatementHandle {
  virtual ~StatementHandle() = default;
  virtual std::vector<std::string> column_names() = 0;
  // Makes the next row current; false at the end.
  virtual bool next() = 0;
  // A column's value of the current row, std::nullopt for NULL. The bytes are the engine's own
  // (no copy on the way to the caller) and stay valid until next() or the statement's end.
  virtual std::optional<std::string_view> cell(size_t column) = 0;
};

struct ConnectionHandle {
  virtual ~ConnectionHandle() = default;
  // self is this connection: the statement keeps it open while it lives.
  virtual std::unique_ptr<StatementHandle> query(const std::shared_ptr<ConnectionHandle>& self,
                                                 const std::string& sql, Params params) = 0;
  virtual int64_t execute(const std::string& sql, Params params) = 0;
  // The rows an UPDATE matched; SQLite and PostgreSQL count them in execute already.
  virtual int64_t execute_matching(const std::string& sql, Params params) {
    return execute(sql, params);
  }
  // table is checked: a plain identifier.
  virtual void lock_table_for_writing(const std::string& table) = 0;
  virtual void use_write_ahead_log() {}
  // As execute, with the statement prepared on the first call of its text and kept prepared for
  // later ones while the connection lives. An engine without its own way runs execute.
  virtual int64_t execute_prepared(const std::string& sql, Params params) {
    return execute(sql, params);
  }
  // Whether ReuseConnections may keep the connection for a later open of the same string.
  virtual bool reusable() const noexcept { return true; }
  // The database product, as the engine names it ("SQLite", "PostgreSQL").
  virtual std::string dbms_name() = 0;
  // Begins a transaction: autocommit is off until commit or roll_back, which turn it on again,
  // since a pooled or kept connection keeps its state for its next user.
  virtual void begin() = 0;
  virtual void commit() = 0;
  // Nothing to report: what was not committed is gone, and a connection that cannot roll back is
  // broken for its next statement too, which then reports it.
  virtual void roll_back() noexcept = 0;
};

std::shared_ptr<ConnectionHandle> connect_odbc(const std::string& connection_string,
                                               const ConnectionSettings& settings);
std::shared_ptr<ConnectionHandle> connect_sqlite(const ConnectionSettings& settings);
std::shared_ptr<ConnectionHandle> connect_postgresql(const ConnectionSettings& settings);

// Run on every new PostgreSQL connection, by either client: a statement waits at most 10 s for a
// lock another session holds, as long as an SQLite lock wait lasts with the host's Timeout=5000
// (the SQLite driver waits about twice its Timeout), and then fails like any statement (SQLSTATE
// 55P03). A lock_timeout the server, the role or ConnSettings chose is left as it is.
// Plain SQL, no procedural language: a server without PL/pgSQL serves it too.
inline constexpr const char* kPostgresLockWait =
    "SELECT set_config('lock_timeout', '10s', false) WHERE current_setting('lock_timeout') = '0'";

// Replaces every secret in text with ***.
std::string scrub(std::string text, const std::vector<std::string>& secrets);

// What an engine reported about a failure, for raise_failure.
struct Diagnostic {
  std::string state;                   // the SQLSTATE; empty for none
  std::string message;                 // the engine's words
  std::optional<int64_t> native_code;  // the engine's own number, if it has one
  std::string engine;                  // as dbms_name() names it; empty before a connection
};

// Throws DatabaseError "<action>失败 [SQLSTATE state] message", with the secrets scrubbed.
[[noreturn]] void raise_failure(const std::string& action, const Diagnostic& diagnostic,
                                const std::vector<std::string>& secrets);

// The statement that takes a table's write lock where the engine has no lock statement: a write
// that touches no row. Refuses a table name that is not a plain identifier.
std::string write_touching_no_row(const std::string& table);
// PostgreSQL's table lock for lock_table_for_writing, by either client.
std::string postgres_table_lock(const std::string& table);

// The words of an engine's ODBC driver for a connection-string setting, for the native clients'
// readers: the engine's name in messages, and the texts the driver takes for true and false
// (compared without regard to ASCII case; the empty text is false).
struct DriverWords {
  const char* engine;
  std::span<const char* const> truths;
  std::span<const char* const> falsehoods;
};

// Refuses a setting the native client cannot honour as the driver would, naming the way through
// the driver instead.
[[noreturn]] void refuse_setting(const DriverWords& words, const std::string& key,
                                 const std::string& why);
// The setting's value as a truth, read with the driver's words; refuses any other value.
bool truth_of(const DriverWords& words, const Setting& setting);

// What a connection failure names: the database of the connection string, which an error text
// may show since some engines say only that the connection failed.
std::string connect_action(const ConnectionSettings& settings,
                           const std::vector<std::string>& secrets);

// Refuses a value holding a NUL byte: not every engine passes it on whole ("a\0b" would match "a").
void check_params(Params params);

}  // namespace quorvane::db
