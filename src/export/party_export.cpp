#include "party_export.hpp"

#include "party_reply.hpp"

#include "db/database.hpp"
#include "login/mod_pub.hpp"

#include <optional>

namespace quorvane::modPub {

std::string sPartyKind;

}  // namespace quorvane::modPub

namespace quorvane::party {
namespace {

std::array<size_t, kFieldCount> ColumnsOf(const db::RowSet& rows) {
  std::array<size_t, kFieldCount> columns{};
  for (size_t f = 0; f < kFieldCount; ++f) columns[f] = rows.column(kFields[f].alias);
  return columns;
}

std::string_view TextOf(const std::optional<std::string_view>& value) {
  return value.value_or(std::string_view());
}

}  // namespace
}  // namespace quorvane::party

namespace quorvane::modPub {

Text RecordsToXml(const party::Query& query) {
  using namespace party;
  ReplyWriter reply;
  db::Connection connection(RequireLogin().DbConnectionString());
  db::RowSet rows = connection.query(query.statement, query.params);
  const std::array<size_t, kFieldCount> columns = ColumnsOf(rows);
  // Each value goes from the engine's buffer to the reply; the views last until the next row.
  for (; !rows.at_end(); rows.move_next()) {
    Texts texts;
    for (size_t f = 0; f < kFieldCount; ++f) texts[f] = TextOf(rows.view(columns[f]));
    reply.add(texts);
  }
  return reply.finish();
}

}  // namespace quorvane::modPub
