#include "connection_string.hpp"

#include <algorithm>
#include <cctype>

namespace quorvane::db {
namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string trimmed_lower(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  std::string key(text.substr(first, last - first + 1));
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return key;
}

// Reads a braced value from just after its '{'; returns where the closing '}' is, or npos.
size_t read_braced(std::string_view text, size_t pos, std::string& value) {
  while (pos < text.size()) {
    if (text[pos] == '}') {
      // A doubled brace stands for one and does not end the value: from "a}}b}" the value is "a}b"
      // and the result is 4, the index of the last brace.
      if (pos + 1 < text.size() && text[pos + 1] == '}') {
        value += '}';
        pos += 2;
        continue;
      }
      return pos;
    }
    value += text[pos++];
  }
  return std::string_view::npos;
}

}  // namespace

// The size test comes first because std::equal reads as many characters from b as a has. The casts
// are needed because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> ConnectionSettings::value(std::string_view key) const {
  for (const Setting& setting : settings)
    if (setting.key == key) return setting.value;
  return std::nullopt;
}

ConnectionSettings parse_connection_string(std::string_view text) {
  ConnectionSettings parsed;
  parsed.text = std::string(text);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t begin = pos;
    const size_t eq = text.find('=', pos);
    const size_t semicolon = text.find(';', pos);
    if (eq == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < eq)) {
      // Only blanks between two ';' make an empty attribute, which ODBC allows.
      const std::string_view rest = text.substr(pos, semicolon - pos);
      if (rest.find_first_not_of(" \t") != std::string_view::npos) parsed.well_formed = false;
      if (semicolon == std::string_view::npos) break;
      pos = semicolon + 1;
      continue;
    }
    Setting setting;
    setting.begin = begin;
    setting.key = trimmed_lower(text.substr(pos, eq - pos));
    setting.name = std::string(text.substr(pos, eq - pos));
    setting.name = std::string(trimmed(setting.name));
    size_t value_start = eq + 1;
    while (value_start < text.size() && text[value_start] == ' ') ++value_start;
    size_t end;
    if (value_start < text.size() && text[value_start] == '{') {
      const size_t close = read_braced(text, value_start + 1, setting.value);
      if (close == std::string_view::npos) {
        // Kept, with the rest as its value: a driver may still read it, and it may be a secret.
        parsed.well_formed = false;
        setting.written = std::string(text.substr(eq + 1));
        setting.value = std::string(text.substr(value_start));
        setting.end = text.size();
        parsed.settings.push_back(std::move(setting));
        break;
      }
      end = text.find(';', close + 1);
      if (text.substr(close + 1, end - close - 1).find_first_not_of(" \t") !=
          std::string_view::npos)
        parsed.well_formed = false;
    } else {
      end = text.find(';', eq + 1);
      setting.value = std::string(text.substr(eq + 1, end - eq - 1));
    }
    setting.end = end == std::string_view::npos ? text.size() : end + 1;
    setting.written = std::string(
        text.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1));
    if (setting.key.empty()) parsed.well_formed = false;
    parsed.settings.push_back(std::move(setting));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return parsed;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Setting setting_of(std::string_view text, size_t begin, size_t eq, size_t end) {
  Setting setting;
  setting.begin = begin;
  setting.end = end == std::string_view::npos ? text.size() : end + 1;
  setting.name = std::string(text.substr(begin, eq - begin));
  setting.key = lower(setting.name);
  setting.written = std::string(
      text.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1));
  setting.value = setting.written;
  return setting;
}

}  // namespace

std::vector<Setting> read_as_sqlite_driver(std::string_view text) {
  std::vector<Setting> settings;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ';') ++pos;
    const size_t eq = text.find('=', pos);
    if (pos >= text.size() || eq == std::string_view::npos) break;
    const size_t end = text.find(';', eq + 1);
    settings.push_back(setting_of(text, pos, eq, end));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return settings;
}

std::optional<std::vector<Setting>> read_as_postgresql_driver(std::string_view text) {
  std::vector<Setting> settings;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eq = text.find('=', pos);
    size_t end = text.find(';', pos);
    if (eq == std::string_view::npos || end < eq) {
      if (end == std::string_view::npos) break;
      pos = end + 1;
      continue;
    }
    std::string decoded;
    if (eq + 1 < text.size() && text[eq + 1] == '{') {
      const size_t close = read_braced(text, eq + 2, decoded);
      if (close == std::string_view::npos) {
        end = std::string_view::npos;  // the rest, braces and all
      } else if (close + 1 < text.size() && text[close + 1] != ';') {
        return std::nullopt;
      } else {
        end = close + 1 < text.size() ? close + 1 : std::string_view::npos;
      }
    } else {
      end = text.find(';', eq + 1);
    }
    Setting setting = setting_of(text, pos, eq, end);
    if ((setting.key == "pwd" || setting.key == "password" || setting.key == "connsettings") &&
        setting.written.starts_with('{') && setting.written.size() > 1 &&
        setting.written.back() == '}')
      setting.value = decoded;
    settings.push_back(std::move(setting));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return settings;
}

bool for_others_than_the_driver(const Setting& setting) {
  const std::string key = trimmed_lower(setting.key);
  return key == "driver" || key == "quorvaneclient";
}

std::optional<std::string> driver_manager_driver(std::string_view text) {
  std::optional<std::string> driver;
  bool dsn_first = false, file_dsn = false;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() &&
           (std::isspace(static_cast<unsigned char>(text[pos])) || text[pos] == ';'))
      ++pos;
    const size_t eq = text.find('=', pos);
    if (pos >= text.size() || eq == std::string_view::npos) break;
    const std::string_view key = text.substr(pos, eq - pos);
    std::string value;
    size_t next;
    if (eq + 1 < text.size() && text[eq + 1] == '{') {
      const size_t close = read_braced(text, eq + 2, value);
      next = close == std::string_view::npos ? text.size() : text.find(';', close + 1);
    } else {
      next = text.find(';', eq + 1);
      value = std::string(text.substr(eq + 1, next - eq - 1));
    }
    if (iequals(key, "DSN") && !driver) {
      dsn_first = true;
    } else if (iequals(key, "DRIVER") && !dsn_first) {
      driver = value;
    } else if (iequals(key, "FILEDSN") && !dsn_first) {
      file_dsn = true;  // the driver is named in the file
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return dsn_first || file_dsn ? std::nullopt : driver;
}

std::string without_key(std::string_view connection_string, const ConnectionSettings& parsed,
                        std::string_view key) {
  std::string out;
  size_t copied = 0;
  for (const Setting& setting : parsed.settings) {
    if (setting.key != key) continue;
    out.append(connection_string.substr(copied, setting.begin - copied));
    copied = setting.end;
  }
  out.append(connection_string.substr(copied));
  return out;
}

std::vector<std::string> secrets_of(const ConnectionSettings& parsed) {
  std::vector<std::string> secrets;
  const auto add = [&](std::string_view secret) {
    if (!secret.empty() && std::find(secrets.begin(), secrets.end(), secret) == secrets.end())
      secrets.emplace_back(secret);
  };
  for (const Setting& setting : parsed.settings) {
    if (setting.key != "pwd" && setting.key != "password") continue;
    // Longest first: scrubbing the braced form must not leave its braces' inside in view.
    add(setting.written);
    add(trimmed(setting.written));
    add(setting.value);
    add(trimmed(setting.value));
  }
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

std::vector<std::string> secrets_of(std::string_view connection_string) {
  return secrets_of(parse_connection_string(connection_string));
}

}  // namespace quorvane::db
