// LoginXML as a caller may send it: loading, the seven values with their defaults and conversions,
// and the login with a component that accepts everything.
//
// Properties: a text that does not load changes nothing; a failed conversion fails with a
// conversion error and leaves the row that failed and those after it as they were, with no login
// attempted; otherwise the login succeeds, the values are in their stored forms, and a LoginXML
// written back from them gives the same values again.
#include "account.hpp"
#include "fuzz_support.hpp"

#include "login/mod_pub.hpp"

#include <quorvane/error.hpp>

#include <array>
#include <regex>

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

struct Field {
  const char* element;
  std::string* variable;
};

// In the order the login reads them.
const std::array<Field, 7> kFields = {{
    {"AccountCode", &modPub::sAccountCode},
    {"Year", &modPub::sYear},
    {"UserID", &modPub::sUserID},
    {"Password", &modPub::sPassword},
    {"LoginDate", &modPub::sLoginDate},
    {"Server", &modPub::sServer},
    {"pSubId", &modPub::sSubId},
}};
constexpr size_t kYearRow = 1;
constexpr size_t kDateRow = 4;

struct State {
  std::array<std::string, 7> values;
  const login::HostLogin* login;
  bool trade_enabled;

  static State Now() {
    State state{{}, modPub::oLogin.get(), modPub::bTradeEnabled};
    for (size_t i = 0; i < kFields.size(); ++i) state.values[i] = *kFields[i].variable;
    return state;
  }
};

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // As references: a reader turns a literal carriage return into a line feed, and the
      // component's reader drops text that is only white space.
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LoginXmlOf(const State& state) {
  std::string xml = "<Info><LoginInfo>";
  for (size_t i = 0; i < kFields.size(); ++i) {
    xml += std::string("<") + kFields[i].element + ">" + Escaped(state.values[i]) + "</" +
           kFields[i].element + ">";
  }
  return xml + "</LoginInfo></Info>";
}

bool Blank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

// Which row's conversion an error came from.
size_t FailedRow(const Error& e) {
  if (e.code() == QV_E_OVERFLOW) return kYearRow;
  if (e.code() != QV_E_TYPE_MISMATCH)
    Fail("a login failed with another error than a conversion", e.what());
  const std::string& d = e.description();
  if (d.ends_with("不是有效的数字")) return kYearRow;
  if (d.ends_with("不是有效的日期")) return kDateRow;
  Fail("a type mismatch names neither the year nor the date", e.what());
}

void CheckFailedConversion(const Error& e, const State& before) {
  const State after = State::Now();
  Check(after.login == before.login, "a failed conversion replaced the login object");
  Check(after.trade_enabled == before.trade_enabled, "a failed conversion changed bTradeEnabled");
  for (size_t i = FailedRow(e); i < kFields.size(); ++i)
    Check(after.values[i] == before.values[i], "a failed conversion changed a later value",
          kFields[i].element);
}

void CheckStoredForms(const State& state) {
  static const std::regex kWholeNumber("0|-?[1-9][0-9]{0,4}");
  static const std::regex kShortDate(
      "[1-9][0-9]{2,3}-[1-9][0-9]?-[1-9][0-9]?( [0-9]{1,2}:[0-9]{2}:[0-9]{2})?");
  Check(std::regex_match(state.values[kYearRow], kWholeNumber), "Year is not in plain decimal",
        state.values[kYearRow]);
  Check(std::regex_match(state.values[kDateRow], kShortDate), "LoginDate is not a short date",
        state.values[kDateRow]);
  for (size_t i = 0; i < kFields.size(); ++i) {
    const bool may_be_empty = std::string_view(kFields[i].element) == "Password";
    Check(!Blank(state.values[i]) || (may_be_empty && state.values[i].empty()),
          "a value is blank instead of its default", kFields[i].element);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Account::Instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string login_xml(AsText(data, size));
  const State before = State::Now();
  std::string result;
  try {
    result = modPub::LoginFromXml(login_xml);
  } catch (const Error& e) {
    CheckFailedConversion(e, before);
    return 0;
  }

  const State after = State::Now();
  if (result == modPub::kBadArguments) {
    Check(after.values == before.values && after.login == before.login &&
              after.trade_enabled == before.trade_enabled,
          "a LoginXML that does not load changed the login state");
    return 0;
  }
  Check(result.empty(), "an accepted login answered a text", result);
  Check(after.login && after.login != before.login, "a login kept the previous login object");
  Check(after.trade_enabled, "the account's trade modules were not found enabled");
  CheckStoredForms(after);

  const std::string written_back = LoginXmlOf(after);
  Check(modPub::LoginFromXml(written_back).empty(), "the written-back LoginXML did not log in",
        written_back);
  Check(State::Now().values == after.values, "the written-back LoginXML gave other values",
        written_back);
  return 0;
}
