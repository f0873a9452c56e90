// The connection string the host's login component hands over, read by the ODBC rules, and a
// statement's '?' markers numbered for PostgreSQL. The input is a connection string, a line feed
// and a statement.
//
// Properties: every attribute read lies inside the text, in order and without overlap; taking a
// key out leaves the other attributes as they were read, in order; numbering markers leaves none
// outside quotes and comments, and a statement without '?' unchanged; the drivers' readings keep
// within the text.
#include "fuzz_support.hpp"

#include "db/connection_string.hpp"
#include "db/pg_markers.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

bool SameAttributes(const std::vector<db::Setting>& a, const std::vector<db::Setting>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
  return true;
}

void CheckConnectionString(std::string_view text) {
  const db::ConnectionSettings parsed = db::parse_connection_string(text);
  size_t previous_end = 0;
  for (const db::Setting& setting : parsed.settings) {
    Check(
        setting.begin >= previous_end && setting.begin < setting.end && setting.end <= text.size(),
        "an attribute lies outside the text or overlaps another", text);
    previous_end = setting.end;
  }
  // The drivers' readings keep within the text too, and a secret is never empty.
  const auto within = [&](const std::vector<db::Setting>& settings) {
    for (const db::Setting& setting : settings)
      Check(setting.begin <= setting.end && setting.end <= text.size() &&
                setting.name.size() <= setting.end - setting.begin,
            "a driver's attribute lies outside the text", text);
  };
  within(db::read_as_sqlite_driver(text));
  if (const auto read = db::read_as_postgresql_driver(text)) within(*read);
  db::driver_manager_driver(text);
  // An empty secret would make scrubbing loop for ever.
  for (const std::string& secret : db::secrets_of(parsed))
    Check(!secret.empty(), "a secret is empty", text);
  if (!parsed.well_formed) return;
  for (const db::Setting& removed : parsed.settings) {
    const std::string rest = db::without_key(text, parsed, removed.key);
    std::vector<db::Setting> expected;
    for (const db::Setting& setting : parsed.settings)
      if (setting.key != removed.key) expected.push_back(setting);
    const db::ConnectionSettings reread = db::parse_connection_string(rest);
    Check(reread.well_formed && SameAttributes(reread.settings, expected),
          "taking a key out changed the other attributes", text);
  }
}

void CheckMarkers(std::string_view sql) {
  const db::NumberedStatement numbered = db::number_markers(sql);
  Check(db::number_markers(numbered.sql).markers == 0, "a numbered statement still has markers",
        sql);
  if (sql.find('?') == std::string_view::npos)
    Check(numbered.sql == sql && numbered.markers == 0, "a statement without markers changed", sql);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  CheckConnectionString(input.substr(0, split));
  if (split != std::string_view::npos) CheckMarkers(input.substr(split + 1));
  return 0;
}
