// Reading ODBC connection strings by the ODBC rules: "KEY=VALUE;..." with keys compared without
// case, a value in braces when it holds ';' (a '}' in it doubled). This reading checks the form
// and finds secrets; which of repeated keys is in force, and whether blanks or braces belong to a
// value, each driver decides for itself (see the engines' readings below).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::db {

struct Setting {
  std::string key;      // in lower case, blanks around it removed
  std::string name;     // the key as written, for messages
  std::string value;    // braces removed, "}}" read as "}"
  std::string written;  // the value as written, from just after '=' to its ';'
  size_t begin = 0;     // where the attribute starts in the connection string
  size_t end = 0;       // one past its ';', or the end of the string
};

struct ConnectionSettings {
  std::string text;               // the connection string read
  std::vector<Setting> settings;  // in order, repeated keys included
  // False when an attribute has no '=' or a brace is not closed; an unclosed brace's attribute
  // takes the rest of the string as its value.
  bool well_formed = true;

  // The value of the first attribute with this key (lower case), if any.
  std::optional<std::string> value(std::string_view key) const;
};

ConnectionSettings parse_connection_string(std::string_view connection_string);

// The attributes as the SQLite3 ODBC driver reads them: a key is everything from just after the
// last ';' to the next '=' (nothing trimmed), and its value everything up to the next ';' (braces
// and blanks included). The driver takes the first attribute of a key.
std::vector<Setting> read_as_sqlite_driver(std::string_view connection_string);

// The attributes as the PostgreSQL ODBC driver reads them: keys as written (nothing trimmed),
// values as written, where a value that starts with '{' runs to its closing '}' ('}}' inside) and
// keeps its braces, except under Pwd, Password and ConnSettings, whose braces the driver removes.
// Text without '=' between two ';' is skipped. The driver takes the last attribute of a key, and
// of the two names of one key. Returns nothing when a closing brace is not followed by ';' or the
// end, which the driver refuses.
std::optional<std::vector<Setting>> read_as_postgresql_driver(std::string_view connection_string);

// Whether a driver's attribute is one the driver leaves to others: Driver, which the driver
// manager reads (blanks around the name and all), or QuorvaneClient, this layer's own key.
bool for_others_than_the_driver(const Setting& setting);

// The driver the driver manager (unixODBC) loads for a connection string: the value of the last
// Driver attribute, blanks before a key skipped, braces removed; nothing when there is none, or
// when a DSN attribute comes before it (the driver manager then ignores Driver).
std::optional<std::string> driver_manager_driver(std::string_view connection_string);

// The connection string without the attributes of one key (lower case), the rest as written.
std::string without_key(std::string_view connection_string, const ConnectionSettings& parsed,
                        std::string_view key);

// Values of the connection string that must never be shown: its passwords, in every form a driver
// or the driver manager may read them (braced or not, with or without the blanks around them,
// under a key with blanks around it), so that whatever connects is hidden.
std::vector<std::string> secrets_of(const ConnectionSettings& parsed);
std::vector<std::string> secrets_of(std::string_view connection_string);

bool iequals(std::string_view a, std::string_view b);

}  // namespace quorvane::db
