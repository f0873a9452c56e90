// The database client on real SQLite and PostgreSQL databases: the contract every engine passes.
// Each case runs on every engine whose run is switched on: SQLite always, PostgreSQL when
// QUORVANE_TEST_PG names a server (scripts/test starts one), skipped otherwise. The suite runs once
// on the engines' own client libraries and once more through ODBC (ctest label odbc); the cases
// that compare the two choose each path with the connection string's QuorvaneClient key. Case
// tables are test parameters, so that each edge case is a line of its own in ctest's output.
#include "db/pg_markers.hpp"
#include "db/read_ahead.hpp"
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"

#include <quorvane/error.hpp>

#include <unistd.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <regex>
#include <thread>

namespace quorvane::test {
namespace {

constexpr const char* kNoServer =
    "QUORVANE_TEST_PG names no PostgreSQL server: the PostgreSQL run of the contract is off";

// Whether an engine's run is switched on; skips the test where it is not.
#define SKIP_UNLESS_SWITCHED_ON(backend)                                                   \
  do {                                                                                     \
    if ((backend) == Backend::PostgreSQL && !postgres_server()) GTEST_SKIP() << kNoServer; \
  } while (false)

// One shared test body per case, run per engine: an empty account database with a table t.
class EngineContract {
 protected:
  void Open(Backend backend) {
    account_ = std::make_unique<AccountDatabase>(backend);
    account_->execute("CREATE TABLE t (k TEXT, v TEXT)");
  }
  // Rows (i, values[i]) of t.
  void InsertNumbered(const std::vector<std::optional<std::string>>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      std::vector<std::string> p = {std::to_string(i)};
      if (values[i]) p.push_back(*values[i]);
      account_->execute(values[i] ? "INSERT INTO t (k, v) VALUES (?, ?)"
                                  : "INSERT INTO t (k, v) VALUES (?, NULL)",
                        p);
    }
  }
  std::unique_ptr<AccountDatabase> account_;
};

class DatabaseTest : public ::testing::TestWithParam<Backend>, protected EngineContract {
 protected:
  void SetUp() override {
    SKIP_UNLESS_SWITCHED_ON(GetParam());
    Open(GetParam());
  }
};

// The failure a call raised, as the database layer's own type; fails the test for any other.
template <typename Call>
std::optional<db::DatabaseError> database_failure(Call&& call) {
  try {
    call();
  } catch (const db::DatabaseError& e) {
    return e;
  } catch (const Error& e) {
    ADD_FAILURE() << "not a DatabaseError: " << e.description();
    return std::nullopt;
  }
  ADD_FAILURE() << "no failure";
  return std::nullopt;
}

TEST_P(DatabaseTest, BoundTextMatchesExactlyAndComesBackUnchanged) {
  // Each value can go wrong in its own way: a quote and a semicolon that would end a pasted
  // literal, the empty text, a four-byte UTF-8 character, and a long text ending in a multi-byte
  // one. All differ, so each lookup below may find one row only.
  const std::vector<std::string> values = {"北京华信科技有限公司", "O'Brien; DROP TABLE t; --", "",
                                           "emoji 😀", std::string(10000, 'x') + "尾"};
  for (size_t i = 0; i < values.size(); ++i)
    account_->execute("INSERT INTO t (k, v) VALUES (?, ?)", {std::to_string(i), values[i]});
  // Gives the lookup of '' a NULL row it could wrongly match. Were '' itself bound or stored as
  // NULL, that lookup would find nothing and the at_end assertion would fail.
  account_->execute("INSERT INTO t (k, v) VALUES ('null', NULL)");

  db::Connection connection = account_->connect();
  for (size_t i = 0; i < values.size(); ++i) {
    std::vector<std::string> p = {values[i]};
    auto rows = connection.query("SELECT k, v FROM t WHERE v = ?", p);
    ASSERT_FALSE(rows.at_end()) << i;
    EXPECT_EQ(rows.value("k"), std::to_string(i));
    EXPECT_EQ(rows.value("V"), values[i]) << "column names compare without case";
    rows.move_next();
    EXPECT_TRUE(rows.at_end()) << "'' never matches NULL";
  }
  auto nulls = connection.query("SELECT v FROM t WHERE k = 'null'");
  ASSERT_FALSE(nulls.at_end());
  // NULL comes back as an empty optional, distinct from the empty text read in the loop above.
  EXPECT_FALSE(nulls.value(0).has_value());
}

TEST_P(DatabaseTest, ValuesOfEveryLengthComeBackWholeRowAfterRow) {
  // Lengths around the bound buffer's size (256 bytes), with multi-byte characters across it.
  const std::vector<std::optional<std::string>> values = {
      std::string(255, 'a'),        std::string(256, 'b'),          "短", std::nullopt,
      std::string(254, 'c') + "汉", std::string(10000, 'd') + "尾", "",   std::string(300, 'e'),
  };
  InsertNumbered(values);
  db::Connection connection = account_->connect();
  std::vector<std::optional<std::string>> read;
  for (auto rows = connection.query("SELECT v, k FROM t ORDER BY k"); !rows.at_end();
       rows.move_next())
    read.push_back(rows.value(0));
  EXPECT_EQ(read, values);
}

TEST_P(DatabaseTest, ViewsAreTheCurrentRowsValuesUntilTheNextRow) {
  // Values that change length and NULL-ness from row to row, across the bound buffer's size.
  const std::vector<std::optional<std::string>> values = {
      std::string(300, 'a'), std::nullopt, "", "短", std::string(10000, 'd') + "尾", "x",
  };
  InsertNumbered(values);
  db::Connection connection = account_->connect();
  auto rows = connection.query("SELECT k, v FROM t ORDER BY k");
  for (size_t i = 0; i < values.size(); ++i, rows.move_next()) {
    ASSERT_FALSE(rows.at_end()) << i;
    // Either column first, and a copy taken before or after: each is the row's own.
    if (i % 2) {
      EXPECT_EQ(rows.value(1), values[i]) << i;
    }
    const std::optional<std::string_view> v = rows.view(1);
    const std::optional<std::string_view> k = rows.view(0);
    EXPECT_EQ(k, std::optional<std::string_view>(std::to_string(i))) << i;
    EXPECT_EQ(v.has_value(), values[i].has_value()) << i;
    if (v && values[i]) {
      EXPECT_EQ(*v, *values[i]) << i;
    }
    EXPECT_EQ(rows.value(1), values[i]) << i;
    EXPECT_EQ(rows.view(1), v) << i;
  }
  EXPECT_TRUE(rows.at_end());
  EXPECT_THROW(rows.view(0), Error);
  auto fresh = connection.query("SELECT k FROM t");
  EXPECT_THROW(fresh.view(1), Error);
}

TEST_P(DatabaseTest, ExecuteCountsTouchedRows) {
  for (const char* k : {"a", "b", "b", "b"}) account_->execute("INSERT INTO t (k) VALUES (?)", {k});
  db::Connection connection = account_->connect();
  // An update that matches no row is a success with count 0, not an error.
  const std::vector<std::pair<std::string, int64_t>> cases = {{"none", 0}, {"a", 1}, {"b", 3}};
  for (const auto& [key, expected] : cases) {
    std::vector<std::string> p = {"x", key};
    EXPECT_EQ(connection.execute("UPDATE t SET v = ? WHERE k = ?", p), expected) << key;
  }
}

// PostgreSQL folds the unquoted Name to name but keeps the quoted Code. The first check wants the
// engine's spelling kept, the second finds the folded column because names compare without case.
TEST_P(DatabaseTest, QuotedAliasesSurviveCaseFolding) {
  db::Connection connection = account_->connect();
  auto rows = connection.query("SELECT 1 AS \"Code\", 2 AS Name");
  EXPECT_EQ(rows.column_name(rows.column("Code")), "Code");
  EXPECT_EQ(rows.value("name"), "2");
  // An unknown column is an error, so a misspelt name can't pass for a NULL.
  EXPECT_THROW(rows.value("Missing"), Error);
}

// A row set stands on its first row as soon as the query returns, which is why the loops in these
// tests ask at_end before they read. Reading a value at the end throws.
TEST_P(DatabaseTest, EmptyResultIsAtEndAtOnce) {
  db::Connection connection = account_->connect();
  auto rows = connection.query("SELECT k FROM t");
  EXPECT_TRUE(rows.at_end());
  EXPECT_THROW(rows.value(0), Error);
}

TEST_P(DatabaseTest, FailureCarriesSqlStateAndNoPassword) {
  db::Connection connection = account_->connect();
  const auto e = database_failure([&] { connection.query("SELECT * FROM no_such_table"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), QV_E_DATABASE);
  EXPECT_EQ(e->source(), "Quorvane.Database");
  const bool sqlite = GetParam() == Backend::SQLite;
  EXPECT_EQ(e->sqlstate(), sqlite ? "HY000" : "42P01") << e->description();
  EXPECT_EQ(e->engine(), sqlite ? "SQLite" : "PostgreSQL");
  if (sqlite) {
    EXPECT_EQ(e->native_code(), SQLITE_ERROR) << "on either client";
  }
  EXPECT_NE(e->description().find("[SQLSTATE " + e->sqlstate() + "]"), std::string::npos)
      << "the description says it as before: " << e->description();
}

TEST_P(DatabaseTest, RowSetOwnsItsConnection) {
  account_->execute("INSERT INTO t (k) VALUES ('a'), ('b')");
  // The caller never holds a connection here: the row set must keep its own open, or the move to
  // the second row would fail.
  auto rows = db::open_row_set("SELECT k FROM t ORDER BY k", account_->connection_string());
  EXPECT_EQ(rows.value(0), "a");
  rows.move_next();
  EXPECT_EQ(rows.value(0), "b");
  rows.move_next();
  EXPECT_TRUE(rows.at_end());
  // Moving on from the end is an error, not a silent no-op.
  EXPECT_THROW(rows.move_next(), Error);
}

TEST_P(DatabaseTest, TransactionKeepsOnlyWhatItCommitsAndEndsInAutocommit) {
  db::Connection connection(account_->connection_string());
  {
    // Goes out of scope without commit, so its destructor must undo the insert. The blocks matter:
    // each transaction has to end before the next one begins on the same connection.
    db::Transaction dropped(connection);
    connection.execute("INSERT INTO t (k) VALUES ('rolled back')");
  }
  {
    db::Transaction kept(connection);
    connection.execute("INSERT INTO t (k) VALUES ('committed')");
    kept.commit();
  }
  // Runs after both transactions. Had either left the connection inside a transaction, this row
  // would be invisible to the other connection that reads below.
  connection.execute("INSERT INTO t (k) VALUES ('on its own')");
  EXPECT_EQ(account_->column("SELECT k FROM t ORDER BY k"),
            (std::vector<std::string>{"committed", "on its own"}))
      << "read on another connection while this one stays open";
}

// The connection string with the client chosen: ODBC or Native.
std::string through(const std::string& connection_string, const std::string& client) {
  // Adds the separator only where it is missing: "A=1" and "A=1;" both become
  // "A=1;QuorvaneClient=ODBC;".
  return connection_string + (connection_string.ends_with(';') ? "" : ";") +
         "QuorvaneClient=" + client + ";";
}

TEST_P(DatabaseTest, BothClientsReadTheSameBytes) {
  account_->execute(
      "CREATE TABLE typed (n NUMERIC(18,2), i INTEGER, r REAL, t TEXT, b BIGINT, d DATE)");
  // 9007199254740993 is 2^53 + 1, which a double can't hold: a client that read it through one
  // would return ...992. The values of i all differ, so ORDER BY i gives both clients the same
  // order.
  const std::vector<std::vector<std::string>> rows = {
      {"1250.00", "7", "0.5", "甲", "9007199254740993", "2026-06-30"},
      {"-0.01", "-214748364", "1e-7", "", "0", "2026-01-01"},
      {"12345678901234.56", "0", "3.14159265358979", "x'y", "-1", "1999-12-31"}};
  for (const auto& row : rows)
    account_->execute("INSERT INTO typed VALUES (?, ?, ?, ?, ?, ?)", row);
  // With every column NULL, the computed columns twice, more and bang are NULL as well.
  account_->execute("INSERT INTO typed VALUES (NULL, NULL, NULL, NULL, NULL, NULL)");
  account_->execute("INSERT INTO typed (n, i) VALUES (3, 4)");

  const auto read = [&](const std::string& client) {
    db::Connection connection(through(account_->connection_string(), client));
    std::vector<std::vector<std::optional<std::string>>> values;
    for (auto r = connection.query("SELECT n, i, r, t, b, d, i * 2 AS twice, n + 1 AS more,"
                                   " t || '!' AS bang FROM typed ORDER BY i");
         !r.at_end(); r.move_next()) {
      values.emplace_back();
      for (size_t c = 0; c < r.column_count(); ++c) values.back().push_back(r.value(c));
    }
    return values;
  };
  // The clients are compared with each other and not with fixed texts, as the engines may write
  // the same number differently. The row count, three rows and the two added ones, keeps two empty
  // results from passing as equal.
  const auto odbc = read("ODBC");
  EXPECT_EQ(odbc.size(), rows.size() + 2);
  EXPECT_EQ(read("Native"), odbc);
}

// What a connection string reaches through one client: the database's name and the user, or the
// failure's description after "!".
std::string reached(const std::string& connection_string, const std::string& client,
                    const std::string& probe) {
  try {
    db::Connection connection(through(connection_string, client));
    auto rows = connection.query(probe);
    return rows.value(0).value_or("NULL");
  } catch (const Error& e) {
    return "!" + e.description();
  }
}

// A string the two clients read alike reaches the same database, or fails on both; where the
// engine's own client cannot read it as the driver does, it refuses it and names the key.
struct ReadingCase {
  std::string text;
  std::string reaches;  // what ODBC reaches; "!" when it fails
  std::string refused;  // what the native client's refusal names; empty when it reaches the same
};

// hidden (the server's password) is left out of the traces.
void check_both_clients(const std::vector<ReadingCase>& cases, const std::string& probe,
                        const std::string& hidden = "") {
  for (const ReadingCase& c : cases) {
    std::string shown = c.text;
    if (!hidden.empty())
      for (size_t at; (at = shown.find(hidden)) != std::string::npos;)
        shown.replace(at, hidden.size(), "***");
    SCOPED_TRACE(shown);
    const std::string odbc = reached(c.text, "ODBC", probe);
    const std::string native = reached(c.text, "Native", probe);
    EXPECT_EQ(odbc.starts_with('!') ? "!" : odbc, c.reaches) << odbc;
    if (c.refused.empty()) {
      EXPECT_EQ(native.starts_with('!') ? "!" : native, c.reaches) << native;
    } else {
      EXPECT_TRUE(native.starts_with('!')) << "native reached " << native;
      EXPECT_NE(native.find(c.refused), std::string::npos) << native;
    }
  }
}

TEST(BothClients, ReadAnSqliteStringAsTheDriverDoes) {
  TempDir dir;
  for (const char* name : {"a", "b"}) {
    db::Connection connection(host::sqlite_connection_string((dir / name).string() + ".db", true));
    connection.execute("CREATE TABLE which (name TEXT)");
    connection.execute("INSERT INTO which VALUES (?)", std::vector<std::string>{name});
  }
  const std::string a = (dir / "a.db").string(), b = (dir / "b.db").string();
  const std::string d = "Driver=SQLite3;NoCreat=1;";
  const std::vector<ReadingCase> cases = {
      {d + "Database=" + a + ";Database=" + b + ";", "a", ""},
      {d + "DATABASE=" + b + ";database=" + a + ";", "b", ""},
      {d + "Database =" + b + ";Database=" + a + ";", "a", "Database "},
      {d + "Database\t=" + b + ";Database=" + a + ";", "a", "Database\t"},
      {d + " Database=" + b + ";Database=" + a + ";", "a", " Database"},
      {d + "Database={" + a + "};", "!", "Database"},
      {d + "Database=" + a + ";Timeout =1;", "a", "Timeout "},
      {"Driver=SQLite3;Driver={PostgreSQL Unicode};Driver=SQLite3;NoCreat=1;Database=" + b, "b",
       ""},
      {" Driver=SQLite3;NoCreat=1;Database=" + a + ";", "a", ""},
  };
  check_both_clients(cases, "SELECT name FROM which");
}

TEST(BothClients, ReadAPostgresqlStringAsTheDriverDoes) {
  auto server = postgres_server();
  if (!server) GTEST_SKIP() << kNoServer;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*server, m, std::regex("Port=(\\d+);.*Pwd=([^;]*);")));
  const std::string port = m[1], pwd = m[2];
  // Names of this process's own: the suite runs the test once more as its .odbc twin, at the same
  // time, on the same server.
  const std::string tag = std::to_string(getpid());
  const std::string A = "qv_reading_a_" + tag, B = "qv_reading_b_" + tag,
                    U = "qv_reading_user_" + tag;
  db::Connection admin(*server);
  for (const std::string& sql :
       {"DROP DATABASE IF EXISTS " + A, "DROP DATABASE IF EXISTS " + B, "CREATE DATABASE " + A,
        "CREATE DATABASE " + B, "DROP ROLE IF EXISTS " + U,
        "CREATE ROLE " + U + " LOGIN PASSWORD 'u-pass'"})
    admin.execute(sql);
  const std::string d = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port + ";";
  const std::string p = "Uid=postgres;Pwd=" + pwd + ";";
  const std::string a = "Database=" + A + ";", b = "Database=" + B + ";";
  const std::vector<ReadingCase> cases = {
      {d + p + a + b, B + "/postgres", ""},
      {d + p + a + "database=" + B + ";", B + "/postgres", ""},
      {d + a + p + "Username=" + U + ";Password=u-pass;", A + "/" + U, ""},
      {d + a + "Username=" + U + ";Password=u-pass;" + p, A + "/postgres", ""},
      {"Driver={PostgreSQL Unicode};Servername=127.0.0.1;Server=nohost.invalid;Port=" + port + ";" +
           p + a,
       "!", ""},
      {"Driver={PostgreSQL Unicode};Server=nohost.invalid;Servername=127.0.0.1;Port=" + port + ";" +
           p + a,
       A + "/postgres", ""},
      {d + p + a + "Database\t=" + B + ";", A + "/postgres", "Database\t"},
      {d + p + a + " Database=" + B + ";", A + "/postgres", " Database"},
      {d + "Uid=postgres;Pwd\t=" + pwd + ";" + a, "!", "Pwd\t"},
      {d + "Uid=postgres;Pwd={" + pwd + "};" + a, A + "/postgres", ""},
      {d + p + "Database={" + A + "};", "!", ""},
      {d + p + "Database= " + A + ";", "!", ""},
      {d + p + a + "Database=;", "postgres/postgres", ""},
      {"Driver=SQLite3;" + d + p + a, A + "/postgres", ""},
      {"\t" + d + p + a, A + "/postgres", ""},
      {d + p + a + "ConnSettings={SET application_name TO 'a;b'};", A + "/postgres",
       "ConnSettings"},
  };
  check_both_clients(cases, "SELECT current_database() || '/' || current_user", pwd);
  // A failure names the database the driver tried to open: the last one written.
  for (const char* client : {"ODBC", "Native"}) {
    const std::string failed = reached(d + p + a + "Database=qv_reading_none;", client, "SELECT 1");
    EXPECT_NE(failed.find("打开数据库“qv_reading_none”的连接失败"), std::string::npos)
        << client << ": " << failed;
  }
}

