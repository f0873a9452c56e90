// Reading ODBC connection strings by the ODBC rules: "KEY=VALUE;..." with keys compared without
// case, a value in braces when it holds ';' (a '}' in it doubled), the first of repeated keys in
// force.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::db {

struct Setting {
  std::string key;    // in lower case, blanks around it removed
  std::string name;   // the key as written, for messages
  std::string value;  // braces removed, "}}" read as "}"
  size_t begin = 0;   // where the attribute starts in the connection string
  size_t end = 0;     // one past its ';', or the end of the string
};

struct ConnectionSettings {
  std::vector<Setting> settings;  // in order, repeated keys included
  bool well_formed = true;        // false when an attribute has no '=' or a brace is not closed

  // The value of the first attribute with this key (lower case), if any.
  std::optional<std::string> value(std::string_view key) const;
};

ConnectionSettings parse_connection_string(std::string_view connection_string);

// The connection string without the attributes of one key (lower case), the rest as written.
std::string without_key(std::string_view connection_string, const ConnectionSettings& parsed,
                        std::string_view key);

// Values of the connection string that must never reach an error text: its passwords.
std::vector<std::string> secrets_of(const ConnectionSettings& parsed);

bool iequals(std::string_view a, std::string_view b);

}  // namespace quorvane::db
