// A thin RAII database client: connections from an ODBC connection string alone, statements whose
// values are always bound as text parameters, forward-only row sets read by column name.
//
// A connection string that names the SQLite3 ODBC driver (Driver=SQLite3) is served by SQLite's
// own library, one that names the PostgreSQL Unicode driver by libpq, each with the driver's keys
// translated and any key it cannot honour refused; any other goes through the ODBC driver manager.
// QuorvaneClient=ODBC in the connection string, or QUORVANE_DB_CLIENT=odbc in the environment,
// sends every connection through ODBC.
//
// Text is UTF-8 both ways (the narrow ODBC calls with SQL_C_CHAR), and both clients of one engine
// answer alike: a value reads as the engine's ODBC driver hands it over as text (an SQLite BLOB as
// X'41', a PostgreSQL bytea as 41, a boolean as 1 or 0, a uuid in upper case, as GUIDs are
// written), and a failure names the same action. Every failure is thrown as quorvane::Error with
// code QV_E_DATABASE, source "Quorvane.Database" and a description that holds the SQLSTATE and
// the engine's message (and the database's name or file when a connection cannot be opened), never
// the connection string or a password; what the engine or its driver reported is a DatabaseError,
// which carries the SQLSTATE, the engine's own code and the engine as fields too.
//
// Thread-safety: one Connection and its row sets belong to one thread at a time; different
// connections may be used on different threads.
#pragma once

#include <quorvane/error.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::db {

struct ConnectionHandle;
struct StatementHandle;

class RowSet;

// A failure the database or its driver reported. The description is the one every Error has
// (what callers see, unchanged); the fields say the same for code that must tell failures apart:
// sqlstate() is the SQLSTATE of the first diagnostic ("HY000" when the engine gave none),
// native_code() the engine's or driver's own number beside it (SQLite's extended result code on
// either client; psqlODBC's own error number through ODBC, none from libpq), engine() the database
// product as dbms_name() names it, empty when no connection was made. The layer's own refusals
// (a setting it cannot honour, a NUL byte in a value) are plain Errors.
class DatabaseError : public Error {
 public:
  DatabaseError(std::string description, std::string sqlstate, std::optional<int64_t> native_code,
                std::string engine);

  const std::string& sqlstate() const noexcept { return sqlstate_; }
  std::optional<int64_t> native_code() const noexcept { return native_code_; }
  const std::string& engine() const noexcept { return engine_; }

 private:
  std::string sqlstate_;
  std::optional<int64_t> native_code_;
  std::string engine_;
};

// Statement parameters, bound in order to the statement's '?' markers. A value holding a NUL byte
// is refused (Error), since not every driver passes it on whole.
using Params = std::span<const std::string>;

class Connection {
 public:
  // Opens a connection: through the engine's own library, or with SQLDriverConnect without
  // prompting.
  explicit Connection(const std::string& connection_string);
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;

  // Runs a SELECT; the row set is on its first row, or at its end when there is none.
  RowSet query(const std::string& sql, Params params = {});
  // Runs a statement and returns the number of rows it touched (0 when the driver reports none).
  int64_t execute(const std::string& sql, Params params = {});
  // Runs an UPDATE (or DELETE) and returns the number of rows its WHERE matched, whether or not
  // the new values differ from the stored ones: an UPDATE that sets what is there already still
  // found its row. SQLite and PostgreSQL count so in any case; through ODBC the driver's count is
  // taken, which for a MySQL-family server counts matched rows only when its connection string
  // asks for found rows.
  int64_t execute_matching(const std::string& sql, Params params = {});
  // Takes the write lock of a table for the rest of the transaction (call it inside one, first):
  // other writers of the table wait until it ends, readers go on. PostgreSQL locks the table in
  // SHARE ROW EXCLUSIVE mode; SQLite, whose transactions begin deferred, takes the database's
  // write lock with a write that touches no row; another engine gets that same write. table is a
  // plain identifier (letters, digits, '_'), anything else is refused.
  void lock_table_for_writing(const std::string& table);
  // Asks the database to keep a write-ahead log, so that readers do not wait for a writer: SQLite
  // switches the file's journal mode to WAL, which lasts with the file; PostgreSQL always logs
  // ahead and other engines keep their own settings, so nothing is asked of them.
  void use_write_ahead_log();
  // As execute, for a statement run again and again with other values: the connection prepares
  // it on its first run and keeps it prepared while it lives (on the engines' own client
  // libraries; through ODBC it is executed as execute does).
  int64_t execute_prepared(const std::string& sql, Params params = {});
  // Closes the connection once no row set of it is open any more. Idempotent.
  void close();

