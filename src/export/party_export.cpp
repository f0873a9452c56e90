#include "party_export.hpp"

#include "cp936.hpp"
#include "party_fields.hpp"
#include "xml_writer.hpp"

#include "db/database.hpp"
#include "login/mod_pub.hpp"
#include "ui/show_problems.hpp"

#include <array>
#include <optional>
#include <vector>

namespace quorvane::modPub {

std::string sPartyKind;

}  // namespace quorvane::modPub

namespace quorvane::party {
namespace {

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

struct ReplyTags {
  XmlTag doc{"Doc"};
  XmlTag value{"ReturnValue"};
  XmlTag records{"Records"};
  std::vector<XmlTag> fields;  // in reply order
};

const ReplyTags& Tags() {
  static const ReplyTags tags = [] {
    ReplyTags t;
    for (const FieldSource& field : kFields) t.fields.emplace_back(field.element);
    return t;
  }();
  return tags;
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
  const ReplyTags& tags = Tags();
  reply.open(tags.records);
  for (size_t f = 0; f < kFieldCount; ++f) reply.element(tags.fields[f], texts[f]);
  reply.close(tags.records);
}

}  // namespace
}  // namespace quorvane::party

namespace quorvane::modPub {

std::string RecordsToXml(const party::Query& query) {
  using namespace party;
  sProblems.assign(1, std::string());
  const ReplyTags& tags = Tags();
  XmlTextWriter reply;
  reply.open(tags.doc);
  reply.open(tags.value);

  db::Connection connection(RequireLogin().DbConnectionString());
  db::RowSet rows = connection.query(query.statement, query.params);
  const std::array<size_t, kFieldCount> columns = ColumnsOf(rows);
  std::array<std::string, kFieldCount> repaired;
  Texts texts;
  bool appended = false;
  for (; !rows.at_end(); rows.move_next()) {
    for (size_t f = 0; f < kFieldCount; ++f) texts[f] = TextOf(rows.value(columns[f]));
    // Rules measure, and messages quote, the text an element holds once set; the writer makes the
    // other fields storable as it writes them.
    for (const LengthRule& rule : kLengthRules)
      texts[rule.measured] = StorableText(texts[rule.measured], repaired[rule.measured]);
    if (const LengthRule* failed = FirstFailedRule(texts)) {
      AddProblem(*failed, texts);
      continue;
    }
    WriteRecords(reply, texts);
    appended = true;
  }
  if (!appended) return {};
  reply.close(tags.value);
  reply.close(tags.doc);
  return reply.take();
}

}  // namespace quorvane::modPub
