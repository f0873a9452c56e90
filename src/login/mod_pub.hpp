// Module-wide login state and the login operations every public method runs first.
//
// Thread-safety: none of its own. The state is shared by all Interface objects and overwritten by
// every call; the service lets one call into the component run at a time.
#pragma once

#include "host_login.hpp"

#include "xml/document.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::modPub {

// The login object of the latest call that got as far as creating one; none after a refusal.
extern std::unique_ptr<login::HostLogin> oLogin;
extern std::string sAccountCode;
extern std::string sYear;
extern std::string sUserID;
extern std::string sPassword;
extern std::string sLoginDate;
extern std::string sServer;
extern std::string sSubId;
// True when the account's purchase, sales and stock modules all have a start date.
extern bool bTradeEnabled;

// The answer for LoginXML that does not load.
inline constexpr const char* kBadArguments = "未能正确读入传入参数!";

// Loads LoginXML, fills the login variables, logs in with a new HostLogin and works out
// bTradeEnabled. Returns the empty text after a successful login, else the error text.
// Throws Error when a conversion, the login component or the database fails.
std::string LoginFromXml(const std::string& LoginXML);

// The node's text when the node is present and its text is not blank once spaces are removed,
// else default_text. The text is returned untrimmed.
std::string GetNodeText(const xml::Node& node, const std::string& default_text);

// The value of an option of the logged-in account's Accinformation table, spaces removed; the
// empty text when the option is absent or NULL.
std::string GetAccOption(const std::string& system_code, const std::string& option_name);

// The same read from the account database the connection string opens, without a login.
std::string ReadAccOption(const std::string& connection_string, const std::string& system_code,
                          const std::string& option_name);

// The seven login values as LoginFromXml reads them from LoginXML, defaults and conversions
// included, without logging in or changing the login state.
struct LoginValues {
  std::string account_code, year, user_id, password, login_date, server, sub_id;
};
// Nothing when LoginXML does not load. Throws Error when a conversion fails.
std::optional<LoginValues> ReadLoginXml(const std::string& LoginXML);

// A trade module's start date in Accinformation, as a login reads it to set bTradeEnabled.
struct TradeStartDate {
  const char* system_code;  // PU, SA, ST
  const char* option_name;  // dPUStartDate, dSaleStartDate, dSTStartDate
  std::string value;        // spaces removed; empty when absent or NULL
  bool usable;              // a date: bTradeEnabled needs all three
};
// The purchase, sales and stock start dates of the account database the connection string opens.
// Throws Error when the database fails.
std::vector<TradeStartDate> ReadTradeStartDates(const std::string& connection_string);

// The logged-in object, or Error (QV_E_NO_LOGIN) when there is none.
login::HostLogin& RequireLogin();

}  // namespace quorvane::modPub
