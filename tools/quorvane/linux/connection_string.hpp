// Reading ODBC connection strings: their attributes, a form fit to show, and a form that never
// makes a database file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::tools {

struct Attribute {
  std::string key;    // as written
  std::string value;  // braces removed, "}}" read as "}"
};

// The attributes of "KEY=VALUE;KEY={VALUE};...", in order. Text that is no attribute (no '=')
// is skipped.
std::vector<Attribute> ParseConnectionString(std::string_view text);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The value of the first attribute named key (compared without case), if any.
std::optional<std::string> AttributeValue(std::string_view text, std::string_view key);

// The connection string with the values of PWD and PASSWORD replaced by ***.
std::string Redacted(std::string_view text);

// The connection string as the doctor connects with it: an SQLite driver is told not to create a
// missing database file (NoCreat=1), so that a check never leaves an empty database behind.
std::string WithoutCreatingFiles(std::string_view text);

}  // namespace quorvane::tools