TEST_P(DatabaseTest, BothClientsCountTouchedRowsAlike) {
  for (const char* k : {"a", "b", "b"}) account_->execute("INSERT INTO t (k) VALUES (?)", {k});
  struct Case {
    const char* sql;
    std::vector<std::string> params;
    int64_t count;
  };
  // Both clients run each statement in turn on the same table, so it must count the same the
  // second time. The UPDATE does: it matches both b rows again although v is already x.
  const std::vector<Case> cases = {
      {"UPDATE t SET v = ? WHERE k = ?", {"x", "b"}, 2},
      {"DELETE FROM t WHERE k = ?", {"none"}, 0},
      {"CREATE TABLE u (k TEXT)", {}, 0},
      {"SELECT k FROM t", {}, -1},  // meaningless after a SELECT, as the ODBC drivers say
  };
  for (const Case& c : cases) {
    std::vector<int64_t> counts;
    for (const char* client : {"ODBC", "Native"}) {
      db::Connection connection(through(account_->connection_string(), client));
      counts.push_back(connection.execute(c.sql, c.params));
      // Removes the table so that the second client can create it too.
      if (std::string(c.sql).starts_with("CREATE")) connection.execute("DROP TABLE u");
    }
    // A negative count marks a statement whose count isn't compared; it only has to run without an
    // error through both clients.
    if (c.count < 0) continue;
    EXPECT_EQ(counts, (std::vector<int64_t>{c.count, c.count})) << c.sql;
  }
}

