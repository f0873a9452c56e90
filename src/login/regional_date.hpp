// Dates as the machine's regional settings read and write them: the login date and the start
// dates of the trade modules. One implementation per platform: on Windows the platform's own
// conversions for the user's locale (windows/regional_date.cpp); on Linux, where a process's locale
// says nothing a payment system and its host agree on, the year-month-day form of
// conversions.hpp (linux/regional_date.cpp).
//
// Thread-safety: both functions may be called from any thread.
#pragma once

#include "conversions.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::login {

// Reads text as a calendar date, optionally with a time of day, by the machine's date rules;
// nothing when it is no date, or a date outside the years 100 to 9999.
std::optional<CalendarDate> ReadRegionalDate(std::string_view text);

// The date as the machine's settings write a short date, followed by the time of day when that is
// not midnight.
std::string WriteRegionalDate(const CalendarDate& date);

}  // namespace quorvane::login
