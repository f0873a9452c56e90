#include "mod_pub.hpp"

#include "conversions.hpp"
#include "db/database.hpp"

#include <array>

namespace quorvane::modPub {

std::unique_ptr<login::HostLogin> oLogin;
std::string sAccountCode;
std::string sYear;
std::string sUserID;
std::string sPassword;
std::string sLoginDate;
std::string sServer;
std::string sSubId;
bool bTradeEnabled = false;

namespace {

enum class Conversion { None, WholeNumber, Date };

struct LoginField {
  const char* path;
  std::string* variable;
  std::string LoginValues::*value;
  const char* default_text;
  Conversion conversion;
};

const std::array<LoginField, 7> kLoginFields = {{
    {"/Info/LoginInfo/AccountCode", &sAccountCode, &LoginValues::account_code, "9999",
     Conversion::None},
    {"/Info/LoginInfo/Year", &sYear, &LoginValues::year, "0", Conversion::WholeNumber},
    {"/Info/LoginInfo/UserID", &sUserID, &LoginValues::user_id, "other", Conversion::None},
    {"/Info/LoginInfo/Password", &sPassword, &LoginValues::password, "", Conversion::None},
    {"/Info/LoginInfo/LoginDate", &sLoginDate, &LoginValues::login_date, "1900-1-1",
     Conversion::Date},
    {"/Info/LoginInfo/Server", &sServer, &LoginValues::server, "UNKNOW", Conversion::None},
    {"/Info/LoginInfo/pSubId", &sSubId, &LoginValues::sub_id, "DP", Conversion::None},
}};

struct TradeOption {
  const char* system_code;
  const char* option_name;
};

const std::array<TradeOption, 3> kTradeOptions = {{
    {"PU", "dPUStartDate"},
    {"SA", "dSaleStartDate"},
    {"ST", "dSTStartDate"},
}};

bool UsableStartDate(const std::string& value) {
  return !value.empty() && login::IsRegionalDate(value);
}

// Said when the login component refuses without a reason: an empty text would read as success.
constexpr const char* kRefusedWithoutReason = "登录失败：登录组件未给出原因。";

std::string convert(const std::string& text, Conversion conversion) {
  switch (conversion) {
    case Conversion::WholeNumber:
      return login::ToWholeNumber(text);
    case Conversion::Date:
      return login::ToRegionalShortDate(text);
    case Conversion::None:
      break;
  }
  return text;
}

// Strips spaces only, not tabs. The result points into the caller's text, which must outlive it.
std::string_view trim_spaces(std::string_view s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool TradeModulesEnabled() {
  // The three reads share one connection where the database client can keep it.
  const db::ReuseConnections reuse;
  bool all_dates = true;
  for (const TradeOption& option : kTradeOptions) {
    std::string value = GetAccOption(option.system_code, option.option_name);
    all_dates = all_dates && UsableStartDate(value);
  }
  return all_dates;
}

std::string ReadField(const xml::Document& document, const LoginField& field) {
  return convert(GetNodeText(document.select_node(field.path), field.default_text),
                 field.conversion);
}

}  // namespace

std::string GetNodeText(const xml::Node& node, const std::string& default_text) {
  if (!node) return default_text;
  std::string text = node.text();
  return trim_spaces(text).empty() ? default_text : text;
}

std::string GetAccOption(const std::string& system_code, const std::string& option_name) {
  return ReadAccOption(RequireLogin().DbConnectionString(), system_code, option_name);
}

std::string ReadAccOption(const std::string& connection_string, const std::string& system_code,
                          const std::string& option_name) {
  static const std::string kQuery =
      "SELECT COALESCE(cValue, '') AS \"cValue\" FROM Accinformation"
      " WHERE cSysId = ? AND cName = ?";
  const std::array<std::string, 2> params = {system_code, option_name};
  db::RowSet rows = db::open_row_set(kQuery, connection_string, params);
  if (rows.at_end()) return {};
  const auto& value = rows.value("cValue");
  return value ? std::string(trim_spaces(*value)) : std::string();
}

std::optional<LoginValues> ReadLoginXml(const std::string& LoginXML) {
  xml::Document document;
  if (!document.load(LoginXML)) return std::nullopt;
  LoginValues values;
  for (const LoginField& field : kLoginFields) values.*field.value = ReadField(document, field);
  return values;
}

std::vector<TradeStartDate> ReadTradeStartDates(const std::string& connection_string) {
  const db::ReuseConnections reuse;
  std::vector<TradeStartDate> dates;
  for (const TradeOption& option : kTradeOptions) {
    std::string value = ReadAccOption(connection_string, option.system_code, option.option_name);
    bool usable = UsableStartDate(value);
    dates.push_back({option.system_code, option.option_name, std::move(value), usable});
  }
  return dates;
}

// The reference lasts only until oLogin is reset or replaced, which the next LoginFromXml may do.
login::HostLogin& RequireLogin() {
  if (!oLogin) throw Error(QV_E_NO_LOGIN, "Quorvane.Login", "没有已登录的登录对象");
  return *oLogin;
}

std::string LoginFromXml(const std::string& LoginXML) {
  xml::Document document;
  if (!document.load(LoginXML)) return kBadArguments;

  for (const LoginField& field : kLoginFields) *field.variable = ReadField(document, field);

  oLogin = std::make_unique<login::HostLogin>();
  if (!oLogin->Authenticate(sSubId, sAccountCode, sYear, sUserID, sPassword, sLoginDate, sServer)) {
    std::string reason = oLogin->ErrorText();
    oLogin.reset();
    return reason.empty() ? kRefusedWithoutReason : reason;
  }

  bTradeEnabled = false;
  bTradeEnabled = TradeModulesEnabled();
  return {};
}

}  // namespace quorvane::modPub
