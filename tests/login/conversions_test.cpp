// The whole-number and date conversions of the login values.
#include "login/conversions.hpp"

#include <quorvane/error.hpp>

#include <clocale>

#include <gtest/gtest.h>

namespace quorvane::login {
namespace {

// Turns a thrown Error into its code so a table can compare it with the expected one. 0 means that
// nothing was thrown, so a conversion that wrongly succeeds shows up as 0 against the expected
// code. An exception of another type is not caught here and fails the test.
int32_t code_of(const std::function<std::string()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.code();
  }
  return 0;
}

TEST(WholeNumber, ReadsRoundsAndWritesPlainDecimal) {
  // A tie goes to the even neighbour, on both sides of zero: 10.5 gives 10 but 11.5 gives 12, and
  // -2.5 gives -2 but -3.5 gives -4. Anything past the half rounds up, as 2.51 does to 3. A zero
  // result has no sign.
  const std::vector<std::pair<std::string, std::string>> cases = {{"11", "11"},
                                                                  {"011", "11"},
                                                                  {"  11  ", "11"},
                                                                  {"10.5", "10"},
                                                                  {"11.5", "12"},
                                                                  {"2.5", "2"},
                                                                  {"3.5", "4"},
                                                                  {"2.51", "3"},
                                                                  {"2.4999", "2"},
                                                                  {"-2.5", "-2"},
                                                                  {"-3.5", "-4"},
                                                                  {"-0", "0"},
                                                                  {"+7", "7"},
                                                                  {".5", "0"},
                                                                  {"7.", "7"},
                                                                  {"32767", "32767"},
                                                                  {"-32768", "-32768"},
                                                                  {"32767.4", "32767"},
                                                                  {"0000000000011", "11"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ToWholeNumber(in), out) << "'" << in << "'";
}

TEST(WholeNumber, FailsWithTypeMismatchOrOverflow) {
  // The range is checked on the rounded value: 32767.4 in the test above becomes 32767 and fits,
  // while 32767.5 is a tie that goes to the even 32768 and overflows.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"abc", QV_E_TYPE_MISMATCH},   {"", QV_E_TYPE_MISMATCH},  {"1 1", QV_E_TYPE_MISMATCH},
      {"12a", QV_E_TYPE_MISMATCH},   {".", QV_E_TYPE_MISMATCH}, {"--1", QV_E_TYPE_MISMATCH},
      {"32768", QV_E_OVERFLOW},      {"-32769", QV_E_OVERFLOW}, {"32767.5", QV_E_OVERFLOW},
      {"99999999999", QV_E_OVERFLOW}};
  // The init-capture makes a copy because, before C++20, a lambda cannot capture a structured
  // binding directly.
  for (const auto& [in, code] : cases)
    EXPECT_EQ(code_of([text = in] { return ToWholeNumber(text); }), code) << "'" << in << "'";
}

TEST(ShortDate, ReadsBothSeparatorsAndWritesWithoutLeadingZeros) {
  // A time of midnight is dropped, while another time is kept with its seconds filled in: 9:05
  // becomes 9:05:00.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1900-1-1", "1900-1-1"},
      {"1900-01-01", "1900-1-1"},
      {"2026/12/22", "2026-12-22"},
      {" 2026-6-30 ", "2026-6-30"},
      {"2024-2-29", "2024-2-29"},
      {"2026-6-30 00:00:00", "2026-6-30"},
      {"2026-6-30 9:05", "2026-6-30 9:05:00"},
      {"2026-6-30 13:45:10", "2026-6-30 13:45:10"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ToShortDate(in), out) << "'" << in << "'";
}

TEST(ShortDate, RefusesWhatIsNotADate) {
  for (const char* in : {"", "abc", "2026-13-1", "2026-2-30", "2023-2-29", "2026-1", "2026-1/2",
                         "26-1-1", "2026-1-1 24:00", "2026-1-1 10", "2026-1-1x"}) {
    // Both functions get the same text because they must agree: what ToShortDate refuses, IsDate
    // must deny.
    EXPECT_EQ(code_of([&] { return ToShortDate(in); }), QV_E_TYPE_MISMATCH) << "'" << in << "'";
    EXPECT_FALSE(IsDate(in)) << in;
  }
}

// On Linux the machine's date rules are the year-month-day form, whatever the process's locale:
// another order, a two-digit year or the Chinese long form is no date.
TEST(RegionalShortDate, OnLinuxReadsAndWritesYearMonthDayInAnyLocale) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1900-1-1", "1900-1-1"},
      {"2027/01/05", "2027-1-5"},
      {" 2026-6-30 13:45:10 ", "2026-6-30 13:45:10"},
      {"100-1-1", "100-1-1"},
      {"05/01/2027", ""},
      {"1/5/27", ""},
      {"2027年1月5日", ""},
      {"2027-13-1", ""},
      {"12:00", ""}};
  for (const char* locale : {"C.UTF-8", "zh_CN.UTF-8"}) {
    const char* set = std::setlocale(LC_ALL, locale);
    for (const auto& [in, out] : cases) {
      if (out.empty()) {
        EXPECT_EQ(code_of([&] { return ToRegionalShortDate(in); }), QV_E_TYPE_MISMATCH) << in;
        EXPECT_FALSE(IsRegionalDate(in)) << in;
      } else {
        EXPECT_EQ(ToRegionalShortDate(in), out) << in << " in " << (set ? set : "C");
        EXPECT_TRUE(IsRegionalDate(in)) << in;
      }
    }
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quorvane::login
