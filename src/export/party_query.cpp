#include "party_query.hpp"

#include "party_fields.hpp"

namespace quorvane::party {
namespace {

std::string_view Prefix(Kind kind) {
  return kind == Kind::Customer ? "Cus" : "Ven";
}

std::string_view Table(Kind kind) {
  return kind == Kind::Customer ? "customer" : "vendor";
}

// Standard SQL only, so that it runs unchanged on SQLite, PostgreSQL and SQL Server: COALESCE for
// NULL, and quoted aliases, which PostgreSQL does not fold to lower case.
std::string SelectParties(Kind kind) {
  std::string sql = "SELECT ";
  for (size_t f = 0; f < kFieldCount; ++f) {
    const FieldSource& field = kFields[f];
    if (field.column) {
      sql += "COALESCE(c";
      sql += Prefix(kind);
      sql += field.column;
      sql += ", '')";
    } else {
      sql += "UniqueID";
    }
    sql += " AS \"";
    sql += field.alias;
    sql += f + 1 < kFieldCount ? "\", " : "\"";
  }
  sql += " FROM ";
  sql += Table(kind);
  return sql;
}

}  // namespace

std::string_view Label(Kind kind) {
  return kind == Kind::Customer ? "客户" : "供应商";
}

Query ByAbbreviation(Kind kind, const std::string& Abbreviation) {
  Query query{SelectParties(kind), {}};
  if (Abbreviation != kAllParties) {
    query.statement += " WHERE c";
    query.statement += Prefix(kind);
    query.statement += "AbbName = ?";
    query.params.push_back(Abbreviation);
  }
  return query;
}

Query ByGuid(Kind kind, const std::string& GUID) {
  return {SelectParties(kind) + " WHERE UniqueID = ?", {GUID}};
}

}  // namespace quorvane::party
