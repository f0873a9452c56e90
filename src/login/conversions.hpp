// The two conversions a login applies to its values: a whole number and a date.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::login {

// Reads a decimal number, spaces around it allowed, rounds a fraction half to even and writes the
// result in plain decimal ("011" gives "11", "10.5" gives "10", "11.5" gives "12").
// Throws Error: QV_E_TYPE_MISMATCH for text that is not a number, QV_E_OVERFLOW outside
// -32768..32767.
std::string ToWholeNumber(std::string_view text);

// Reads year-month-day with '-' or '/' between the parts and an optional time of day
// (H:MM or H:MM:SS), spaces around it allowed, and writes the short date form: year-month-day
// without leading zeros, then " H:MM:SS" when the time is not midnight ("1900-01-01" gives
// "1900-1-1"). Throws Error (QV_E_TYPE_MISMATCH) for text that is not a date.
std::string ToShortDate(std::string_view text);

// True when ToShortDate accepts the text.
bool IsDate(std::string_view text);

}  // namespace quorvane::login