TEST_P(DatabaseTest, FailuresNameTheEngineAndTheStatementsWrongPart) {
  for (const char* client : {"ODBC", "Native"}) {
    db::Connection connection(through(account_->connection_string(), client));
    const auto e = database_failure([&] { connection.query("SELECT nope FROM t"); });
    ASSERT_TRUE(e) << client;
    EXPECT_EQ(e->code(), QV_E_DATABASE);
    EXPECT_EQ(e->sqlstate(), GetParam() == Backend::SQLite ? "HY000" : "42703") << client;
    EXPECT_EQ(e->engine(), backend_name(GetParam())) << client;
    EXPECT_NE(e->description().find("nope"), std::string::npos) << client << e->description();
  }
}

TEST_P(DatabaseTest, ParameterMarkersMustMatchTheValues) {
  db::Connection connection = account_->connect();
  std::vector<std::string> one = {"a"};
  // Two markers and one value: the call must throw before a row is written, not fill the gap with
  // NULL or an empty text.
  EXPECT_THROW(connection.execute("INSERT INTO t (k, v) VALUES (?, ?)", one), Error);
  EXPECT_TRUE(account_->column("SELECT k FROM t").empty());
}

TEST_P(DatabaseTest, AQueryWhileAnotherRowSetIsOpenSeesEveryRow) {
  for (int i = 0; i < 50; ++i)
    account_->execute("INSERT INTO t (k) VALUES (?)", {std::to_string(i)});
  db::Connection connection = account_->connect();
  size_t outer = 0, inner = 0;
  // The outer row set stays open while the same connection runs another query and an update for
  // each of its rows. Each key matches one row, so 50 outer rows give 50 inner ones.
  for (auto rows = connection.query("SELECT k FROM t"); !rows.at_end(); rows.move_next()) {
    ++outer;
    std::vector<std::string> p = {*rows.value(0)};
    for (auto same = connection.query("SELECT k FROM t WHERE k = ?", p); !same.at_end();
         same.move_next())
      ++inner;
    // Reads the outer row again after the inner query, which must not have disturbed it. The
    // update changes the table being read, yet no row may be skipped or come up twice.
    connection.execute("UPDATE t SET v = ? WHERE k = ?",
                       std::vector<std::string>{"seen", *rows.value(0)});
  }
  EXPECT_EQ(outer, 50u);
  EXPECT_EQ(inner, 50u);
  EXPECT_EQ(account_->column("SELECT k FROM t WHERE v = 'seen'").size(), 50u);
}

