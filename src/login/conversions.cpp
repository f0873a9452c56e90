#include "conversions.hpp"

#include "regional_date.hpp"

#include <quorvane/error.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace quorvane::login {
namespace {

constexpr const char* kSource = "Quorvane.Login";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

[[noreturn]] void type_mismatch(std::string_view text, const char* what) {
  throw Error(QV_E_TYPE_MISMATCH, kSource,
              "类型不匹配：“" + std::string(text) + "”不是有效的" + what);
}

// Reads 1 to max_digits decimal digits at s[pos].
std::optional<int> read_number(std::string_view s, size_t& pos, size_t max_digits) {
  size_t start = pos;
  while (pos < s.size() && is_digit(s[pos]) && pos - start < max_digits) ++pos;
  // A digit left over after max_digits means the run is too long, so the read fails instead of
  // splitting it: with a limit of 4, "20245" gives no value.
  if (pos == start || (pos < s.size() && is_digit(s[pos]))) return std::nullopt;
  int value = 0;
  std::from_chars(s.data() + start, s.data() + pos, value);
  return value;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<CalendarDate> ReadYearMonthDay(std::string_view text) {
  std::string_view s = trim_blanks(text);
  size_t pos = 0;
  auto year = read_number(s, pos, 4);
  if (!year || pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return std::nullopt;
  char separator = s[pos++];
  auto month = read_number(s, pos, 2);
  if (!month || pos >= s.size() || s[pos] != separator) return std::nullopt;
  ++pos;
  auto day = read_number(s, pos, 2);
  if (!day) return std::nullopt;
  CalendarDate d{*year, *month, *day};
  if (d.year < 100 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > days_in_month(d.year, d.month))
    return std::nullopt;
  if (pos == s.size()) return d;

  if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) ++pos;
  auto hour = read_number(s, pos, 2);
  if (!hour || pos >= s.size() || s[pos] != ':') return std::nullopt;
  ++pos;
  auto minute = read_number(s, pos, 2);
  if (!minute) return std::nullopt;
  std::optional<int> second = 0;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    second = read_number(s, pos, 2);
    if (!second) return std::nullopt;
  }
  if (pos != s.size() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  d.hour = *hour;
  d.minute = *minute;
  d.second = *second;
  return d;
}

std::string WriteYearMonthDay(const CalendarDate& date) {
  std::string out =
      std::to_string(date.year) + "-" + std::to_string(date.month) + "-" + std::to_string(date.day);
  if (date.hour || date.minute || date.second) {
    char time[16];
    std::snprintf(time, sizeof time, " %d:%02d:%02d", date.hour, date.minute, date.second);
    out += time;
  }
  return out;
}

std::string ToWholeNumber(std::string_view text) {
  std::string_view s = trim_blanks(text);
  size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  size_t int_start = pos;
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  std::string_view whole = s.substr(int_start, pos - int_start);
  std::string_view fraction;
  if (pos < s.size() && s[pos] == '.') {
    size_t frac_start = ++pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    fraction = s.substr(frac_start, pos - frac_start);
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, while ".", a lone sign and
  // blank text do not.
  if (pos != s.size() || (whole.empty() && fraction.empty())) type_mismatch(text, "数字");

  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // Leading zeros are gone by now, so the length bounds the value: at most six digits reach the
  // loop below, which cannot overflow.
  if (whole.size() > 6)
    throw Error(QV_E_OVERFLOW, kSource, "溢出：“" + std::string(text) + "”超出整数范围");
  int64_t magnitude = 0;
  for (char c : whole) magnitude = magnitude * 10 + (c - '0');

  // Half to even, decided on the decimal digits so that no binary rounding creeps in.
  if (!fraction.empty() && fraction[0] >= '5') {
    bool above_half =
        fraction[0] > '5' || fraction.find_first_not_of('0', 1) != std::string_view::npos;
    if (above_half || magnitude % 2 == 1) ++magnitude;
  }
  int64_t value = negative ? -magnitude : magnitude;
  // Checked after rounding and with the sign applied: "32767.5" is a tie on an odd number, becomes
  // 32768 and overflows, while "-32768.5" ties on an even one and stays -32768.
  if (value < -32768 || value > 32767)
    throw Error(QV_E_OVERFLOW, kSource, "溢出：“" + std::string(text) + "”超出整数范围");
  return std::to_string(value);
}

std::string ToShortDate(std::string_view text) {
  auto date = ReadYearMonthDay(text);
  if (!date) type_mismatch(text, "日期");
  return WriteYearMonthDay(*date);
}

bool IsDate(std::string_view text) {
  return ReadYearMonthDay(text).has_value();
}

std::string ToRegionalShortDate(std::string_view text) {
  auto date = ReadRegionalDate(text);
  if (!date) type_mismatch(text, "日期");
  return WriteRegionalDate(*date);
}

bool IsRegionalDate(std::string_view text) {
  return ReadRegionalDate(text).has_value();
}

}  // namespace quorvane::login
