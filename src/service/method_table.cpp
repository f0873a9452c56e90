/*
 * Turns a late-bound call, a method name plus Variant arguments, into a typed call on Interface. A
 * static table pairs each name with its parameter kinds and a small adapter. invoke_by_name finds
 * the entry, checks the argument count, sorts the converted arguments into a text list and a flag
 * list, runs the adapter, then copies changed texts back to the caller.
 */
#include "method_table.hpp"

#include <quorvane/error.hpp>

#include <algorithm>
#include <cctype>

namespace quorvane::service {
namespace {

constexpr const char* kSource = "Quorvane.Interface";

bool iequals(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal is given no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char can hold
           // for non-ASCII bytes, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Accepts text, empty and integer values; any other type throws a type mismatch.
std::string text_of(const Variant& v) {
  if (v.type() == QV_VT_TEXT || v.type() == QV_VT_EMPTY || v.type() == QV_VT_INT)
    return v.to_text();
  throw Error(QV_E_TYPE_MISMATCH, kSource, "类型不匹配：此参数应为文本");
}

}  // namespace

const std::vector<Method>& methods() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. An adapter must capture nothing, as call is a plain function pointer.
  static const std::vector<Method> table = {
      {"GetCustomers",
       {Param::Text},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>&) -> Variant {
         return o.GetCustomers(t[0]);
       }},
      {"GetSuppliers",
       {Param::Text},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>&) -> Variant {
         return o.GetSuppliers(t[0]);
       }},
      {"GetCustomer",
       {Param::Text, Param::Text},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>&) -> Variant {
         return o.GetCustomer(t[0], t[1]);
       }},
      {"GetSupplier",
       {Param::Text, Param::Text},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>&) -> Variant {
         return o.GetSupplier(t[0], t[1]);
       }},
      {"GetCustomerByGUID",
       {Param::Text, Param::Text},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>&) -> Variant {
         return o.GetCustomerByGUID(t[0], t[1]);
       }},
      {"GetSupplierByGUID",
       {Param::Text, Param::Text},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>&) -> Variant {
         return o.GetSupplierByGUID(t[0], t[1]);
       }},
      {"SetVouchPayState",
       {Param::Text, Param::Text},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>&) -> Variant {
         return o.SetVouchPayState(t[0], t[1]);
       }},
      {"GeneratePayMentOrder",
       {Param::Text, Param::Text, Param::Boolean},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>& f) -> Variant {
         // Flags are numbered apart from texts: the third argument is the first Boolean, so f[0].
         bool IsCustumer = f[0];
         return o.GeneratePayMentOrder(t[0], t[1], IsCustumer);
       }},
      {"GenerateReceiptVoucher",
       {Param::Text, Param::Text, Param::Boolean},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>& f) -> Variant {
         bool IsVendor = f[0];
         return o.GenerateReceiptVoucher(t[0], t[1], IsVendor);
       }},
      {"LogOff",
       {Param::Text},
       [](Interface& o, std::vector<std::string>& t, std::vector<bool>&) -> Variant {
         return o.LogOff(t[0]);
       }},
  };
  return table;
}

Variant invoke_by_name(Interface& object, std::string_view name, std::span<Variant> args) {
  const auto& table = methods();
  auto method = std::find_if(table.begin(), table.end(),
                             [&](const Method& m) { return iequals(m.name, name); });
  if (method == table.end())
    throw Error(QV_E_UNKNOWN_NAME, kSource, "对象不支持方法 " + std::string(name));
  // The count must match exactly; the loops below index params by argument position, and the
  // adapters index the lists unchecked.
  if (args.size() != method->params.size())
    throw Error(QV_E_BAD_ARGUMENT_COUNT, kSource,
                std::string("方法 ") + method->name + " 需要 " +
                    std::to_string(method->params.size()) + " 个参数");

  std::vector<std::string> texts;
  std::vector<bool> flags;
  // Every argument is converted before the call, so a conversion that throws leaves the method
  // unrun.
  for (size_t i = 0; i < args.size(); ++i) {
    if (method->params[i] == Param::Text)
      texts.push_back(text_of(args[i]));
    else
      flags.push_back(args[i].to_bool());
  }
  // If the method throws, the write-back is skipped and the caller's arguments stay as passed.
  Variant result = method->call(object, texts, flags);

  // By reference: write back the texts the method changed. A Boolean is only read, so the
  // caller's value stays as it was passed (-1, "1" or True alike).
  size_t t = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (method->params[i] != Param::Text) continue;
    if (args[i].text_view() != texts[t]) args[i] = Variant(texts[t]);
    // Advances for Text parameters only, keeping t in step with texts when a Boolean is skipped.
    ++t;
  }
  return result;
}

}  // namespace quorvane::service