  // The database product the connection reaches, as its driver names it ("SQLite", "PostgreSQL").
  std::string dbms_name();

 private:
  friend class Transaction;
  std::shared_ptr<ConnectionHandle> handle_;
};

// A transaction on a connection: autocommit is off from construction to commit(), or to the
// destructor, which rolls back what was not committed. Autocommit is turned on again either way,
// since a pooled connection keeps its state for its next user. The SQLite driver begins its
// transaction deferred, at the first statement: a transaction that reads before it writes must
// take the write lock with its first statement, or two of them may both read, then both wait.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Makes the transaction's changes last. Throws Error when the database refuses.
  void commit();

 private:
  std::shared_ptr<ConnectionHandle> handle_;
  bool open_ = true;
};

// A read-only, forward-only row set. Closing it releases its statement, and the connection too
// when the row set was opened with open_row_set.
class RowSet {
 public:
  ~RowSet();
  RowSet(RowSet&&) noexcept;
  RowSet& operator=(RowSet&&) noexcept;

  // True when no row is current.
  bool at_end() const noexcept { return at_end_; }
  // Makes the next row current.
  void move_next();

  // The index of the named column; names compare without regard to ASCII case (PostgreSQL folds
  // unquoted aliases). Throws Error for a name the row set lacks.
  size_t column(std::string_view name) const;
  size_t column_count() const noexcept { return names_.size(); }
  const std::string& column_name(size_t index) const { return names_.at(index); }

  // The current row's value of a column; std::nullopt for NULL. Throws Error at the end.
  const std::optional<std::string>& value(size_t index) const;
  // The same value without a copy: the bytes stay valid until the next move_next() or close(),
  // so a caller that reads every row (ReadAhead) copies each value once, where it needs it.
  std::optional<std::string_view> view(size_t index) const;
  const std::optional<std::string>& value(std::string_view name) const {
    return value(column(name));
  }

  void close() noexcept;

 private:
  friend class Connection;
  friend RowSet open_row_set(const std::string&, const std::string&, Params);
  RowSet(std::unique_ptr<StatementHandle> statement, std::shared_ptr<ConnectionHandle> connection);
  void fetch();

  std::unique_ptr<StatementHandle> statement_;
  std::shared_ptr<ConnectionHandle> connection_;
  std::vector<std::string> names_;
  // Copies of the current row's values that value() was asked for, made on demand.
  mutable std::vector<std::optional<std::string>> row_;
  mutable std::vector<bool> copied_;
  bool at_end_ = true;
};

// While an object of this class lives, the connections this thread opens through an engine's own
// client library (not those through ODBC, which the driver manager pools) are kept, and a
// connection or row set opened again from the same connection string is given the kept
// connection instead of a new one; they close when the outermost object ends. For work whose
// statements carry nothing over to the next one: every statement runs in autocommit.
//
// Thread-safety: belongs to the thread that made it.
class ReuseConnections {
 public:
  ReuseConnections();
  ~ReuseConnections();
  ReuseConnections(const ReuseConnections&) = delete;
  ReuseConnections& operator=(const ReuseConnections&) = delete;
};

// Opens a row set on a connection of its own, made from the connection string.
RowSet open_row_set(const std::string& sql, const std::string& connection_string,
                    Params params = {});

// Whether a connection made from the connection string goes through the ODBC driver manager, and
// so needs its driver installed there, rather than through an engine's own library. Throws Error
// for a QuorvaneClient value that is neither ODBC nor Native, as opening the connection would.
bool goes_through_odbc(const std::string& connection_string);

// Quotes a value for a connection string: braces when it holds ';', '{', '}' or spaces at an end.
std::string connection_string_value(std::string_view value);

}  // namespace quorvane::db
