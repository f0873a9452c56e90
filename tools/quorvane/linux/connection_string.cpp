#include "connection_string.hpp"

#include "db/connection_string.hpp"
#include "db/engine.hpp"

#include <algorithm>
#include <cctype>

namespace quorvane::tools {
namespace {

std::string_view Trimmed(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// Writes a value so that the driver manager reads it back unchanged.
std::string Quoted(const std::string& value) {
  // Braces are needed for ";", "{", "}" or a space at either end, which parsing would otherwise
  // cut or trim. A "}" inside is doubled: a;b} becomes {a;b}}}.
  if (value.find_first_of(";{}") == std::string::npos && Trimmed(value) == value) return value;
  std::string braced = "{";
  for (char c : value) braced += c == '}' ? std::string("}}") : std::string(1, c);
  return braced + "}";
}

bool IsSecret(std::string_view key) {
  const std::string_view name = Trimmed(key);
  return EqualsIgnoringCase(name, "PWD") || EqualsIgnoringCase(name, "PASSWORD");
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal is given no end for b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<Attribute> ParseConnectionString(std::string_view text) {
  std::vector<Attribute> attributes;
  size_t at = 0;
  while (at < text.size()) {
    size_t equals = text.find('=', at);
    size_t semicolon = text.find(';', at);
    // npos is the largest value, so the second test holds only when a semicolon really comes
    // before the next "=".
    if (equals == std::string_view::npos || semicolon < equals) {
      if (semicolon == std::string_view::npos) break;
      at = semicolon + 1;
      continue;
    }
    Attribute attribute{std::string(Trimmed(text.substr(at, equals - at))), {}};
    at = equals + 1;
    if (at < text.size() && text[at] == '{') {
      for (++at; at < text.size(); ++at) {
        if (text[at] == '}') {
          if (at + 1 < text.size() && text[at + 1] == '}') {
            attribute.value += '}';
            ++at;
            continue;
          }
          ++at;
          break;
        }
        attribute.value += text[at];
      }
      // Text between the closing brace and the next semicolon is skipped. std::min turns npos into
      // the text's size; otherwise the + 1 would wrap to 0 and the scan would start over.
      at = std::min(text.find(';', at), text.size()) + 1;
    } else {
      size_t end = std::min(text.find(';', at), text.size());
      attribute.value = std::string(Trimmed(text.substr(at, end - at)));
      at = end + 1;
    }
    if (!attribute.key.empty()) attributes.push_back(std::move(attribute));
  }
  return attributes;
}

std::optional<std::string> AttributeValue(std::string_view text, std::string_view key) {
  for (const Attribute& attribute : ParseConnectionString(text))
    if (EqualsIgnoringCase(attribute.key, key)) return attribute.value;
  return std::nullopt;
}

std::string Redacted(std::string_view text) {
  std::string shown;
  for (const Attribute& attribute : ParseConnectionString(text))
    shown +=
        attribute.key + "=" + (IsSecret(attribute.key) ? "***" : Quoted(attribute.value)) + ";";
  // The database layer's reading finds the passwords that connect, however they are spelled; any
  // that this rebuilt form still shows (under a key this reading took for another) go too.
  return db::scrub(std::move(shown), db::secrets_of(text));
}

std::string WithoutCreatingFiles(std::string_view text) {
  std::string connection(text);
  std::optional<std::string> driver = AttributeValue(text, "DRIVER");
  std::string name = driver.value_or("");
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A NoCreat the caller wrote is respected whatever its value.
  if (name.find("sqlite") == std::string::npos || AttributeValue(text, "NOCREAT"))
    return connection;
  if (!connection.empty() && connection.back() != ';') connection += ';';
  return connection + "NoCreat=1;";
}

}  // namespace quorvane::tools
