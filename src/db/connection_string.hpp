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
  std::vector<Setting> settings;  // in order, repeated keys included
  // False when an attribute has no '=' or a brace is not closed; an unclosed brace's attribute
  // takes the rest of the string as its value.
  bool well_formed = true;

  // The value of the first attribute with this key (lower case), if any.
  std::optional<std::string> value(std::string_view key) const;
};

ConnectionSettings parse_connection_string(std::string_view connection_string);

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
