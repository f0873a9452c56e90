/*
 * Puts each public method behind a login: CheckLogin runs first, and a non-empty text from it
 * becomes the answer before records or vouchers are touched. Past that, the party exports query
 * and turn records into XML, the pay-state method parses and applies, and the two voucher methods
 * share GenerateVoucher. Steps hand data to each other through module-wide modPub state as well as
 * arguments, so their order matters and calls must not interleave.
 */
#include "interface.hpp"

#include "export/party_export.hpp"
#include "login/mod_pub.hpp"
#include "payment/pay_state.hpp"
#include "payment/voucher.hpp"
#include "ui/show_problems.hpp"
#include "ui/wait_window.hpp"

namespace quorvane::service {

std::string Interface::CheckLogin(std::string& LoginXML) {
  return modPub::LoginFromXml(LoginXML);
}

Text Interface::GetCustomers(std::string& LoginXML) {
  // GetCustomer takes a non-const reference, so the constant is copied into a local first.
  std::string Abbreviation(party::kAllParties);
  return GetCustomer(LoginXML, Abbreviation);
}

Text Interface::GetSuppliers(std::string& LoginXML) {
  std::string Abbreviation(party::kAllParties);
  return GetSupplier(LoginXML, Abbreviation);
}

Text Interface::GetCustomer(std::string& LoginXML, std::string& Abbreviation) {
  return ExportByAbbreviation(party::Kind::Customer, LoginXML, Abbreviation);
}

Text Interface::GetSupplier(std::string& LoginXML, std::string& Abbreviation) {
  return ExportByAbbreviation(party::Kind::Supplier, LoginXML, Abbreviation);
}

Text Interface::GetCustomerByGUID(std::string& LoginXML, std::string& GUID) {
  return ExportByGuid(party::Kind::Customer, LoginXML, GUID);
}

Text Interface::GetSupplierByGUID(std::string& LoginXML, std::string& GUID) {
  return ExportByGuid(party::Kind::Supplier, LoginXML, GUID);
}

Text Interface::ExportByAbbreviation(party::Kind kind, std::string& LoginXML,
                                     const std::string& Abbreviation) {
  // Stored before the login, so a refused login leaves it stored all the same.
  modPub::sPartyKind = party::Label(kind);
  std::string result = CheckLogin(LoginXML);
  if (!result.empty()) return Text(result);
  Text reply = modPub::RecordsToXml(party::ByAbbreviation(kind, Abbreviation));
  // Comes after the query and the conversion, so rows left out by either are known by now.
  modPub::ShowProblems();
  return reply;
}

// Unlike the export by abbreviation, this one does not set modPub::sPartyKind.
Text Interface::ExportByGuid(party::Kind kind, std::string& LoginXML, const std::string& GUID) {
  std::string result = CheckLogin(LoginXML);
  if (!result.empty()) return Text(result);
  return modPub::RecordsToXml(party::ByGuid(kind, GUID));
}

std::string Interface::SetVouchPayState(std::string& LoginXML, std::string& VouchPayStateXML) {
  std::string result = CheckLogin(LoginXML);
  if (!result.empty()) return result;
  // The parsed items stay in module-wide state, where ApplyPayStates, which takes no arguments,
  // finds them. A document that fails to parse is answered before any state is applied.
  if (!modPub::ParsePayItems(VouchPayStateXML)) return modPub::kBadArguments;
  return modPub::ApplyPayStates();
}

std::string Interface::GeneratePayMentOrder(std::string& LoginXML, std::string& PayMentOrderXML,
                                            bool& IsCustumer) {
  // True selects the purchase facade with flag false, false the sales facade with flag true. The
  // local keeps a change to flag away from the caller's Boolean.
  bool flag = !IsCustumer;
  return GenerateVoucher(LoginXML, PayMentOrderXML,
                         IsCustumer ? payment::kPurchaseFacade : payment::kSalesFacade, flag);
}

std::string Interface::GenerateReceiptVoucher(std::string& LoginXML, std::string& ReceiptVoucherXML,
                                              bool& IsVendor) {
  // The facades are the other way round than for payment orders: true selects sales with flag
  // false, false selects purchase with flag true.
  bool flag = !IsVendor;
  return GenerateVoucher(LoginXML, ReceiptVoucherXML,
                         IsVendor ? payment::kSalesFacade : payment::kPurchaseFacade, flag);
}

std::string Interface::GenerateVoucher(std::string& LoginXML, std::string& VoucherXML,
                                       const std::string& facade, bool& flag) {
  std::string result = CheckLogin(LoginXML);
  if (!result.empty()) return result;
  if (!modPub::bTradeEnabled) return payment::kTradeNotEnabled;

  // Created before the window is shown, so a failure here leaves no notice on screen.
  payment::ProductFacade product(facade);
  modPub::frmWait().show();
  bool logged_in;
  try {
    logged_in = product.SetCommandLine(modPub::BuildCommandLine());
  } catch (const Error&) {
    // A notice that data is being prepared must not outlive the failure; the facade's failure,
    // not a second one of the toolkit, is what the caller gets.
    try {
      modPub::frmWait().hide();
    } catch (const Error&) {
    }
    // The inner handler has ended by now, so this rethrows the facade's error even when hiding the
    // window failed too.
    throw;
  }
  // Hidden before the result is examined, so a refused subsystem login leaves no window behind
  // either.
  modPub::frmWait().hide();
  if (!logged_in) return payment::kSubsystemLoginFailed;
  return product.GeneratePayReceiptVouch(VoucherXML, flag);
}

// Performs the login and nothing beyond it; no session is closed here.
std::string Interface::LogOff(std::string& LoginXML) {
  std::string result = CheckLogin(LoginXML);
  return result.empty() ? "True" : result;
}

}  // namespace quorvane::service
