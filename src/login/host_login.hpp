// The host's login component, reached through the component runtime and called by name.
#pragma once

#include <quorvane/client.hpp>

#include <string>

namespace quorvane::login {

// The registry setting that names the login component's programmatic identifier, and the
// identifier used when the setting is absent.
inline constexpr const char* kLoginProgIdSetting = "login.progid";
inline constexpr const char* kDefaultLoginProgId = "Quorvane.HostLogin";

class HostLogin {
 public:
  // Creates a new login object of the deployment's login component.
  HostLogin();

  // Logs in with the seven values; the component may write new values back into them.
  bool Authenticate(std::string& sub_id, std::string& account_code, std::string& year,
                    std::string& user_id, std::string& password, std::string& login_date,
                    std::string& server);
  // After a false Authenticate: the reason.
  std::string ErrorText();
  // After a true Authenticate: the connection string of the account's database.
  std::string DbConnectionString();

 private:
  Object object_;
};

}  // namespace quorvane::login
