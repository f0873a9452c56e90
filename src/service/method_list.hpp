// The methods of Quorvane.Interface: the one list every table of the class is built from or
// checked against. A method's place in the list is its place in the C table (qv_interface_vtbl of
// include/quorvane/interface.h), in the vtable of the dual interface _Interface and, plus one, its
// DISPID. The two tables that callers compile against (interface.h and the IDL) are written out by
// hand, since their order is an ABI; the build checks both against this list, so a method added,
// dropped or moved in one place but not the others fails to compile instead of misrouting calls.
//
// QUORVANE_INTERFACE_METHODS(X) expands X(Name, Shape) for each method, in order. Shape names the
// parameters, which every method takes by reference and which are the same in every table:
//   text1          LoginXML
//   text2          LoginXML, one more text
//   document_flag  LoginXML, a document the product facade may rewrite, a Boolean that is only read
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#define QUORVANE_INTERFACE_METHODS(X)      \
  X(GetCustomers, text1)                   \
  X(GetSuppliers, text1)                   \
  X(GetCustomer, text2)                    \
  X(GetSupplier, text2)                    \
  X(GetCustomerByGUID, text2)              \
  X(GetSupplierByGUID, text2)              \
  X(SetVouchPayState, text2)               \
  X(GeneratePayMentOrder, document_flag)   \
  X(GenerateReceiptVoucher, document_flag) \
  X(LogOff, text1)

namespace quorvane::service {

enum class Shape { text1, text2, document_flag };

enum class Param { Text, Boolean };

// A method's place in the list.
enum class MethodId : size_t {
#define QUORVANE_METHOD_ID(name, shape) name,
  QUORVANE_INTERFACE_METHODS(QUORVANE_METHOD_ID)
#undef QUORVANE_METHOD_ID
};

struct MethodEntry {
  std::string_view name;
  Shape shape;
};

inline constexpr std::array kMethodList = {
#define QUORVANE_METHOD_ENTRY(name, shape) MethodEntry{#name, Shape::shape},
    QUORVANE_INTERFACE_METHODS(QUORVANE_METHOD_ENTRY)
#undef QUORVANE_METHOD_ENTRY
};

inline constexpr size_t kMethodCount = kMethodList.size();

constexpr size_t place_of(MethodId id) {
  return static_cast<size_t>(id);
}

inline constexpr Param kText1Params[] = {Param::Text};
inline constexpr Param kText2Params[] = {Param::Text, Param::Text};
inline constexpr Param kDocumentFlagParams[] = {Param::Text, Param::Text, Param::Boolean};

// The parameters of a shape, in the caller's order.
constexpr std::span<const Param> params_of(Shape shape) {
  switch (shape) {
    case Shape::text1:
      return kText1Params;
    case Shape::text2:
      return kText2Params;
    case Shape::document_flag:
      return kDocumentFlagParams;
  }
  return {};
}

}  // namespace quorvane::service
