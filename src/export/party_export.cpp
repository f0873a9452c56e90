#include "party_export.hpp"

#include "cp936.hpp"
#include "xml_writer.hpp"

#include "db/database.hpp"
#include "login/mod_pub.hpp"
#include "ui/show_problems.hpp"

#include <array>
#include <optional>

namespace quorvane::modPub {

std::string sPartyKind;

}  // namespace quorvane::modPub

namespace quorvane::party {
namespace {

// The fields of a party record, in reply order.
enum Field : size_t {
  kCode,
  kName,
  kAbbreviation,
  kBank,
  kAccount,
  kAddress,
  kPhone,
  kFax,
  kHandset,
  kEmail,
  kGuid,
  kFieldCount
};

struct FieldSource {
  const char* element;  // in the reply
  const char* alias;    // in the row set
  const char* column;   // after "cCus" or "cVen"; nullptr for UniqueID, which is not replaced
};

constexpr std::array<FieldSource, kFieldCount> kFields = {{
    {"Code", "Code", "Code"},
    {"Name", "Name", "Name"},
    {"Abbreviation", "Abbreviation", "AbbName"},
    {"Bank", "Bank", "Bank"},
    {"Account", "Account", "Account"},
    {"Address", "Address", "Address"},
    {"Phone", "Phone", "Phone"},
    {"Fax", "Fax", "Fax"},
    {"Handset", "Handset", "Hand"},
    {"Email", "Email", "Email"},
    {"GUID", "UniqueID", nullptr},
}};

// The rules in the order they are applied; the first that fails ends the row.
struct LengthRule {
  Field measured;
  size_t limit;  // bytes in code page 936; a value of exactly the limit passes
  Field named_by;
  std::string_view tail;
};

constexpr std::array<LengthRule, 3> kLengthRules = {{
    {kName, 50, kName, ")的名称超长，无法导入。"},
    {kAbbreviation, 50, kAbbreviation, ")的简称超长，无法导入。"},
    {kHandset, 11, kName, ")的手机位数超长，无法导入。"},
}};

using Texts = std::array<std::string_view, kFieldCount>;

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

std::array<size_t, kFieldCount> ColumnsOf(const db::RowSet& rows) {
  std::array<size_t, kFieldCount> columns{};
  for (size_t f = 0; f < kFieldCount; ++f) columns[f] = rows.column(kFields[f].alias);
  return columns;
}

std::string_view TextOf(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

const LengthRule* FirstFailedRule(const Texts& texts) {
  for (const LengthRule& rule : kLengthRules)
    if (cp936::ByteLength(texts[rule.measured]) > rule.limit) return &rule;
  return nullptr;
}

void AddProblem(const LengthRule& rule, const Texts& texts) {
  std::string& message = modPub::sProblems.back();
  message = modPub::sPartyKind;
  message += '(';
  message += texts[rule.named_by];
  message += rule.tail;
  modPub::sProblems.emplace_back();
}

void WriteRecords(XmlTextWriter& reply, const Texts& texts) {
  reply.open("Records");
  for (size_t f = 0; f < kFieldCount; ++f) reply.element(kFields[f].element, texts[f]);
  reply.close("Records");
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

namespace quorvane::modPub {

std::string RecordsToXml(const party::Query& query) {
  using namespace party;
  sProblems.assign(1, std::string());
  XmlTextWriter reply;
  reply.open("Doc");
  reply.open("ReturnValue");

  db::Connection connection(RequireLogin().DbConnectionString());
  db::RowSet rows = connection.query(query.statement, query.params);
  const std::array<size_t, kFieldCount> columns = ColumnsOf(rows);
  std::array<std::string, kFieldCount> repaired;
  Texts texts;
  bool appended = false;
  for (; !rows.at_end(); rows.move_next()) {
    for (size_t f = 0; f < kFieldCount; ++f)
      texts[f] = StorableText(TextOf(rows.value(columns[f])), repaired[f]);
    if (const LengthRule* failed = FirstFailedRule(texts)) {
      AddProblem(*failed, texts);
      continue;
    }
    WriteRecords(reply, texts);
    appended = true;
  }
  if (!appended) return {};
  reply.close("ReturnValue");
  reply.close("Doc");
  return reply.take();
}

}  // namespace quorvane::modPub
