// The host directory of the stand-in host: its server name, accounts with their accounting years
// and databases, users with hashed passwords, and which user may use which account.
#pragma once

#include "db/database.hpp"
#include "directory/password_hash.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::host {

// How hard a password hash is to compute: libsodium's limits for crypto_pwhash_str.
enum class HashCost {
  Interactive,  // the default for real users
  Moderate,
  Minimum  // for tests only
};

// The cost's name as the directory stores it and quorvane-host takes it: "interactive",
// "moderate", "min"; nullopt for any other text.
std::optional<HashCost> hash_cost_named(const std::string& name);
std::string name_of(HashCost cost);
// The Argon2id limits of a cost.
password::Limits limits_of(HashCost cost);

// What a password check found, for the caller that finishes a login.
struct PasswordCheck {
  bool matches = false;
  // The limits written in the hash text the password was checked against: the user's stored
  // hash, or for an unknown user the dummy hash; nullopt when the stored text is no hash.
  std::optional<password::Limits> checked;
  // The user's stored hash text; empty for an unknown user.
  std::string stored_hash;
  // The password matches and the stored hash is not one of the directory's cost.
  bool needs_rehash = false;
};

struct AccountYear {
  std::string account_code;
  std::string year;
  std::string connection_string;
};

// The accounting year a login date falls in, as the login checks it: the date read by the
// machine's date rules, as the component writes it; else the digits before the first '-' or '/',
// as a date written year-month-day has them; empty when the text has neither.
std::string login_date_year(std::string_view date);

class HostDirectory {
 public:
  // The connection string of the directory named by $QUORVANE_HOST: an ODBC connection string
  // (it holds '='), or the path of an SQLite file; without the variable,
  // $XDG_DATA_HOME/quorvane/host.db (or ~/.local/share/quorvane/host.db).
  // create allows an SQLite file to be made, in folders only its owner may enter; without it
  // an SQLite file must exist and be private (require_private_database_file).
  static std::string connection_string_from_environment(bool create);
  // The SQLite file the directory is in when $QUORVANE_HOST is not a connection string.
  static std::string sqlite_path_from_environment();

  explicit HostDirectory(const std::string& connection_string);

  // Creates the directory's tables when they are missing and sets the server name.
  void initialise(const std::string& server_name);
  // Makes an empty directory in one transaction: its tables (with replace, those of a directory
  // already there dropped first), the server name and the password cost.
  void create(const std::string& server_name, HashCost cost, bool replace);
  // True when the directory's tables are there: a database that holds none is no directory yet.
  bool initialised();

  std::string server_name();
  void set_server_name(const std::string& name);

  void add_account(const std::string& code, const std::string& name);
  void add_account_year(const AccountYear& year);
  bool account_exists(const std::string& code);
  std::optional<std::string> account_year_connection(const std::string& code,
                                                     const std::string& year);
  // Every account year with its database, ordered by account code and year.
  std::vector<AccountYear> account_years();
  // The account's years in order, empty for an account without one.
  std::vector<std::string> years_of(const std::string& code);
  // Every account's code and name, ordered by code.
  std::vector<std::pair<std::string, std::string>> accounts();
  // Adds the account when it is missing (named name) and stores the year, in one transaction;
  // before_commit runs once both are written and before they are committed, so that a failure
  // in it (the account database's own commit) leaves the directory as it was.
  void add_account_with_year(const std::string& name, const AccountYear& year,
                             const std::function<void()>& before_commit = {});
  // Removes the account with its years and grants, in one transaction; the account databases
  // stay. Returns the years removed; throws Error for an account that does not exist.
  std::vector<AccountYear> remove_account(const std::string& code);

  // The cost set for the directory's password hashes (the password_cost setting); nullopt in a
  // directory made before there was one.
  std::optional<HashCost> password_cost();
  void set_password_cost(HashCost cost);
  // The limits new hashes get and an unknown user's check costs: those of password_cost(), else
  // those of the costliest stored hash (so that no user's hash becomes cheaper when it is made
  // anew at their next login), else those of HashCost::Interactive.
  password::Limits password_limits();

