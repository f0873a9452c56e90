// Text through unixODBC: the narrow calls with UTF-8 both ways. The wide calls would go through
// the driver manager's conversion in the process locale for drivers that have no wide entry
// points (SQLite3's), which breaks Chinese outside a UTF-8 locale.
#include "db/odbc_text.hpp"

namespace quorvane::db::odbc_text {
namespace {

SQLCHAR* text_of(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

}  // namespace

const Form kForm = {SQL_C_CHAR, SQL_VARCHAR, 1};

void to_utf8(std::string&) {}

std::string_view driver_bytes(const std::string& value, std::string&) {
  return value;
}

SQLRETURN driver_connect(SQLHDBC dbc, const std::string& connection_string) {
  return SQLDriverConnect(dbc, nullptr, text_of(connection_string), SQL_NTS, nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT);
}

SQLRETURN prepare(SQLHSTMT stmt, const std::string& sql) {
  return SQLPrepare(stmt, text_of(sql), static_cast<SQLINTEGER>(sql.size()));
}

bool diag_record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, DiagRecord& record) {
  SQLCHAR state[6] = {};
  SQLCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  SQLRETURN r =
      SQLGetDiagRec(type, handle, number, state, &record.native, message, sizeof message, &length);
  if (!SQL_SUCCEEDED(r)) return false;
  record.state = reinterpret_cast<char*>(state);
  record.message = reinterpret_cast<char*>(message);
  return true;
}

SQLRETURN column_name(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name) {
  SQLCHAR buffer[256] = {};
  SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  SQLRETURN r = SQLDescribeCol(stmt, column, buffer, sizeof buffer, &length, &type, &size, &digits,
                               &nullable);
  if (SQL_SUCCEEDED(r)) name = reinterpret_cast<char*>(buffer);
  return r;
}

SQLRETURN info_text(SQLHDBC dbc, SQLUSMALLINT what, std::string& text) {
  SQLCHAR buffer[128] = {};
  SQLSMALLINT length = 0;
  SQLRETURN r = SQLGetInfo(dbc, what, buffer, sizeof buffer, &length);
  if (SQL_SUCCEEDED(r)) text = reinterpret_cast<char*>(buffer);
  return r;
}

}  // namespace quorvane::db::odbc_text
