#include "host_login.hpp"

#include <array>

namespace quorvane::login {

HostLogin::HostLogin()
    : object_(CreateObject(RegistrySetting(kLoginProgIdSetting, kDefaultLoginProgId))) {}

bool HostLogin::Authenticate(std::string& sub_id, std::string& account_code, std::string& year,
                             std::string& user_id, std::string& password, std::string& login_date,
                             std::string& server) {
  std::array<std::string*, 7> values = {&sub_id,   &account_code, &year,  &user_id,
                                        &password, &login_date,   &server};
  std::array<Variant, 7> args;
  for (size_t i = 0; i < values.size(); ++i) args[i] = Variant(*values[i]);
  // The host's own callers pass seven text variables by reference, and test the answer as their
  // language does: a login component that answers nothing has refused.
  std::array<Pass, 7> passing;
  passing.fill(Pass::text_by_ref);
  bool accepted = object_.invoke("Authenticate", args, passing).to_bool_or_false();
  for (size_t i = 0; i < values.size(); ++i)
    if (args[i].type() == QV_VT_TEXT) *values[i] = std::string(args[i].text_view());
  return accepted;
}

std::string HostLogin::ErrorText() {
  return object_.invoke("ErrorText").to_text();
}

std::string HostLogin::DbConnectionString() {
  return object_.invoke("DbConnectionString").to_text();
}

}  // namespace quorvane::login