  // Stores a new user, or a new password for an existing one, hashed at password_limits(). The
  // password is hashed here and never stored. Throws Error for a password that no login could
  // carry (password_flaw).
  void add_user(const std::string& user_id, const std::string& name, const std::string& password);
  // The same at a cost of the caller's choosing, for a fixture that needs a user hashed at
  // another cost than the directory's: until that user's next login re-hashes the password, the
  // time a check takes tells that user's name from unknown ones.
  void add_user(const std::string& user_id, const std::string& name, const std::string& password,
                HashCost cost);
  // True when the user exists and the password is theirs. An unknown user costs the same hash
  // as a known one, so that a refusal's timing does not tell which user names exist.
  bool verify_password(const std::string& user_id, const std::string& password);
  // The same check, with what it found: an unknown user's password is checked against a dummy
  // hash with password_limits().
  PasswordCheck check_password(const std::string& user_id, const std::string& password);
  // Replaces stored_hash, the user's hash that password matched, by a hash of password at
  // password_limits(), in one transaction; false, with nothing changed, when stored_hash is no
  // longer the user's (their password was set anew in between). Throws Error when the directory
  // refuses the write, which leaves the stored hash as it was.
  bool rehash_password(const std::string& user_id, const std::string& password,
                       const std::string& stored_hash);
  bool user_exists(const std::string& user_id);
  // Every user's ID and name with the codes of the accounts granted, ordered by ID.
  struct UserEntry {
    std::string user_id;
    std::string name;
    std::vector<std::string> accounts;
  };
  std::vector<UserEntry> users();
  // A new password for an existing user, hashed at password_limits(); the name stays. Throws
  // Error for a user that does not exist or a password no login could carry.
  void set_password(const std::string& user_id, const std::string& password);
  // Removes the user and their grants in one transaction; throws Error for an unknown user.
  void remove_user(const std::string& user_id);
  // Lets an existing user log in to an existing account. Throws Error when either is missing.
  void grant(const std::string& user_id, const std::string& account_code);
  bool has_right(const std::string& user_id, const std::string& account_code);
  // Takes the user's right on the account away; throws Error when the user has none there.
  void revoke(const std::string& user_id, const std::string& account_code);

 private:
  void store_user(const std::string& user_id, const std::string& name, const std::string& password,
                  const password::Limits& limits);
  void write_password_cost(HashCost cost);
  void write_account_year(const AccountYear& year);

  db::Connection connection_;
};

// Builds the SQLite connection string the stand-in uses for a database file: a finite lock wait,
// results streamed. With create, a missing file is made here, readable and writable by its owner
// alone whatever the umask; SQLite gives its -wal, -shm and -journal files the database file's
// mode. The driver never makes a file itself (NoCreat=1): a driver that reads the path otherwise
// than the platform does (a Windows path handed to the Linux driver under Wine) fails, rather than
// putting the database into a file of its own that others may read. The string leaves the journal
// mode alone: the stand-in sets it once, when it creates a database (use_write_ahead_log).
std::string sqlite_connection_string(const std::string& path, bool create);

// Puts a new SQLite database into write-ahead-log mode, which lasts in its file, so that readers
// and one writer do not wait for each other. Does nothing on other databases.
void use_write_ahead_log(db::Connection& database);

// Makes each missing folder of path, enterable by its owner alone (0700) whatever the umask.
// Folders that exist are left as they are.
void create_private_folders(const std::string& path);

// Throws Error (QV_E_UNSAFE_FILE) when the SQLite file at path, or its -wal, -shm or -journal
// file, can be read or written by its group or by others: the host directory holds every user's
// password hash and the account databases' connection strings with their passwords.
void require_private_database_file(const std::string& path);

// A hash text that no password matches, made once per process for each algorithm and limits:
// those of like_hash (a stored crypto_pwhash_str hash), else the interactive limits. Verifying
// any password against it costs what verifying against like_hash costs.
const std::string& dummy_password_hash(const std::string& like_hash);

// An Argon2id hash of these limits that no password matches, made once per process.
const std::string& dummy_password_hash(const password::Limits& limits);

// The limits written in a hash text of crypto_pwhash_str's form; nullopt for any other text.
std::optional<password::Limits> limits_in(const std::string& hash);

// Why no login could use password: a character that XML 1.0 does not allow (every control
// character below U+0020 but tab, line feed and carriage return, U+FFFE, U+FFFF), a tab (it
// separates the login values handed to the product facades), a carriage return or line feed (an
// XML reader turns line ends into line feeds, and a password is read as one line), or bytes that
// are no UTF-8. The password is not repeated.
enum class PasswordFlaw { None, ControlCharacter, Tab, LineEnd, NotUtf8, NonCharacter };
struct PasswordFlawFound {
  PasswordFlaw flaw = PasswordFlaw::None;
  char32_t character = 0;  // the character at fault, for ControlCharacter and NonCharacter
};
PasswordFlawFound password_flaw(std::string_view password);

// Creates the tables of an account database (customer, vendor, Accinformation, Ap_CloseBill),
// with voucher codes and the payment system's identifiers of bills unique, and sets an SQLite
// database's journal mode. The bills are indexed by both identifiers (index_bills).
void create_account_tables(db::Connection& account);
// Adds the indexes of the bills' two identifiers (UniqueID, UniqueIDALL) where they are missing,
// as the host's own tables have them: without them every pay-state update reads every bill.
// Changes nothing in a database that has them already.
void index_bills(db::Connection& account);
// Sets the start dates of the purchase, sales and stock modules.
void set_trade_start_dates(db::Connection& account, const std::string& date);
// Fills the tables with a few believable demo rows.
void add_demo_rows(db::Connection& account);

}  // namespace quorvane::host
