// Interface: the component's public class, with the methods of the method list. The party
// exports answer in a Text, since their replies can run to hundreds of megabytes.
#pragma once

#include "export/party_query.hpp"

#include <quorvane/text.hpp>

#include <string>

namespace quorvane::service {

class Interface {
 public:
  // GetCustomer and GetSupplier for all parties: with the abbreviation "qwz!(*)".
  Text GetCustomers(std::string& LoginXML);
  Text GetSuppliers(std::string& LoginXML);
  // The party reply for the customers or suppliers whose abbreviation is exactly Abbreviation (all
  // of them for "qwz!(*)"), or the login's error text. The rows left out for a length rule are
  // shown to the operator before the method returns.
  Text GetCustomer(std::string& LoginXML, std::string& Abbreviation);
  Text GetSupplier(std::string& LoginXML, std::string& Abbreviation);
  // The party reply for the customer or supplier whose UniqueID is GUID, or the login's error
  // text. A row left out for a length rule is not shown.
  Text GetCustomerByGUID(std::string& LoginXML, std::string& GUID);
  Text GetSupplierByGUID(std::string& LoginXML, std::string& GUID);
  // Sets the pay state of the bills each item of the document names; answers with one VouchInfo
  // per item, or the login's error text.
  std::string SetVouchPayState(std::string& LoginXML, std::string& VouchPayStateXML);
  // Hand the voucher document to the purchase-side or sales-side product facade and answer what it
  // answers, or the login's error text, "购销存系统未启用！" or "子系统登录失败！". The facade may
  // rewrite the document; the Boolean is only read.
  std::string GeneratePayMentOrder(std::string& LoginXML, std::string& PayMentOrderXML,
                                   bool& IsCustumer);
  std::string GenerateReceiptVoucher(std::string& LoginXML, std::string& ReceiptVoucherXML,
                                     bool& IsVendor);
  // Answers "True" for login data that log in, else the login's error text.
  std::string LogOff(std::string& LoginXML);

 private:
  // The login step of every method: the empty text after a successful login, else the text the
  // method returns unchanged.
  std::string CheckLogin(std::string& LoginXML);

  // The work of GetCustomer and GetSupplier, and of GetCustomerByGUID and GetSupplierByGUID.
  Text ExportByAbbreviation(party::Kind kind, std::string& LoginXML,
                            const std::string& Abbreviation);
  Text ExportByGuid(party::Kind kind, std::string& LoginXML, const std::string& GUID);

  // The shared body of the two generation methods.
  std::string GenerateVoucher(std::string& LoginXML, std::string& VoucherXML,
                              const std::string& facade, bool& flag);
};

}  // namespace quorvane::service
