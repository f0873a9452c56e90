// The stand-in host's product facades: the purchase side (TEMO.clsProductFacade) and the sales side
// (LIRN.clsProductFacade). Both log in to the host with a command line and then turn voucher
// documents into bills of Ap_CloseBill.
//
// The voucher document:
//
//   <Voucher>
//     <Kind>付款单</Kind>            付款单 (payment order) or 收款单 (receipt voucher)
//     <Date>2026-6-30</Date>         year-month-day, inside the accounting year logged in to
//     <PartyCode>V001</PartyCode>    a supplier (purchase side) or customer (sales side) code
//     <Amount>1250.00</Amount>       positive, at most two decimals
//     <Currency>人民币</Currency>    optional, default 人民币
//     <Bank>...</Bank>               optional
//     <Account>...</Account>         optional
//     <Digest>...</Digest>           optional: the voucher's summary (摘要)
//     <UniqueID>PAY-0001</UniqueID>  the payment system's identifier for the bill; must be new
//     <VoucherCode/>                 filled in by the facade
//   </Voucher>
//
// The flag of GeneratePayReceiptVouch marks a reversal (红字): the bill is stored with
// bReverse = '1' and its amount negated.
#pragma once

#include <quorvane/client.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::host {

struct FacadeSide {
  const char* progid;       // the facade's programmatic identifier
  const char* sub_id;       // the subsystem it logs in as
  const char* party_table;  // where its parties live
  const char* party_code;   // the code column of that table
  const char* party_word;   // how its messages name a party
  const char* code_prefix;  // first letters of its voucher codes
};

inline constexpr FacadeSide kPurchaseSide = {
    "TEMO.clsProductFacade", "PU", "vendor", "cVenCode", "供应商", "CG"};
inline constexpr FacadeSide kSalesSide = {
    "LIRN.clsProductFacade", "SA", "customer", "cCusCode", "客户", "XS"};

// The six login values of a "-L{...}" command line, or nothing when it has another shape.
struct CommandLine {
  std::string account_code, year, user_id, password, login_date, server;
};
std::optional<CommandLine> ParseCommandLine(std::string_view text);

class ProductFacade {
 public:
  static constexpr std::string_view kMembers[] = {"SetCommandLine", "GeneratePayReceiptVouch"};

  explicit ProductFacade(const FacadeSide& side) : side_(side) {}

  Variant invoke(std::string_view name, std::span<Variant> args);

  // Logs in to the host; false for a command line of the wrong shape or a refused login.
  bool SetCommandLine(const std::string& command_line);
  // Stores the voucher and answers its code, or a short reason why it was not stored.
  std::string GeneratePayReceiptVouch(std::string& document, bool reversal);

 private:
  const FacadeSide& side_;
  std::string connection_string_;  // of the account database, after a successful login
  std::string year_;
};

}  // namespace quorvane::host
