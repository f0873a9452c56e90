#include "pg_markers.hpp"

#include <cctype>

namespace quorvane::db {
namespace {

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Where a quoted run that starts at pos with quote ends (one past the closing quote); a doubled
// quote stands for itself, and with backslashes on a backslash escapes the next character.
size_t skip_quoted(std::string_view sql, size_t pos, char quote, bool backslashes) {
  for (size_t i = pos + 1; i < sql.size(); ++i) {
    if (backslashes && sql[i] == '\\') {
      ++i;
    } else if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return sql.size();
}

size_t skip_block_comment(std::string_view sql, size_t pos) {
  int depth = 0;
  for (size_t i = pos; i + 1 < sql.size(); ++i) {
    if (sql[i] == '/' && sql[i + 1] == '*') {
      ++depth;
      ++i;
    } else if (sql[i] == '*' && sql[i + 1] == '/') {
      ++i;
      if (--depth == 0) return i + 1;
    }
  }
  return sql.size();
}

// The length of a dollar quote's opening tag ($$ or $name$) at pos, or 0 when there is none.
size_t dollar_tag(std::string_view sql, size_t pos) {
  size_t i = pos + 1;
  if (i < sql.size() && (std::isdigit(static_cast<unsigned char>(sql[i])))) return 0;
  while (i < sql.size() && sql[i] != '$') {
    if (!is_name_char(sql[i])) return 0;
    ++i;
  }
  return i < sql.size() ? i - pos + 1 : 0;
}

}  // namespace

NumberedStatement number_markers(std::string_view sql) {
  NumberedStatement out;
  out.sql.reserve(sql.size() + 8);
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    const bool after_name = i > 0 && is_name_char(sql[i - 1]);
    size_t end = i + 1;
    if (c == '\'') {
      const bool escapes =
          i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && !(i > 1 && is_name_char(sql[i - 2]));
      end = skip_quoted(sql, i, '\'', escapes);
    } else if (c == '"') {
      end = skip_quoted(sql, i, '"', false);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = skip_block_comment(sql, i);
    } else if (c == '$' && !after_name) {
      if (const size_t tag = dollar_tag(sql, i)) {
        const size_t close = sql.find(sql.substr(i, tag), i + tag);
        end = close == std::string_view::npos ? sql.size() : close + tag;
      }
    } else if (c == '?') {
      // A name character or '$' next to $n would join it into one word ("?AND" is no "$1AND").
      if (!out.sql.empty() && is_name_char(out.sql.back())) out.sql += ' ';
      out.sql += '$';
      out.sql += std::to_string(++out.markers);
      if (i + 1 < sql.size() && is_name_char(sql[i + 1])) out.sql += ' ';
      ++i;
      continue;
    }
    out.sql.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace quorvane::db
