// The two conversions a login applies to its values: a whole number and a date.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::login {

// Reads a decimal number, spaces around it allowed, rounds a fraction half to even and writes the
// result in plain decimal ("011" gives "11", "10.5" gives "10", "11.5" gives "12").
// Throws Error: QV_E_TYPE_MISMATCH for text that is not a number, QV_E_OVERFLOW outside
// -32768..32767.
std::string ToWholeNumber(std::string_view text);

struct CalendarDate {
  int year, month, day, hour = 0, minute = 0, second = 0;
};

// Reads year-month-day with '-' or '/' between the parts and an optional time of day
// (H:MM or H:MM:SS), spaces around it allowed; the year has 3 or 4 digits. Nothing when the text
// is no such date.
std::optional<CalendarDate> ReadYearMonthDay(std::string_view text);
// Year-month-day without leading zeros, then " H:MM:SS" when the time is not midnight.
std::string WriteYearMonthDay(const CalendarDate& date);

// ReadYearMonthDay, then WriteYearMonthDay ("1900-01-01" gives "1900-1-1"): the fixed form of the
// stand-in host's documents. Throws Error (QV_E_TYPE_MISMATCH) for text that is not a date.
std::string ToShortDate(std::string_view text);

// True when ToShortDate accepts the text.
bool IsDate(std::string_view text);

// The login date's conversion: reads the text by the machine's date rules and writes it as the
// machine writes a short date, with the time of day when it is not midnight (regional_date.hpp).
// Throws Error (QV_E_TYPE_MISMATCH) for text that is not a date by those rules.
std::string ToRegionalShortDate(std::string_view text);

// True when ToRegionalShortDate accepts the text.
bool IsRegionalDate(std::string_view text);

}  // namespace quorvane::login