TEST_P(DatabaseTest, APreparedStatementRunsAgainWithEachCallsValues) {
  for (const char* k : {"a", "b", "b", "c"}) account_->execute("INSERT INTO t (k) VALUES (?)", {k});
  db::Connection connection = account_->connect();
  const std::string update = "UPDATE t SET v = ? WHERE k = ? OR k = ?";
  // values, rows touched; the same text each time, a NUL or a wrong count refused in between
  const struct {
    std::vector<std::string> values;
    int64_t touched;
  } runs[] = {
      {{"1", "a", "a"}, 1}, {{"2", "b", "x"}, 2}, {{"3", "none", "none"}, 0},
      {{"4", "a", "c"}, 2}, {{"5", "b", "b"}, 2},
  };
  for (const auto& run : runs) {
    EXPECT_EQ(connection.execute_prepared(update, run.values), run.touched) << run.values[1];
    EXPECT_THROW(connection.execute_prepared(update, std::vector<std::string>{"1", "a"}), Error);
    EXPECT_THROW(connection.execute_prepared(
                     update, std::vector<std::string>{std::string("a\0b", 3), "a", "a"}),
                 Error);
  }
  EXPECT_EQ(account_->column("SELECT v FROM t ORDER BY k, v"),
            (std::vector<std::string>{"4", "5", "5", "4"}));

  // A failing statement is not kept: the next run of it fails again, and others still run.
  EXPECT_THROW(
      connection.execute_prepared("UPDATE missing SET v = ?", std::vector<std::string>{"x"}),
      Error);
  EXPECT_THROW(
      connection.execute_prepared("UPDATE missing SET v = ?", std::vector<std::string>{"x"}),
      Error);
  // While a row set's rows are still coming.
  size_t read = 0;
  for (auto rows = connection.query("SELECT k FROM t ORDER BY k"); !rows.at_end();
       rows.move_next()) {
    EXPECT_EQ(connection.execute_prepared(update, std::vector<std::string>{"6", "a", "c"}), 2);
    ++read;
  }
  EXPECT_EQ(read, 4u);
  // In a transaction that rolls back.
  {
    db::Transaction transaction(connection);
    EXPECT_EQ(connection.execute_prepared(update, std::vector<std::string>{"7", "b", "b"}), 2);
  }
  EXPECT_EQ(account_->column("SELECT v FROM t ORDER BY k, v"),
            (std::vector<std::string>{"6", "5", "5", "6"}));
}

TEST_P(DatabaseTest, NativeConnectionsAreReusedOnlyWhileAScopeAsksForIt) {
  // A temporary table lives as long as the connection that made it: seeing it again means being
  // handed the same connection.
  const auto sees_temporary = [](const std::string& connection_string) {
    // Opened outside the try, so a failure to connect fails the test instead of counting as a
    // table not seen.
    db::Connection connection(connection_string);
    try {
      connection.query("SELECT x FROM scratch");
      return true;
    } catch (const Error&) {
      return false;
    }
  };
  const auto make_temporary = [](const std::string& connection_string) {
    db::Connection connection(connection_string);
    connection.execute("CREATE TEMPORARY TABLE scratch (x TEXT)");
    // Closed explicitly, so the native case shows that a connection survives close while a scope
    // is open.
    connection.close();
  };
  struct Case {
    const char* client;
    bool reused;
  };
  for (const Case& c : {Case{"Native", true}, Case{"ODBC", false}}) {
    SCOPED_TRACE(c.client);
    const std::string connection_string = through(account_->connection_string(), c.client);
    {
      const db::ReuseConnections reuse;
      make_temporary(connection_string);
      EXPECT_EQ(sees_temporary(connection_string), c.reused);
      {
        const db::ReuseConnections inner;
        EXPECT_EQ(sees_temporary(connection_string), c.reused) << "an inner scope shares it";
      }
      // Runs after the inner scope has ended, so it also shows that only the outermost scope
      // closes the kept connections. The table is empty: at_end is true on the same connection,
      // and any other would throw.
      if (c.reused) {
        EXPECT_TRUE(db::open_row_set("SELECT x FROM scratch", connection_string).at_end());
      }
    }
    EXPECT_FALSE(sees_temporary(connection_string)) << "closed with its scope";
    // Made without IF NOT EXISTS, so this would itself fail on a connection that still had the
    // table.
    make_temporary(connection_string);
    EXPECT_FALSE(sees_temporary(connection_string)) << "not kept without a scope";
  }
}

