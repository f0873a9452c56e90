// The host directory's one password cost: new hashes, an unknown user's dummy hash and the hashes
// the login component makes anew after a successful login all have it, so that the time a refused
// login takes does not tell which user names exist. Checked on what can be seen: the limits of the
// hash each check ran against, and the hash texts stored, never the time.
#include "directory/host_directory.hpp"
#include "support/test_support.hpp"

#include <quorvane/client.hpp>
#include <quorvane/error.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::host::password {

// Limits as a hash text writes them, for failure messages.
void PrintTo(const Limits& limits, std::ostream* out) {
  *out << (limits.algorithm == Algorithm::Argon2i ? "argon2i" : "argon2id")
       << " m=" << limits.mem / 1024 << ",t=" << limits.ops;
}

}  // namespace quorvane::host::password

namespace quorvane::test {
namespace {

using host::HashCost;

constexpr const char* kPassword = "口令-7";

// A host directory of the case's own, in $QUORVANE_HOST while it lives: server "s", account 001
// with year 2026, and users with kPassword stored at the costs given, each granted 001.
class CaseHost {
 public:
  CaseHost(std::optional<HashCost> setting,
           const std::vector<std::pair<std::string, HashCost>>& users) {
    host::HostDirectory directory = open();
    directory.initialise("s");
    if (setting) directory.set_password_cost(*setting);
    directory.add_account("001", "账套");
    directory.add_account_year({"001", "2026", "Driver=SQLite3;Database=unused.db;"});
    for (const auto& [user, cost] : users) {
      directory.add_user(user, user, kPassword, cost);
      directory.grant(user, "001");
    }
  }

  host::HostDirectory open() const {
    return host::HostDirectory(host::sqlite_connection_string(path_.string(), true));
  }

  // The user's stored hash text, read from the table itself.
  std::string stored_hash(const std::string& user) const {
    db::Connection connection(host::sqlite_connection_string(path_.string(), false));
    std::vector<std::string> params = {user};
    auto rows = connection.query("SELECT password_hash FROM users WHERE user_id = ?", params);
    return rows.at_end() ? std::string() : rows.value(0).value_or("");
  }

  void execute(const std::string& sql) const {
    db::Connection(host::sqlite_connection_string(path_.string(), false)).execute(sql);
  }

