// The Linux machine's date rules: year-month-day, written without leading zeros, whatever the
// process's locale says, so that the texts the component hands the host do not depend on the
// environment a payment system happens to start it in.
#include "login/regional_date.hpp"

namespace quorvane::login {

std::optional<CalendarDate> ReadRegionalDate(std::string_view text) {
  return ReadYearMonthDay(text);
}

std::string WriteRegionalDate(const CalendarDate& date) {
  return WriteYearMonthDay(date);
}

}  // namespace quorvane::login
