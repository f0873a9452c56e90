// The Windows machine's date rules: the user's locale, through the platform's own conversions, as
// the host and the payment system on the same desktop read and write dates.
#include "login/regional_date.hpp"

#include <quorvane/error.hpp>
#include <quorvane/windows/text.hpp>

#include <windows.h>

#include <oleauto.h>

#include <new>
#include <string>

namespace quorvane::login {
namespace {

constexpr int kFirstYear = 100;
constexpr int kLastYear = 9999;
// GetDateFormatEx writes no date before the first year of the platform's file times.
constexpr int kFirstYearOfDateFormat = 1601;

[[noreturn]] void RaiseNotWritten(DWORD code) {
  throw Error(QV_E_FAIL, "Quorvane.Login",
              "无法按本机区域设置写出日期（Windows 错误 " + std::to_string(code) + "）");
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

SYSTEMTIME SystemTimeOf(const CalendarDate& date) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(date.year);
  time.wMonth = static_cast<WORD>(date.month);
  time.wDay = static_cast<WORD>(date.day);
  time.wHour = static_cast<WORD>(date.hour);
  time.wMinute = static_cast<WORD>(date.minute);
  time.wSecond = static_cast<WORD>(date.second);
  return time;
}

std::string ShortDate(const CalendarDate& date) {
  if (date.year >= kFirstYearOfDateFormat) {
    const SYSTEMTIME time = SystemTimeOf(date);
    wchar_t text[128];
    const int size = GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text,
                                     static_cast<int>(std::size(text)), nullptr);
    if (size > 0) return windows::narrow(text, static_cast<size_t>(size - 1));
  }
  // Earlier dates, which it refuses: the locale's short date as the variant conversion writes it.
  SYSTEMTIME midnight = SystemTimeOf({date.year, date.month, date.day});
  DATE value = 0;
  windows::Bstr text;
  if (!SystemTimeToVariantTime(&midnight, &value)) RaiseNotWritten(GetLastError());
  const HRESULT result = VarBstrFromDate(value, LOCALE_USER_DEFAULT, VAR_DATEVALUEONLY, text.out());
  if (FAILED(result)) RaiseNotWritten(static_cast<DWORD>(result));
  return windows::text_of(text.get());
}

std::string TimeOfDay(const CalendarDate& date) {
  // The format depends on the time alone; a day GetTimeFormatEx takes in every year.
  const SYSTEMTIME time = SystemTimeOf({2000, 1, 1, date.hour, date.minute, date.second});
  wchar_t text[128];
  const int size = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, text,
                                   static_cast<int>(std::size(text)));
  if (size <= 0) RaiseNotWritten(GetLastError());
  return windows::narrow(text, static_cast<size_t>(size - 1));
}

}  // namespace

std::optional<CalendarDate> ReadRegionalDate(std::string_view text) {
  // The platform reads a text up to its first NUL; what follows it must not pass unseen.
  text = trim_blanks(text);
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::wstring wide = windows::widen(text);
  DATE value = 0;
  const HRESULT result = VarDateFromStr(wide.data(), LOCALE_USER_DEFAULT, 0, &value);
  if (result == E_OUTOFMEMORY) throw std::bad_alloc();
  SYSTEMTIME time{};
  if (FAILED(result) || !VariantTimeToSystemTime(value, &time)) return std::nullopt;
  if (time.wYear < kFirstYear || time.wYear > kLastYear) return std::nullopt;
  return CalendarDate{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

std::string WriteRegionalDate(const CalendarDate& date) {
  std::string text = ShortDate(date);
  if (date.hour || date.minute || date.second) {
    text += ' ';
    text += TimeOfDay(date);
  }
  return text;
}

}  // namespace quorvane::login