 private:
  TempDir dir_;
  fs::path path_ = dir_ / "host.db";
  ScopedEnv env_{"QUORVANE_HOST", path_.string()};
};

// Authenticate of the login component, created through the runtime as the component creates it.
bool log_in(const std::string& user, const std::string& password,
            const std::string& date = "2026-6-30") {
  Object login = CreateObject("Quorvane.HostLogin");
  std::vector<Variant> args = {Variant(""),       Variant("001"), Variant("2026"), Variant(user),
                               Variant(password), Variant(date),  Variant("s")};
  return login.invoke("Authenticate", args).to_bool();
}

host::password::Limits limits(HashCost cost) {
  return host::limits_of(cost);
}

TEST(PasswordCost, UnknownAndKnownUsersAreCheckedAtTheDirectorysCost) {
  struct Case {
    const char* what;
    std::optional<HashCost> setting;
    std::vector<std::pair<std::string, HashCost>> users;
    HashCost cost;  // the one every check and every stored hash has after the logins
  };
  const std::vector<Case> cases = {
      {"set to min, a user stored at interactive",
       HashCost::Minimum,
       {{"demo", HashCost::Interactive}},
       HashCost::Minimum},
      {"set to interactive, the first user stored at min",
       HashCost::Interactive,
       {{"aaa", HashCost::Minimum}, {"demo", HashCost::Interactive}},
       HashCost::Interactive},
      {"unset: the costliest stored hash's, not the first user's",
       std::nullopt,
       {{"aaa", HashCost::Minimum}, {"demo", HashCost::Interactive}},
       HashCost::Interactive},
      {"unset, every user at min",
       std::nullopt,
       {{"aaa", HashCost::Minimum}, {"demo", HashCost::Minimum}},
       HashCost::Minimum},
      {"unset, no users", std::nullopt, {}, HashCost::Interactive},
      {"set to min, no users", HashCost::Minimum, {}, HashCost::Minimum},
  };
  TestRegistry registry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaseHost host(c.setting, c.users);
    host::HostDirectory directory = host.open();
    EXPECT_EQ(directory.password_limits(), limits(c.cost));
    host::PasswordCheck unknown = directory.check_password("nobody", kPassword);
    EXPECT_FALSE(unknown.matches);
    EXPECT_EQ(unknown.checked, limits(c.cost)) << "the dummy hash of an unknown user";
    for (const auto& [user, stored_cost] : c.users) {
      SCOPED_TRACE(user);
      EXPECT_TRUE(log_in(user, kPassword));
      EXPECT_EQ(host::limits_in(host.stored_hash(user)), limits(c.cost));
      host::PasswordCheck known = directory.check_password(user, kPassword);
      EXPECT_TRUE(known.matches);
      EXPECT_FALSE(known.needs_rehash);
      EXPECT_EQ(known.checked, unknown.checked);
      EXPECT_FALSE(log_in(user, "wrong"));
    }
    EXPECT_FALSE(log_in("nobody", kPassword));
  }
}

TEST(PasswordCost, AHashOfAnotherCostIsMadeAnewOnlyBySuccessfulLogins) {
  TestRegistry registry;
  CaseHost host(HashCost::Minimum, {{"old", HashCost::Interactive}});
  host.open().add_user("no-right", "无权", kPassword, HashCost::Interactive);
  struct Login {
    const char* what;
    const char* user;
    const char* password;
    const char* date;
    bool accepted;
    bool rehashed;
  };
  const Login logins[] = {
      {"a wrong password", "old", "wrong", "2026-6-30", false, false},
      {"an empty password", "old", "", "2026-6-30", false, false},
      {"a user without right on the account", "no-right", kPassword, "2026-6-30", false, false},
      {"a login date outside the year", "old", kPassword, "2027-1-1", false, false},
      {"the right login", "old", kPassword, "2026-6-30", true, true},
      {"the right login again", "old", kPassword, "2026-6-30", true, false},
  };
  for (const Login& login : logins) {
    SCOPED_TRACE(login.what);
    const std::string before = host.stored_hash(login.user);
    EXPECT_EQ(log_in(login.user, login.password, login.date), login.accepted);
    const std::string after = host.stored_hash(login.user);
    EXPECT_EQ(after != before, login.rehashed);
    if (login.rehashed) {
      EXPECT_EQ(host::limits_in(after), limits(HashCost::Minimum)) << after;
    }
  }
  EXPECT_EQ(host::limits_in(host.stored_hash("no-right")), limits(HashCost::Interactive));
  EXPECT_TRUE(host.open().verify_password("old", kPassword));
}

TEST(PasswordCost, ALoginSucceedsAndKeepsTheOldHashWhenTheNewOneCannotBeWritten) {
  TestRegistry registry;
  CaseHost host(HashCost::Minimum, {{"old", HashCost::Interactive}});
  const std::string before = host.stored_hash("old");
  host.execute(
      "CREATE TRIGGER users_read_only BEFORE UPDATE ON users"
      " BEGIN SELECT RAISE(ABORT, 'users are read-only'); END");
  EXPECT_TRUE(log_in("old", kPassword));
  EXPECT_EQ(host.stored_hash("old"), before);

  host.execute("DROP TRIGGER users_read_only");
  EXPECT_TRUE(log_in("old", kPassword)) << "the next login tries again";
  EXPECT_EQ(host::limits_in(host.stored_hash("old")), limits(HashCost::Minimum));
}

TEST(PasswordCost, ARehashLeavesAPasswordSetSinceTheCheck) {
  CaseHost host(HashCost::Minimum, {{"old", HashCost::Interactive}});
  host::HostDirectory directory = host.open();
  host::PasswordCheck check = directory.check_password("old", kPassword);
  ASSERT_TRUE(check.needs_rehash);
  directory.add_user("old", "old", "新口令");
  const std::string changed = host.stored_hash("old");
  EXPECT_FALSE(directory.rehash_password("old", kPassword, check.stored_hash));
  EXPECT_EQ(host.stored_hash("old"), changed);
  EXPECT_TRUE(directory.verify_password("old", "新口令"));
}

TEST(PasswordCost, AnUnknownSettingIsACodedFailure) {
  CaseHost host(HashCost::Minimum, {});
  host.execute("UPDATE host_settings SET value = 'fast' WHERE name = 'password_cost'");
  try {
    host.open().password_limits();
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), QV_E_DATABASE);
    EXPECT_NE(e.description().find("fast"), std::string::npos) << e.description();
  }
}

TEST(PasswordCost, AddUserRefusesAPasswordNoLoginCouldCarry) {
  CaseHost host(HashCost::Minimum, {});
  host::HostDirectory directory = host.open();
  for (const std::string& password :
       {std::string("a\x01b"), std::string("a\tb"), std::string("a\rb"), std::string("a\xff"),
        std::string("a\xef\xbf\xbf"), std::string(1, '\0')}) {
    EXPECT_THROW(directory.add_user("flawed", "flawed", password), Error);
    EXPECT_FALSE(directory.user_exists("flawed"));
  }
}

}  // namespace
}  // namespace quorvane::test
