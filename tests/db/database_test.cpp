// The ODBC client on real SQLite and PostgreSQL databases.
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"

#include <quorvane/error.hpp>

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

class DatabaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    account_ = std::make_unique<AccountDatabase>(GetParam());
    account_->execute("CREATE TABLE t (k TEXT, v TEXT)");
  }
  std::unique_ptr<AccountDatabase> account_;
};

TEST_P(DatabaseTest, BoundTextMatchesExactlyAndComesBackUnchanged) {
  const std::vector<std::string> values = {"北京华信科技有限公司", "O'Brien; DROP TABLE t; --", "",
                                           "emoji 😀", std::string(10000, 'x') + "尾"};
  for (size_t i = 0; i < values.size(); ++i)
    account_->execute("INSERT INTO t (k, v) VALUES (?, ?)", {std::to_string(i), values[i]});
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
  EXPECT_FALSE(nulls.value(0).has_value());
}

TEST_P(DatabaseTest, ValuesOfEveryLengthComeBackWholeRowAfterRow) {
  // Lengths around the bound buffer's size (256 bytes), with multi-byte characters across it.
  const std::vector<std::optional<std::string>> values = {
      std::string(255, 'a'),        std::string(256, 'b'),          "短", std::nullopt,
      std::string(254, 'c') + "汉", std::string(10000, 'd') + "尾", "",   std::string(300, 'e'),
  };
  for (size_t i = 0; i < values.size(); ++i) {
    std::vector<std::string> p = {std::to_string(i)};
    if (values[i]) p.push_back(*values[i]);
    account_->execute(
        values[i] ? "INSERT INTO t (k, v) VALUES (?, ?)" : "INSERT INTO t (k, v) VALUES (?, NULL)",
        p);
  }
  db::Connection connection = account_->connect();
  std::vector<std::optional<std::string>> read;
  for (auto rows = connection.query("SELECT v, k FROM t ORDER BY k"); !rows.at_end();
       rows.move_next())
    read.push_back(rows.value(0));
  EXPECT_EQ(read, values);
}

TEST_P(DatabaseTest, ExecuteCountsTouchedRows) {
  for (const char* k : {"a", "b", "b", "b"}) account_->execute("INSERT INTO t (k) VALUES (?)", {k});
  db::Connection connection = account_->connect();
  const std::vector<std::pair<std::string, int64_t>> cases = {{"none", 0}, {"a", 1}, {"b", 3}};
  for (const auto& [key, expected] : cases) {
    std::vector<std::string> p = {"x", key};
    EXPECT_EQ(connection.execute("UPDATE t SET v = ? WHERE k = ?", p), expected) << key;
  }
}

TEST_P(DatabaseTest, QuotedAliasesSurviveCaseFolding) {
  db::Connection connection = account_->connect();
  auto rows = connection.query("SELECT 1 AS \"Code\", 2 AS Name");
  EXPECT_EQ(rows.column_name(rows.column("Code")), "Code");
  EXPECT_EQ(rows.value("name"), "2");
  EXPECT_THROW(rows.value("Missing"), Error);
}

TEST_P(DatabaseTest, EmptyResultIsAtEndAtOnce) {
  db::Connection connection = account_->connect();
  auto rows = connection.query("SELECT k FROM t");
  EXPECT_TRUE(rows.at_end());
  EXPECT_THROW(rows.value(0), Error);
}

TEST_P(DatabaseTest, FailureCarriesSqlStateAndNoPassword) {
  db::Connection connection = account_->connect();
  try {
    connection.query("SELECT * FROM no_such_table");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_DATABASE);
    EXPECT_EQ(e.source(), "Quorvane.Database");
    EXPECT_NE(e.description().find("SQLSTATE"), std::string::npos) << e.description();
  }
}

TEST_P(DatabaseTest, RowSetOwnsItsConnection) {
  account_->execute("INSERT INTO t (k) VALUES ('a'), ('b')");
  auto rows = db::open_row_set("SELECT k FROM t ORDER BY k", account_->connection_string());
  EXPECT_EQ(rows.value(0), "a");
  rows.move_next();
  EXPECT_EQ(rows.value(0), "b");
  rows.move_next();
  EXPECT_TRUE(rows.at_end());
  EXPECT_THROW(rows.move_next(), Error);
}

TEST_P(DatabaseTest, TransactionKeepsOnlyWhatItCommitsAndEndsInAutocommit) {
  db::Connection connection(account_->connection_string());
  {
    db::Transaction dropped(connection);
    connection.execute("INSERT INTO t (k) VALUES ('rolled back')");
  }
  {
    db::Transaction kept(connection);
    connection.execute("INSERT INTO t (k) VALUES ('committed')");
    kept.commit();
  }
  connection.execute("INSERT INTO t (k) VALUES ('on its own')");
  EXPECT_EQ(account_->column("SELECT k FROM t ORDER BY k"),
            (std::vector<std::string>{"committed", "on its own"}))
      << "read on another connection while this one stays open";
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return backend_name(info.param); });

TEST(DatabaseConnect, RefusedLoginHidesThePassword) {
  auto server = postgres_server();
  ASSERT_TRUE(server) << "QUORVANE_TEST_PG names no PostgreSQL server: run scripts/test";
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

TEST(ConnectionStringValue, QuotesWhatWouldEndTheValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"}, {"a;b", "{a;b}"}, {"x}y", "{x}}y}"}, {" pad", "{ pad}"}, {"", ""}};
  for (const auto& [value, quoted] : cases) EXPECT_EQ(db::connection_string_value(value), quoted);
}

}  // namespace
}  // namespace quorvane::test
