/*
 * Sets up one scratch database per process and points the component at it through environment
 * variables and registry settings. The constructor fills the database, then redirects the
 * registry, then registers and selects the login component. LogIn depends on that setup, which
 * reaching it through Instance guarantees.
 */
#include "account.hpp"

#include "fuzz_support.hpp"

#include "directory/host_directory.hpp"
#include "login/mod_pub.hpp"

#include <quorvane/component.h>
#include <quorvane/error.hpp>

#include <cstdlib>
#include <filesystem>

namespace quorvane::fuzz {
namespace {

namespace fs = std::filesystem;

// Where the build put the recording login component.
constexpr const char* kRecordingLogin =
    QUORVANE_FUZZ_LIBRARY_DIR "/libquorvane-test-recordinglogin.so";

std::string MakeFolder() {
  std::string pattern = (fs::temp_directory_path() / "quorvane-fuzz.XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) Fail("cannot make a scratch folder", pattern);
  return pattern;
}

void SetEnv(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) != 0) Fail("cannot set", name);
}

// Zero and positive statuses pass; only a negative one reads error and fails.
void CheckStatus(qv_status status, qv_error& error, std::string_view what) {
  if (status >= 0) return;
  const Error e = Error::take(error);
  Fail(what, e.what());
}

}  // namespace

Account& Account::Instance() {
  static Account account;
  return account;
}

// Members initialise in declaration order, and each one here needs the one before it.
Account::Account()
    : folder_(MakeFolder()),
      connection_string_(host::sqlite_connection_string(folder_ + "/account.db", true)),
      connection_(connection_string_) {
  host::create_account_tables(connection_);
  host::set_trade_start_dates(connection_, "2026-1-1");

  // Must precede the registry calls below, so that they write inside the scratch folder.
  SetEnv("QUORVANE_REGISTRY", folder_ + "/registry");
  qv_error error{};
  CheckStatus(qv_register_library(kRecordingLogin, &error), error, "cannot register the login");
  CheckStatus(
      qv_registry_set_setting(login::kLoginProgIdSetting, "Quorvane.Test.RecordingLogin", &error),
      error, "cannot select the login component");
  SetEnv("QUORVANE_TEST_ACCEPT", "1");
  SetEnv("QUORVANE_TEST_DB", connection_string_);
  SetEnv("QUORVANE_TEST_RECORD", "/dev/null");
}

Account::~Account() {
  // Closed first, so the database file is not in use when its folder goes.
  connection_.close();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void Account::LogIn() {
  const std::string result = modPub::LoginFromXml("<Info><LoginInfo/></Info>");
  Check(result.empty() && modPub::oLogin, "the fixed login did not succeed", result);
}

}  // namespace quorvane::fuzz
