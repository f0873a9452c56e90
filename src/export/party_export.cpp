#include "party_export.hpp"

#include "party_reply.hpp"

#include "db/database.hpp"
#include "db/read_ahead.hpp"
#include "login/mod_pub.hpp"

#include <optional>

namespace quorvane::modPub {

std::string sPartyKind;

}  // namespace quorvane::modPub

namespace quorvane::party {
namespace {

// The row set's columns in reply order.
std::vector<size_t> ColumnsOf(const db::RowSet& rows) {
  std::vector<size_t> columns(kFieldCount);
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
  // The engine reads the next rows while these are written.
  db::ReadAhead ahead(rows, ColumnsOf(rows));
  while (const db::RowBatch* batch = ahead.next()) {
    for (size_t r = 0; r < batch->rows(); ++r) {
      Texts texts;
      for (size_t f = 0; f < kFieldCount; ++f) texts[f] = TextOf(batch->value(r, f));
      reply.add(texts);
    }
  }
  return reply.finish();
}

}  // namespace quorvane::modPub
