// ODBC's '?' parameter markers in PostgreSQL's own form ($1, $2, ...).
#pragma once

#include <string>
#include <string_view>

namespace quorvane::db {

struct NumberedStatement {
  std::string sql;     // the statement with $n for each marker
  size_t markers = 0;  // how many markers it had
};

// Numbers the '?' markers of a statement in order, leaving alone those inside quoted text
// ('...', E'...', $tag$...$tag$), quoted names ("...") and comments (-- and nested /* */). A
// marker between name characters gets a blank on that side, so that $n stays a word of its own.
NumberedStatement number_markers(std::string_view sql);

}  // namespace quorvane::db
