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

// The first rule the row fails, given each measured field's length.
const LengthRule* FirstFailedRule(const std::array<size_t, kFieldCount>& lengths) {
  for (const LengthRule& rule : kLengthRules)
    if (lengths[rule.measured] > rule.limit) return &rule;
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
  // Rules measure, and messages quote, the text an element holds once set. One pass over a
  // measured value finds its length and whether it goes in as it is, which nearly every value
  // does; only one that must be repaired or escaped is read again.
  std::array<size_t, kFieldCount> lengths{};
  std::array<bool, kFieldCount> as_is{};
  for (const LengthRule& rule : kLengthRules) {
    const Field f = rule.measured;
    const Measured measured = MeasureText(texts[f]);
    as_is[f] = measured.as_is;
    if (measured.as_is) {
      lengths[f] = measured.cp936_bytes;
    } else {
      texts[f] = StorableText(texts[f], repaired_[f]);
      lengths[f] = cp936::ByteLength(texts[f]);
    }
  }
  if (const LengthRule* failed = FirstFailedRule(lengths)) {
    AddProblem(*failed, texts);
    return;
  }
  const RecordsMarkup& markup = Markup();
  for (size_t f = 0; f < kFieldCount; ++f) {
    reply_.markup(markup[f]);
    if (as_is[f])
      reply_.text_as_is(texts[f]);
    else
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
