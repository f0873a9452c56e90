// Text through odbc32: the wide calls with UTF-16 both ways, converted at this seam by the
// runtime's lossless conversion. The narrow calls would read and write the process's ANSI code
// page (936 on a Chinese desktop), in which Chinese filters match nothing and other text is lost.
#include "db/odbc_text.hpp"

#include <quorvane/windows/text.hpp>

#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

namespace quorvane::db::odbc_text {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(wchar_t));

SQLWCHAR* wide_of(std::wstring& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

// The text of a NUL-terminated buffer the driver filled.
template <size_t N>
std::string narrow_of(const SQLWCHAR (&buffer)[N]) {
  const auto* text = reinterpret_cast<const wchar_t*>(buffer);
  size_t size = 0;
  while (size < N && text[size]) ++size;
  return windows::narrow(text, size);
}

}  // namespace

const Form kForm = {SQL_C_WCHAR, SQL_WVARCHAR, sizeof(SQLWCHAR)};

// The units are copied out of the char buffer rather than read through another type. Most values
// of an export (codes, numbers, identifiers) are ASCII: those shrink in place and keep the cell's
// storage for the next row.
void to_utf8(std::string& text) {
  const size_t units = text.size() / sizeof(wchar_t);
  const auto unit = [&](size_t i) {
    wchar_t u;
    std::memcpy(&u, text.data() + i * sizeof(wchar_t), sizeof u);
    return u;
  };
  size_t ascii = 0;
  while (ascii < units && unit(ascii) < 0x80) ++ascii;
  if (ascii == units) {
    // Byte i is written after unit i is read, and before any unit after it, which lie further on.
    for (size_t i = 0; i < units; ++i) text[i] = static_cast<char>(unit(i));
    text.resize(units);
    return;
  }
  // Copied out first, so that the UTF-8 can be written over the units; most values fit on the
  // stack, which keeps the fetch of a row free of allocations.
  wchar_t small[512];
  std::wstring large;
  wchar_t* copy = small;
  if (units > std::size(small)) {
    large.resize(units);
    copy = large.data();
  }
  std::memcpy(copy, text.data(), units * sizeof(wchar_t));
  windows::narrow_into(copy, units, text);
}

std::string_view driver_bytes(const std::string& value, std::string& storage) {
  const std::wstring wide = windows::widen(value);
  const size_t size = wide.size() * sizeof(wchar_t);
  // Room for a NUL unit after the value, which some drivers read up to.
  storage.assign(size + sizeof(wchar_t), '\0');
  std::memcpy(storage.data(), wide.data(), size);
  return std::string_view(storage.data(), size);
}

SQLRETURN driver_connect(SQLHDBC dbc, const std::string& connection_string) {
  std::wstring text = windows::widen(connection_string);
  return SQLDriverConnectW(dbc, nullptr, wide_of(text), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT);
}

SQLRETURN prepare(SQLHSTMT stmt, const std::string& sql) {
  std::wstring text = windows::widen(sql);
  return SQLPrepareW(stmt, wide_of(text), static_cast<SQLINTEGER>(text.size()));
}

bool diag_record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, DiagRecord& record) {
  SQLWCHAR state[6] = {};
  SQLWCHAR message[1024] = {};
  SQLSMALLINT length = 0;  // in characters
  SQLRETURN r = SQLGetDiagRecW(type, handle, number, state, &record.native, message,
                               static_cast<SQLSMALLINT>(std::extent_v<decltype(message)>), &length);
  if (!SQL_SUCCEEDED(r)) return false;
  record.state = narrow_of(state);
  record.message = narrow_of(message);
  return true;
}

SQLRETURN column_name(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name) {
  SQLWCHAR buffer[256] = {};
  SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;  // length in characters
  SQLULEN size = 0;
  SQLRETURN r = SQLDescribeColW(stmt, column, buffer,
                                static_cast<SQLSMALLINT>(std::extent_v<decltype(buffer)>), &length,
                                &type, &size, &digits, &nullable);
  if (SQL_SUCCEEDED(r)) name = narrow_of(buffer);
  return r;
}

SQLRETURN info_text(SQLHDBC dbc, SQLUSMALLINT what, std::string& text) {
  SQLWCHAR buffer[128] = {};
  SQLSMALLINT length = 0;  // in bytes
  SQLRETURN r = SQLGetInfoW(dbc, what, buffer, sizeof buffer, &length);
  if (SQL_SUCCEEDED(r)) text = narrow_of(buffer);
  return r;
}

}  // namespace quorvane::db::odbc_text
