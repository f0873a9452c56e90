// The ODBC calls that carry text, in the form each platform's driver manager reads without loss:
// on Linux the narrow calls with UTF-8 (SQL_C_CHAR), since unixODBC converts UTF-16 through the
// process locale for drivers without wide entry points (SQLite3's); on Windows the wide calls with
// UTF-16 (SQL_C_WCHAR), since the narrow ones speak the process's ANSI code page. The rest of the
// ODBC client sees UTF-8 only, and driver text as bytes it hands to to_utf8.
#pragma once

#ifdef _WIN32
#include <windows.h>  // the ODBC headers of Windows take their types from it
#endif
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

namespace quorvane::db::odbc_text {

// How a text value is bound and fetched.
struct Form {
  SQLSMALLINT c_type;    // SQL_C_CHAR or SQL_C_WCHAR
  SQLSMALLINT sql_type;  // SQL_VARCHAR or SQL_WVARCHAR
  SQLLEN unit;           // bytes per code unit, and of the terminating NUL the driver writes
};
extern const Form kForm;

// Turns text the driver wrote in kForm (size bytes, no terminator) into UTF-8, in place.
void to_utf8(std::string& text);

// The bytes of a UTF-8 value in kForm, for a parameter: the value itself, or its conversion kept
// in storage, which must then outlive the statement's execution.
std::string_view driver_bytes(const std::string& value, std::string& storage);

SQLRETURN driver_connect(SQLHDBC dbc, const std::string& connection_string);
SQLRETURN prepare(SQLHSTMT stmt, const std::string& sql);

// One diagnostic record of a handle; false when there is none at number (or it cannot be read).
struct DiagRecord {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};
bool diag_record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, DiagRecord& record);

// The name of a result column (numbered from 1).
SQLRETURN column_name(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name);

// A text the driver reports through SQLGetInfo, such as SQL_DBMS_NAME.
SQLRETURN info_text(SQLHDBC dbc, SQLUSMALLINT what, std::string& text);

}  // namespace quorvane::db::odbc_text
