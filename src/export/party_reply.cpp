#include "party_reply.hpp"

#include "cp936.hpp"
#include "party_export.hpp"

#include "ui/show_problems.hpp"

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

constexpr std::string_view kReplyStart = "<Doc><ReturnValue>";
constexpr std::string_view kReplyEnd = "</ReturnValue></Doc>";

// The markup of one Records element: piece f comes before the value of field f, and the last one
// after the last value, so that a row is written in as few appends as it has values.
using RecordsMarkup = std::array<std::string, kFieldCount + 1>;

const RecordsMarkup& Markup() {
  static const RecordsMarkup pieces = [] {
    RecordsMarkup p;
    std::string before = "<Records>";
    for (size_t f = 0; f < kFieldCount; ++f) {
      p[f] = before + "<" + kFields[f].element + ">";
      before = std::string("</") + kFields[f].element + ">";
    }
    p[kFieldCount] = before + "</Records>";
    return p;
  }();
  return pieces;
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

}  // namespace

ReplyWriter::ReplyWriter() {
  modPub::sProblems.assign(1, std::string());
  reply_.markup(kReplyStart);
}

void ReplyWriter::add(Texts texts) {
  // Rules measure, and messages quote, the text an element holds once set; the writer makes the
  // other fields storable as it writes them.
  for (const LengthRule& rule : kLengthRules)
    texts[rule.measured] = StorableText(texts[rule.measured], repaired_[rule.measured]);
  if (const LengthRule* failed = FirstFailedRule(texts)) {
    AddProblem(*failed, texts);
    return;
  }
  const RecordsMarkup& markup = Markup();
  for (size_t f = 0; f < kFieldCount; ++f) {
    reply_.markup(markup[f]);
    reply_.text(texts[f]);
  }
  reply_.markup(markup[kFieldCount]);
  appended_ = true;
}

Text ReplyWriter::finish() {
  if (!appended_) return Text();
  reply_.markup(kReplyEnd);
  return reply_.take();
}

}  // namespace quorvane::party
