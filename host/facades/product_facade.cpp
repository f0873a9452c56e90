#include "product_facade.hpp"

#include "db/database.hpp"
#include "directory/echoed_value.hpp"
#include "login/conversions.hpp"
#include "xml/document.hpp"

#include <quorvane/error.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <regex>

namespace quorvane::host {
namespace {

constexpr const char* kSource = "Quorvane.ProductFacade";

// read_voucher fills this by position, so the order of the fields must stay in step with its
// initializer.
struct Voucher {
  std::string kind, date, party_code, amount, currency, bank, account, digest, unique_id;
};

std::string field(const xml::Document& doc, const char* name) {
  return doc.select_node((std::string("/Voucher/") + name).c_str()).text();
}

// Reads and checks what needs no database; the answer is empty or the reason for refusing.
std::string read_voucher(const xml::Document& doc, const std::string& year, Voucher& v) {
  if (!doc.select_node("/Voucher")) return "凭证文档的根元素必须是 Voucher";
  // A value made of spaces alone counts as missing.
  for (const char* required : {"Kind", "Date", "PartyCode", "Amount", "UniqueID"})
    if (field(doc, required).find_first_not_of(' ') == std::string::npos)
      return std::string("凭证缺少 ") + required;
  v = Voucher{field(doc, "Kind"),    field(doc, "Date"),     field(doc, "PartyCode"),
              field(doc, "Amount"),  field(doc, "Currency"), field(doc, "Bank"),
              field(doc, "Account"), field(doc, "Digest"),   field(doc, "UniqueID")};
  if (v.currency.empty()) v.currency = "人民币";
  if (v.kind != "付款单" && v.kind != "收款单")
    return "凭证类型 " + echoed_value(v.kind) + " 无效，应为 付款单 或 收款单";
  if (!login::IsDate(v.date)) return "凭证日期 " + echoed_value(v.date) + " 无效";
  // Rewritten before the year check, which compares the text before the first "-" with the login
  // year; next_voucher_code cuts the same text, and it is the form stored.
  v.date = login::ToShortDate(v.date);
  if (v.date.substr(0, v.date.find('-')) != year)
    return "凭证日期 " + v.date + " 不在 " + year + " 会计年度内";
  // The pattern admits no sign, exponent or bare point, so a reversal can negate the amount by
  // putting "-" in front. "0.00" matches it and is refused by the comparison with zero.
  static const std::regex kAmount(R"(\d{1,13}(\.\d{1,2})?)");
  if (!std::regex_match(v.amount, kAmount) || std::stod(v.amount) <= 0)
    return "金额 " + echoed_value(v.amount) + " 无效：必须大于零且最多两位小数";
  return {};
}

// Takes the bills' write lock with the transaction's first statement, so that two facades never
// both read the same last code or both miss the same identifier; readers go on.
void lock_bills(db::Connection& account) {
  account.lock_table_for_writing("Ap_CloseBill");
}

// The code after the highest one stored of the form CGFK202606-0001: side, kind, year and month,
// sequence. Counting the codes would hand out a stored one again after a deletion.
std::string next_voucher_code(db::Connection& account, const FacadeSide& side, const Voucher& v) {
  // For 2026-6-30 this cuts out "6" and pads it to "06", so a payment order on the purchase side
  // gets the prefix CGFK202606-.
  std::string month = v.date.substr(v.date.find('-') + 1);
  month = month.substr(0, month.find('-'));
  if (month.size() == 1) month = "0" + month;
  std::string prefix = std::string(side.code_prefix) + (v.kind == "付款单" ? "FK" : "SK") +
                       v.date.substr(0, 4) + month + "-";
  std::vector<std::string> like = {prefix + "%"};
  long long last = 0;
  for (auto rows = account.query("SELECT cVouchID FROM Ap_CloseBill WHERE cVouchID LIKE ?", like);
       !rows.at_end(); rows.move_next()) {
    std::string sequence = rows.value(0).value_or("").substr(prefix.size());
    // Suffixes that are not plain digits are passed over, and twelve digits at most keep stoll in
    // range. Comparing numbers rather than text matters past four digits, where "10000" would sort
    // below "9999".
    if (!sequence.empty() && sequence.size() <= 12 &&
        sequence.find_first_not_of("0123456789") == std::string::npos)
      last = std::max(last, std::stoll(sequence));
  }
  char next[24];
  // Four is a minimum width: no stored code gives 0001, and 9999 is followed by 10000.
  std::snprintf(next, sizeof next, "%04lld", last + 1);
  return prefix + next;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(std::string_view text) {
  // The minimum of four characters keeps the closing brace distinct from the three-character
  // opening.
  if (text.size() < 4 || text.substr(0, 3) != "-L{" || text.back() != '}') return std::nullopt;
  text = text.substr(3, text.size() - 4);
  std::array<std::string, 6> values;
  size_t count = 0;
  // count is the index of the value being read, so six values leave it at 5. A seventh is refused
  // before it could be written past the array; empty values are kept.
  for (size_t start = 0;; ++count) {
    size_t tab = text.find('\t', start);
    if (count == values.size()) return std::nullopt;
    // For the last value tab is npos, and substr cuts the oversized length to what remains.
    values[count] = std::string(text.substr(start, tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (count != values.size() - 1) return std::nullopt;
  return CommandLine{values[0], values[1], values[2], values[3], values[4], values[5]};
}

bool ProductFacade::SetCommandLine(const std::string& command_line) {
  connection_string_.clear();
  auto values = ParseCommandLine(command_line);
  if (!values) return false;
  // The facade logs in with the same login component as the component that calls it.
  Object login = CreateObject(RegistrySetting("login.progid", "Quorvane.HostLogin"));
  std::array<Variant, 7> args = {Variant(side_.sub_id),     Variant(values->account_code),
                                 Variant(values->year),     Variant(values->user_id),
                                 Variant(values->password), Variant(values->login_date),
                                 Variant(values->server)};
  std::array<Pass, 7> passing;
  passing.fill(Pass::text_by_ref);  // seven text variables, as every caller of the host passes them
  if (!login.invoke("Authenticate", args, passing).to_bool()) return false;
  connection_string_ = login.invoke("DbConnectionString").to_text();
  year_ = values->year;
  return true;
}

std::string ProductFacade::GeneratePayReceiptVouch(std::string& document, bool reversal) {
  if (connection_string_.empty())
    throw Error(QV_E_NO_LOGIN, kSource, "产品接口尚未登录子系统，请先调用 SetCommandLine");
  xml::Document doc;
  if (!doc.load(document)) return "凭证文档不是有效的 XML";
  Voucher v;
  if (std::string reason = read_voucher(doc, year_, v); !reason.empty()) return reason;

  db::Connection account(connection_string_);
  std::vector<std::string> party = {v.party_code};
  if (account
          .query(std::string("SELECT 1 FROM ") + side_.party_table + " WHERE " + side_.party_code +
                     " = ?",
                 party)
          .at_end())
    return std::string(side_.party_word) + " " + echoed_value(v.party_code) + " 不存在";
  // Each return before commit leaves the bill uncommitted. The lock comes ahead of both reads
  // below, since their answers must still hold when the row is inserted.
  db::Transaction bill(account);
  lock_bills(account);
  std::vector<std::string> id = {v.unique_id};
  if (!account.query("SELECT 1 FROM Ap_CloseBill WHERE UniqueID = ?", id).at_end())
    return "标识 " + echoed_value(v.unique_id) + " 已存在";

  std::string code = next_voucher_code(account, side_, v);
  // The values follow the column list of the INSERT. A reversal of 1250.00 is stored as -1250.00
  // with bReverse 1.
  std::vector<std::string> row = {
      code,       v.kind, v.date,    v.party_code, reversal ? "-" + v.amount : v.amount,
      v.currency, v.bank, v.account, v.digest,     reversal ? "1" : "0",
      v.unique_id};
  account.execute(
      "INSERT INTO Ap_CloseBill (cVouchID, cVouchType, dVouchDate, cDwCode, iAmount, cCurrency,"
      " cBank, cAccount, cDigest, bReverse, UniqueID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row);
  bill.commit();

  // The document changes only after the commit, so a refused voucher comes back as it was given.
  // An existing VoucherCode element is reused rather than doubled.
  xml::Node code_node = doc.select_node("/Voucher/VoucherCode");
  if (!code_node) code_node = doc.select_node("/Voucher").append_element("VoucherCode");
  code_node.set_text(code);
  document = doc.serialize();
  return code;
}

Variant ProductFacade::invoke(std::string_view name, std::span<Variant> args) {
  if (name == "SetCommandLine" && args.size() == 1)
    return Variant(SetCommandLine(args[0].to_text()));
  if (name == "GeneratePayReceiptVouch" && args.size() == 2) {
    std::string document = args[0].to_text();
    std::string answer = GeneratePayReceiptVouch(document, args[1].to_bool());
    // The document is an in-out argument: the caller finds the filled-in text in its first
    // argument.
    args[0] = Variant(document);
    return Variant(answer);
  }
  throw Error(QV_E_UNKNOWN_NAME, kSource,
              "产品接口不支持方法 " + std::string(name) + "（或参数个数不对）");
}

}  // namespace quorvane::host
