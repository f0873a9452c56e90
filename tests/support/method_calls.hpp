// The ten methods of Quorvane.Interface as values, so that a test can hold a table of calls.
#pragma once

#include <quorvane/client.hpp>
#include <quorvane/interface.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::test {

enum class Method {
  GetCustomers,
  GetSuppliers,
  GetCustomer,
  GetSupplier,
  GetCustomerByGUID,
  GetSupplierByGUID,
  SetVouchPayState,
  GeneratePayMentOrder,
  GenerateReceiptVoucher,
  LogOff
};

// In the order of the method table.
inline constexpr std::array<Method, 10> kMethods = {Method::GetCustomers,
                                                    Method::GetSuppliers,
                                                    Method::GetCustomer,
                                                    Method::GetSupplier,
                                                    Method::GetCustomerByGUID,
                                                    Method::GetSupplierByGUID,
                                                    Method::SetVouchPayState,
                                                    Method::GeneratePayMentOrder,
                                                    Method::GenerateReceiptVoucher,
                                                    Method::LogOff};

inline const char* MethodName(Method m) {
  static constexpr std::array<const char*, 10> kNames = {"GetCustomers",
                                                         "GetSuppliers",
                                                         "GetCustomer",
                                                         "GetSupplier",
                                                         "GetCustomerByGUID",
                                                         "GetSupplierByGUID",
                                                         "SetVouchPayState",
                                                         "GeneratePayMentOrder",
                                                         "GenerateReceiptVoucher",
                                                         "LogOff"};
  return kNames[static_cast<size_t>(m)];
}

inline size_t ArgumentCount(Method m) {
  switch (m) {
    case Method::GetCustomers:
    case Method::GetSuppliers:
    case Method::LogOff:
      return 1;
    case Method::GeneratePayMentOrder:
    case Method::GenerateReceiptVoucher:
      return 3;
    default:
      return 2;
  }
}

inline bool IsGeneration(Method m) {
  return m == Method::GeneratePayMentOrder || m == Method::GenerateReceiptVoucher;
}

// One call's arguments, passed by reference: after the call they hold what the method left there.
struct Arguments {
  std::string login{};
  std::string text{};  // Abbreviation, GUID, VouchPayStateXML or the voucher document
  bool flag = true;
};

// Arguments every method accepts on the fixtures' stand-in host (customer 华信科技 / G-C001,
// supplier 滨海钢材 / G-V001, bill B1), with pay_items as the VouchPayStateXML. The voucher names
// the identifier PAY-EXIST, which the fixtures store beforehand, so the facade's refusal ends it.
inline Arguments BenignArguments(Method m, std::string login, std::string pay_items) {
  Arguments a{std::move(login)};
  switch (m) {
    case Method::GetCustomer:
      a.text = "华信科技";
      break;
    case Method::GetSupplier:
      a.text = "滨海钢材";
      break;
    case Method::GetCustomerByGUID:
      a.text = "G-C001";
      break;
    case Method::GetSupplierByGUID:
      a.text = "G-V001";
      break;
    case Method::SetVouchPayState:
      a.text = std::move(pay_items);
      break;
    case Method::GeneratePayMentOrder:
    case Method::GenerateReceiptVoucher:
      a.text = std::string("<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>") +
               (m == Method::GeneratePayMentOrder ? "V001" : "C001") +
               "</PartyCode><Amount>1.00</Amount><UniqueID>PAY-EXIST</UniqueID></Voucher>";
      break;
    default:
      break;
  }
  return a;
}

// Calls the method through its slot of the method table.
inline std::string CallThroughTable(InterfaceClient& component, Method m, Arguments& a) {
  switch (m) {
    case Method::GetCustomers:
      return component.GetCustomers(a.login);
    case Method::GetSuppliers:
      return component.GetSuppliers(a.login);
    case Method::GetCustomer:
      return component.GetCustomer(a.login, a.text);
    case Method::GetSupplier:
      return component.GetSupplier(a.login, a.text);
    case Method::GetCustomerByGUID:
      return component.GetCustomerByGUID(a.login, a.text);
    case Method::GetSupplierByGUID:
      return component.GetSupplierByGUID(a.login, a.text);
    case Method::SetVouchPayState:
      return component.SetVouchPayState(a.login, a.text);
    case Method::GeneratePayMentOrder:
      return component.GeneratePayMentOrder(a.login, a.text, a.flag);
    case Method::GenerateReceiptVoucher:
      return component.GenerateReceiptVoucher(a.login, a.text, a.flag);
    case Method::LogOff:
      break;
  }
  return component.LogOff(a.login);
}

// Calls the method by name, as a late-bound caller does.
inline std::string CallByName(const Object& component, Method m, Arguments& a) {
  std::vector<Variant> args = {Variant(a.login)};
  if (ArgumentCount(m) >= 2) args.emplace_back(a.text);
  if (ArgumentCount(m) == 3) args.emplace_back(a.flag);
  std::string answer = component.invoke(MethodName(m), args).to_text();
  a.login = std::string(args[0].text_view());
  if (args.size() >= 2) a.text = std::string(args[1].text_view());
  if (args.size() == 3) a.flag = args[2].to_bool();
  return answer;
}

// The answer of a call, or the failure it reached its caller with.
struct Outcome {
  std::optional<std::string> answer;
  std::optional<Error> failure;
};

template <class F>
Outcome Attempt(F&& call) {
  try {
    return {call(), std::nullopt};
  } catch (const Error& e) {
    return {std::nullopt, e};
  }
}

}  // namespace quorvane::test