// A connection string to the same database whose lock waits end at once.
std::string impatient(const std::string& connection_string, Backend backend) {
  if (backend == Backend::SQLite)
    return std::regex_replace(connection_string, std::regex("Timeout=\\d+;"), "Timeout=1;");
  // The last ConnSettings is in force, on either client.
  return connection_string + (connection_string.ends_with(';') ? "" : ";") +
         "ConnSettings={SET lock_timeout TO 1};";
}

TEST_P(DatabaseTest, ATableWriteLockKeepsOtherWritersOutAndLetsReadersOn) {
  account_->execute("INSERT INTO t (k) VALUES ('a')");
  db::Connection holder(account_->connection_string());
  db::Connection other(impatient(account_->connection_string(), GetParam()));
  {
    db::Transaction transaction(holder);
    holder.lock_table_for_writing("t");
    const auto e = database_failure([&] { other.execute("INSERT INTO t (k) VALUES ('b')"); });
    ASSERT_TRUE(e);
    if (GetParam() == Backend::SQLite)
      EXPECT_EQ(e->native_code().value_or(0) & 0xFF, SQLITE_BUSY) << e->description();
    else
      EXPECT_EQ(e->sqlstate(), "55P03") << e->description();
    EXPECT_EQ(other.query("SELECT k FROM t").value(0), "a") << "a reader goes on";
  }
  other.execute("INSERT INTO t (k) VALUES ('b')");
  EXPECT_EQ(account_->column("SELECT k FROM t ORDER BY k"), (std::vector<std::string>{"a", "b"}))
      << "the lock ends with the transaction";
}

TEST_P(DatabaseTest, ATableLockTakesOnlyAPlainTableName) {
  db::Connection connection(account_->connection_string());
  db::Transaction transaction(connection);
  for (const char* table : {"t; DROP TABLE t", "t WHERE 1 = 1 --", "", "1t", "t\"x"}) {
    try {
      connection.lock_table_for_writing(table);
      ADD_FAILURE() << table << ": taken";
    } catch (const db::DatabaseError& e) {
      ADD_FAILURE() << table << ": reached the database: " << e.description();
    } catch (const Error& e) {
      EXPECT_NE(e.description().find("表名"), std::string::npos) << e.description();
    }
  }
  transaction.commit();
  EXPECT_TRUE(account_->column("SELECT k FROM t").empty()) << "t is still there";
}

TEST_P(DatabaseTest, WriteAheadLogIsAskedOfTheEnginesThatHaveAChoice) {
  db::Connection connection(account_->connection_string());
  connection.use_write_ahead_log();
  if (GetParam() == Backend::SQLite) {
    EXPECT_EQ(connection.query("PRAGMA journal_mode").value(0), "wal");
  } else {
    EXPECT_EQ(connection.query("SELECT current_setting('wal_level') <> ''").value(0), "1");
  }
}

// Rows read on ReadAhead's thread: (k, n, v) of a numbered copy of t for each n from 1 to copies.
std::string NumberedCopies(int copies) {
  return "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
         std::to_string(copies) +
         ") SELECT t.k, c.n, t.v FROM c, t WHERE t.k <> 'big' OR c.n = 1 " + "ORDER BY c.n, t.k";
}

using Row = std::vector<std::optional<std::string>>;

// Every row of a query read by RowSet alone, and the description of the failure that ended the
// reading, if one did.
std::pair<std::vector<Row>, std::string> ReadInTurn(db::Connection& connection,
                                                    const std::string& sql) {
  std::vector<Row> read;
  try {
    for (auto rows = connection.query(sql); !rows.at_end(); rows.move_next())
      read.push_back({rows.value(2), rows.value(0)});
  } catch (const Error& e) {
    return {read, e.description()};
  }
  return {read, ""};
}

// The same through ReadAhead, columns v and k in that order.
std::pair<std::vector<Row>, std::string> ReadAheadOf(db::Connection& connection,
                                                     const std::string& sql) {
  std::vector<Row> read;
  try {
    db::RowSet rows = connection.query(sql);
    db::ReadAhead ahead(rows, {2, 0});
    for (bool first = true; const db::RowBatch* batch = ahead.next(); first = false) {
      // Long enough for the reader to fill every other slot while the first batch is read.
      if (first) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (size_t r = 0; r < batch->rows(); ++r) {
        Row row;
        for (size_t c = 0; c < 2; ++c) {
          const std::optional<std::string_view> value = batch->value(r, c);
          row.push_back(value ? std::optional<std::string>(*value) : std::nullopt);
        }
        read.push_back(row);
      }
    }
  } catch (const Error& e) {
    return {read, e.description()};
  }
  return {read, ""};
}

TEST_P(DatabaseTest, ReadAheadHandsOverTheRowsARowSetReads) {
  // More rows than the batches in use at once hold, so that reading waits for the caller; a value
  // longer than a whole batch's bytes; NULL and empty values between others.
  const std::vector<std::optional<std::string>> values = {
      std::string(300, 'a'), std::nullopt, "", "短", std::string(10000, 'd') + "尾", "x",
  };
  InsertNumbered(values);
  account_->execute("INSERT INTO t (k, v) VALUES ('big', ?)", {std::string(3 << 20, 'b') + "汉"});
  db::Connection connection = account_->connect();
  const std::string sql = NumberedCopies(900);
  const auto [expected, no_failure] = ReadInTurn(connection, sql);
  ASSERT_EQ(no_failure, "");
  ASSERT_EQ(expected.size(), 900 * values.size() + 1);
  const auto [read, failure] = ReadAheadOf(connection, sql);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(read == expected) << read.size() << " rows read ahead, " << expected.size()
                                << " in turn";
}

TEST_P(DatabaseTest, ReadAheadReportsAFailureAfterTheRowsReadBeforeIt) {
  account_->execute("INSERT INTO t (k, v) VALUES ('a', 'v')");
  // Fails from row 3,000 on, as the engine computes it: bigint's smallest value has no abs().
  // No ORDER BY, for which the engine would compute every row before the first.
  const std::string sql =
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5000) "
      "SELECT 'k', n, CASE WHEN n < 3000 THEN 'v' "
      "ELSE CAST(abs(2999 - n - 9223372036854775807) AS TEXT) END FROM c";
  db::Connection connection = account_->connect();
  const auto [expected, expected_failure] = ReadInTurn(connection, sql);
  ASSERT_NE(expected_failure, "");
  if (GetParam() == Backend::SQLite) {
    ASSERT_EQ(expected.size(), 2999u) << "fails as it steps";
  }
  const auto [read, failure] = ReadAheadOf(connection, sql);
  EXPECT_EQ(failure, expected_failure);
  EXPECT_EQ(read.size(), expected.size());
  // The connection serves the next statement.
  EXPECT_EQ(connection.query("SELECT v FROM t").value(0), "v");
}

TEST_P(DatabaseTest, ReadAheadLeftEarlyStopsReadingAndLeavesTheConnectionUsable) {
  account_->execute("INSERT INTO t (k, v) VALUES ('a', 'v')");
  db::Connection connection = account_->connect();
  for (const size_t batches_taken : {0, 1, 2}) {
    db::RowSet rows = connection.query(NumberedCopies(100000));
    {
      db::ReadAhead ahead(rows, {0, 1, 2});
      for (size_t b = 0; b < batches_taken; ++b) ASSERT_NE(ahead.next(), nullptr);
    }
    rows.close();
    EXPECT_EQ(connection.query("SELECT v FROM t").value(0), "v") << batches_taken;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

// A case table's run on every engine: each (engine, case) is a test of its own.
template <typename Case>
class ContractCase : public ::testing::TestWithParam<std::tuple<Backend, Case>>,
                     protected EngineContract {
 protected:
  void SetUp() override {
    SKIP_UNLESS_SWITCHED_ON(backend());
    Open(backend());
  }
  Backend backend() const { return std::get<0>(this->GetParam()); }
  const Case& test_case() const { return std::get<1>(this->GetParam()); }
};

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<std::tuple<Backend, Case>>& info) {
  return std::string(backend_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// Text compares with regard to case on every engine, as the export's filter needs: a party
// asked for by its abbreviation is that party, not another written otherwise.
struct MatchCase {
  const char* name;
  const char* asked;
  bool found;  // whether 'abc' is found
};

using TextMatch = ContractCase<MatchCase>;

TEST_P(TextMatch, StoredAbcIsFoundOnlyAsWritten) {
  account_->execute("INSERT INTO t (k, v) VALUES ('1', 'abc')");
  for (const char* client : {"ODBC", "Native"}) {
    db::Connection connection(through(account_->connection_string(), client));
    std::vector<std::string> p = {test_case().asked};
    EXPECT_EQ(!connection.query("SELECT k FROM t WHERE v = ?", p).at_end(), test_case().found)
        << client;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, TextMatch,
                         ::testing::Combine(::testing::ValuesIn(backends()),
                                            ::testing::Values(MatchCase{"Same", "abc", true},
                                                              MatchCase{"Upper", "ABC", false},
                                                              MatchCase{"Mixed", "aBc", false},
                                                              MatchCase{"Padded", "abc ", false})),
                         case_name<MatchCase>);

// The rows an UPDATE matched, on both clients, whether or not it changed them.
struct MatchedCase {
  const char* name;
  const char* sql;
  std::vector<std::string> params;
  int64_t matched;
};

using MatchedRows = ContractCase<MatchedCase>;

TEST_P(MatchedRows, CountsWhatTheWhereFoundOnBothClients) {
  account_->execute("INSERT INTO t (k, v) VALUES ('a', 'x'), ('b', 'y'), ('b', 'y')");
  for (const char* client : {"ODBC", "Native"}) {
    db::Connection connection(through(account_->connection_string(), client));
    EXPECT_EQ(connection.execute_matching(test_case().sql, test_case().params), test_case().matched)
        << client;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, MatchedRows,
    ::testing::Combine(
        ::testing::ValuesIn(backends()),
        ::testing::Values(
            MatchedCase{
                "SetsTheValueThereAlready", "UPDATE t SET v = ? WHERE k = ?", {"x", "a"}, 1},
            MatchedCase{"SetsEachRowToItself", "UPDATE t SET v = v WHERE k = ?", {"b"}, 2},
            MatchedCase{"ChangesOne", "UPDATE t SET v = ? WHERE k = ?", {"z", "a"}, 1},
            MatchedCase{"MatchesNone", "UPDATE t SET v = ? WHERE k = ?", {"x", "none"}, 0},
            MatchedCase{
                "PayStateShape", "UPDATE t SET v = ? WHERE k = ? OR v = ?", {"y", "b", "b"}, 2})),
    case_name<MatchedCase>);

// Every column type the host's tables use, and those whose text the drivers hand over otherwise
// than the server writes it, read through both clients: each reads as the ODBC driver reads it.
struct TypeCase {
  const char* name;
  const char* type;     // the column's declared type
  const char* literal;  // the value stored, as SQL
  const char* read;     // what both clients read
};

using ColumnTypes = ContractCase<TypeCase>;

TEST_P(ColumnTypes, BothClientsReadTheValueAsTheDriverDoes) {
  const TypeCase& c = test_case();
  account_->execute(std::string("CREATE TABLE typed (c ") + c.type + ")");
  account_->execute(std::string("INSERT INTO typed VALUES (") + c.literal + ")");
  account_->execute("INSERT INTO typed VALUES (NULL)");
  for (const char* client : {"ODBC", "Native"}) {
    db::Connection connection(through(account_->connection_string(), client));
    auto rows = connection.query("SELECT c FROM typed");
    ASSERT_FALSE(rows.at_end()) << client;
    EXPECT_EQ(rows.value(0), c.read) << client;
    rows.move_next();
    ASSERT_FALSE(rows.at_end()) << client;
    EXPECT_EQ(rows.value(0), std::nullopt) << client << ": NULL";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SQLite, ColumnTypes,
    ::testing::Combine(
        ::testing::Values(Backend::SQLite),
        ::testing::Values(TypeCase{"Text", "TEXT", "'甲乙'", "甲乙"},
                          TypeCase{"Integer", "INTEGER", "-9007199254740993", "-9007199254740993"},
                          TypeCase{"Real", "REAL", "0.5", "0.5"},
                          TypeCase{"Numeric", "NUMERIC(18,2)", "1250.5", "1250.5"},
                          TypeCase{"Date", "DATE", "'2026-06-30'", "2026-06-30"},
                          TypeCase{"Blob", "BLOB", "X'41'", "X'41'"},
                          TypeCase{"BlobOfEveryNibble", "BLOB", "X'00FF1A'", "X'00FF1A'"},
                          TypeCase{"EmptyBlob", "BLOB", "X''", "X''"},
                          TypeCase{"BlobInAText", "TEXT", "CAST('ab' AS BLOB)", "X'6162'"},
                          TypeCase{"GuidAsText", "TEXT", "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'",
                                   "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"})),
    case_name<TypeCase>);

INSTANTIATE_TEST_SUITE_P(
    PostgreSQL, ColumnTypes,
    ::testing::Combine(
        ::testing::Values(Backend::PostgreSQL),
        ::testing::Values(TypeCase{"Text", "TEXT", "'甲乙'", "甲乙"},
                          TypeCase{"Varchar", "VARCHAR(10)", "'x'", "x"},
                          TypeCase{"Char", "CHAR(3)", "'x'", "x  "},
                          TypeCase{"Integer", "INTEGER", "-214748364", "-214748364"},
                          TypeCase{"Smallint", "SMALLINT", "3", "3"},
                          TypeCase{"Bigint", "BIGINT", "9007199254740993", "9007199254740993"},
                          TypeCase{"Numeric", "NUMERIC(18,2)", "1250.5", "1250.50"},
                          TypeCase{"Real", "REAL", "0.1", "0.1"},
                          TypeCase{"Double", "DOUBLE PRECISION", "0.1", "0.1"},
                          TypeCase{"Date", "DATE", "'2026-06-30'", "2026-06-30"},
                          TypeCase{"Timestamp", "TIMESTAMP", "'2026-01-02 03:04:05.123456'",
                                   "2026-01-02 03:04:05.123456"},
                          TypeCase{"Time", "TIME", "'12:00'", "12:00:00"},
                          TypeCase{"BooleanTrue", "BOOLEAN", "true", "1"},
                          TypeCase{"BooleanFalse", "BOOLEAN", "false", "0"},
                          TypeCase{"Bytea", "BYTEA", "'\\x41'", "41"},
                          TypeCase{"ByteaOfEveryNibble", "BYTEA", "'\\x00ff1a'", "00ff1a"},
                          TypeCase{"EmptyBytea", "BYTEA", "''", ""},
                          TypeCase{"Uuid", "UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'",
                                   "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"},
                          TypeCase{"UuidAsText", "TEXT", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'",
                                   "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"})),
    case_name<TypeCase>);

// A failure is worded alike by both clients: the same action and SQLSTATE, the same engine.
struct FailureCase {
  const char* name;
  const char* sql;
  std::vector<std::string> params;
  const char* sqlite;    // the description's beginning on SQLite
  const char* postgres;  // and on PostgreSQL
};

using FailureWording = ContractCase<FailureCase>;

TEST_P(FailureWording, BothClientsNameTheSameActionAndState) {
  const FailureCase& c = test_case();
  const std::string expected = backend() == Backend::SQLite ? c.sqlite : c.postgres;
  std::vector<db::DatabaseError> failures;
  for (const char* client : {"ODBC", "Native"}) {
    SCOPED_TRACE(client);
    db::Connection connection(through(account_->connection_string(), client));
    const auto e = database_failure([&] {
      if (std::string_view(c.sql).starts_with("SELECT"))
        connection.query(c.sql, c.params);
      else
        connection.execute(c.sql, c.params);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description().substr(0, expected.size()), expected) << e->description();
    EXPECT_EQ(e->engine(), backend_name(backend()));
    failures.push_back(*e);
  }
  EXPECT_EQ(failures[0].sqlstate(), failures[1].sqlstate());
}

INSTANTIATE_TEST_SUITE_P(
    Engines, FailureWording,
    ::testing::Combine(::testing::ValuesIn(backends()),
                       ::testing::Values(
                           FailureCase{
                               "PayStateUpdateOfAMissingTable",
                               "UPDATE Ap_CloseBill_gone SET PayState = ? WHERE UniqueID = ? OR "
                               "UniqueIDALL = ?",
                               {"已付款", "B1", "B1"},
                               "执行语句失败 [SQLSTATE HY000]",
                               "执行语句失败 [SQLSTATE 42P01]"},
                           FailureCase{"InsertIntoAMissingColumn",
                                       "INSERT INTO t (nope) VALUES (?)",
                                       {"x"},
                                       "执行语句失败 [SQLSTATE HY000]",
                                       "执行语句失败 [SQLSTATE 42703]"},
                           FailureCase{"DeleteWithBadSyntax",
                                       "DELETE FROM t WHERE",
                                       {},
                                       "执行语句失败 [SQLSTATE HY000]",
                                       "执行语句失败 [SQLSTATE 42601]"},
                           FailureCase{"SelectFromAMissingTable",
                                       "SELECT * FROM gone",
                                       {},
                                       "准备语句失败 [SQLSTATE HY000]",
                                       "执行语句失败 [SQLSTATE 42P01]"},
                           FailureCase{"SelectAfterAComment",
                                       "SELECT /* c */ nope FROM t",
                                       {},
                                       "准备语句失败 [SQLSTATE HY000]",
                                       "执行语句失败 [SQLSTATE 42703]"})),
    case_name<FailureCase>);

TEST(DatabaseConnect, RefusedLoginHidesThePassword) {
  auto server = postgres_server();
  if (!server) GTEST_SKIP() << kNoServer;
  const std::string password = "Wr0ng-密码-x";
  std::string connection = *server;
  connection.replace(connection.find("Pwd="),
                     connection.find(';', connection.find("Pwd=")) - connection.find("Pwd="),
                     "Pwd={" + password + "}");
  try {
    db::Connection c(connection);
    FAIL() << "connected with a wrong password";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_DATABASE);
    EXPECT_EQ(e.description().find(password), std::string::npos) << e.description();
    EXPECT_EQ(e.description().find("Pwd"), std::string::npos) << e.description();
  }
}

TEST(DatabaseConnect, MissingSqliteFileIsAnError) {
  TempDir dir;
  EXPECT_THROW(db::Connection(host::sqlite_connection_string((dir / "none.db").string(), false)),
               Error);
}

TEST(SqliteNativeClient, KeysOfTheDriverAreHonouredOrRefused) {
  TempDir dir;
  const std::string base = "Driver=SQLite3;QuorvaneClient=Native;Database=" +
                           db::connection_string_value((dir / "keys.db").string()) + ";";
  struct Case {
    std::string keys;
    const char* refused;  // what the error names, or nullptr when the connection opens
  };
  // Braces make a semicolon part of the value: {WAL; DROP TABLE t} is refused under JournalMode,
  // while the same text unbraced splits, leaving a piece without "=" that is refused as malformed.
  // Several keys are accepted at their off or empty value and refused otherwise, as NoTXN=0 and
  // NoTXN=1 show.
  const std::vector<Case> cases = {
      {"Timeout=5000;StepAPI=1;JournalMode=WAL;", nullptr},
      {"Timeout=0;StepAPI=0;SyncPragma=NORMAL;FKSupport=1;BigInt=1;NoWCHAR=1;", nullptr},
      {"JournalMode=;SyncPragma=;TraceFile=;LongNames=0;NoTXN=0;", nullptr},
      {"Timeout=soon;", "Timeout"},
      {"Timeout=-1;", "Timeout"},
      {"JournalMode={WAL; DROP TABLE t};", "JournalMode"},
      {"JournalMode=WAL; DROP TABLE t;", "格式错误"},
      {"Timeout={5000;", "格式错误"},
      {"SyncPragma={FULL; x};", "SyncPragma"},
      {"StepAPI=maybe;", "StepAPI"},
      {"TraceFile=/tmp/trace;", "TraceFile"},
      {"LoadExt=/tmp/ext.so;", "LoadExt"},
      {"NoTXN=1;", "NoTXN"},
      {"LongNames=1;", "LongNames"},
      {"NoSuchKey=1;", "NoSuchKey"},
      {"Pwd=see;", "Pwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    try {
      db::Connection connection(base + c.keys);
      EXPECT_EQ(c.refused, nullptr) << "opened";
    } catch (const Error& e) {
      // Has to be an ASSERT: the search below would read through a null pointer.
      ASSERT_NE(c.refused, nullptr) << e.description();
      EXPECT_EQ(e.code(), QV_E_DATABASE);
      EXPECT_NE(e.description().find(c.refused), std::string::npos) << e.description();
      // "see" is the password of the last case. The check runs for every case, so no error text
      // here may contain these letters, even within a word.
      EXPECT_EQ(e.description().find("see"), std::string::npos) << e.description();
    }
  }
}

TEST(SqliteNativeClient, ABracedPathIsRefusedSinceTheDriverKeepsTheBraces) {
  // The SQLite ODBC driver would open the file "{...", braces and all, cut at the first ';'.
  TempDir dir;
  const fs::path file = dir / "a;b}c.db";
  try {
    db::Connection("Driver=SQLite3;QuorvaneClient=Native;Database=" +
                   db::connection_string_value(file.string()) + ";");
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("Database"), std::string::npos) << e.description();
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(SqliteNativeClient, NoCreatLeavesAMissingFileMissing) {
  TempDir dir;
  const fs::path file = dir / "none.db";
  try {
    db::Connection("Driver=SQLite3;QuorvaneClient=Native;NoCreat=1;Database=" + file.string());
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find(file.string()), std::string::npos) << e.description();
  }
  // The error alone isn't enough: a refused open must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(file));
}

TEST(PostgresNativeClient, KeysOfTheDriverAreTranslatedOrRefused) {
  auto server = postgres_server();
  if (!server) GTEST_SKIP() << kNoServer;
  const std::string base = *server + "QuorvaneClient=Native;";
  struct Case {
    std::string keys;
    const char* refused;  // what the error names, or nullptr when the connection opens
  };
  const std::vector<Case> cases = {
      {"sslmode=disable;CommLog=0;Debug=0;", nullptr},
      {"sslmode=prefer;ConnSettings={SET application_name TO 'ab'};", nullptr},
      {"ConnSettings={SET application_name TO 'a;b'};", "ConnSettings"},
      {"sslmode=sometimes;", "sslmode"},
      {"CommLog=1;", "CommLog"},
      {"BoolsAsChar=0;", "BoolsAsChar"},
      {"Port=x1;", "Port"},
      {"ConnSettings=SET no_such_setting TO 1;", "no_such_setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    try {
      // Behind: the last of repeated keys is in force.
      db::Connection connection(base + c.keys);
      EXPECT_EQ(c.refused, nullptr) << "opened";
      auto rows = connection.query("SELECT current_setting('client_encoding')");
      EXPECT_EQ(rows.value(0), "UTF8");
    } catch (const Error& e) {
      ASSERT_NE(c.refused, nullptr) << e.description();
      EXPECT_EQ(e.code(), QV_E_DATABASE);
      EXPECT_NE(e.description().find(c.refused), std::string::npos) << e.description();
    }
  }
}

TEST(PostgresNativeClient, NoticesStayOutOfTheCallersStandardError) {
  auto server = postgres_server();
  if (!server) GTEST_SKIP() << kNoServer;
  db::Connection connection(*server);
  ::testing::internal::CaptureStderr();
  connection.execute("DO $$ BEGIN RAISE NOTICE 'a notice for nobody'; END $$");
  connection.execute("DROP TABLE IF EXISTS qv_no_such_table");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(PostgresMarkers, QuestionMarksOutsideQuotesAndCommentsAreNumbered) {
  // A number gets a space where it would run into its neighbour: k=?AND becomes k=$1 AND. In the
  // last case $? opens no dollar quote, so its mark is numbered; unspaced, $$1$$ would read as a
  // quoted 1. The $$ after it does open a quote, which runs to the end and shields the last mark.
  // Block comments nest, as in PostgreSQL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = $1 AND c = $2"},
      {"SELECT '?', 'it''s ?', ?", "SELECT '?', 'it''s ?', $1"},
      {"SELECT E'\\' ?', ?", "SELECT E'\\' ?', $1"},
      {"SELECT \"odd?\" FROM t WHERE x = ?", "SELECT \"odd?\" FROM t WHERE x = $1"},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2"},
      {"SELECT /* a /* b? */ c? */ ?", "SELECT /* a /* b? */ c? */ $1"},
      {"SELECT $$?$$, $x$ ? $x$, ?", "SELECT $$?$$, $x$ ? $x$, $1"},
      {"SELECT a$b FROM t WHERE a = ?", "SELECT a$b FROM t WHERE a = $1"},
      {"SELECT 'open ?", "SELECT 'open ?"},
      {"SELECT a FROM t WHERE k=?AND v=?", "SELECT a FROM t WHERE k=$1 AND v=$2"},
      {"SELECT $?$$, ?", "SELECT $ $1 $$, ?"},
  };
  for (const auto& [sql, numbered] : cases) EXPECT_EQ(db::number_markers(sql).sql, numbered) << sql;
  EXPECT_EQ(db::number_markers("? ? '?' ?").markers, 3u);
}

TEST(DatabaseClient, TheClientKeyTakesOnlyOdbcOrNative) {
  TempDir dir;
  const std::string base = "Driver=SQLite3;Database=" + (dir / "c.db").string() + ";";
  for (const char* client : {"odbc", "NATIVE"})
    EXPECT_NO_THROW(db::Connection(base + "QuorvaneClient=" + client));
  // An unknown client is refused rather than replaced by a default.
  EXPECT_THROW(db::Connection(base + "QuorvaneClient=fast"), Error);
}

TEST(ConnectionStringValue, QuotesWhatWouldEndTheValue) {
  // A semicolon, a closing brace or a leading space calls for braces, and a closing brace inside
  // them is doubled. The empty value stays empty and gets no braces.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"}, {"a;b", "{a;b}"}, {"x}y", "{x}}y}"}, {" pad", "{ pad}"}, {"", ""}};
  for (const auto& [value, quoted] : cases) EXPECT_EQ(db::connection_string_value(value), quoted);
}

}  // namespace
}  // namespace quorvane::test
