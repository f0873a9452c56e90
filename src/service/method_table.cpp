#include "method_table.hpp"

#include <quorvane/error.hpp>

#include <algorithm>
#include <array>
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

template <auto M>
Variant call_text1(Interface& o, std::vector<std::string>& t, std::vector<bool>&) {
  return (o.*M)(t[0]);
}

template <auto M>
Variant call_text2(Interface& o, std::vector<std::string>& t, std::vector<bool>&) {
  return (o.*M)(t[0], t[1]);
}

template <auto M>
Variant call_document_flag(Interface& o, std::vector<std::string>& t, std::vector<bool>& f) {
  bool flag = f[0];
  return (o.*M)(t[0], t[1], flag);
}

constexpr std::array<Method, kMethodCount> kMethods = {{
#define QUORVANE_METHOD(name, shape) \
  {#name, Shape::shape, params_of(Shape::shape), &call_##shape<&Interface::name>},
    QUORVANE_INTERFACE_METHODS(QUORVANE_METHOD)
#undef QUORVANE_METHOD
}};

}  // namespace

std::span<const Method> methods() {
  return kMethods;
}

const Method* find_method(std::string_view name) {
  auto method = std::find_if(kMethods.begin(), kMethods.end(),
                             [&](const Method& m) { return iequals(m.name, name); });
  return method == kMethods.end() ? nullptr : &*method;
}

std::optional<std::string> text_argument(const Variant& value) {
  if (value.type() == QV_VT_TEXT || value.type() == QV_VT_EMPTY || value.type() == QV_VT_INT)
    return value.to_text();
  return std::nullopt;
}

std::optional<bool> flag_argument(const Variant& value) {
  if (value.is_empty()) return false;
  try {
    return value.to_bool();
  } catch (const Error& e) {
    if (e.code() != QV_E_TYPE_MISMATCH) throw;
    return std::nullopt;
  }
}

Error bad_argument_count(std::string_view name) {
  return Error(QV_E_BAD_ARGUMENT_COUNT, kSource, "方法 " + std::string(name) + " 的参数个数不对");
}

Error argument_type_mismatch(std::string_view name) {
  return Error(QV_E_TYPE_MISMATCH, "Quorvane.Runtime",
               "类型不匹配：方法 " + std::string(name) + " 不接受所给的参数");
}

Variant invoke_by_name(Interface& object, std::string_view name, std::span<Variant> args) {
  const Method* method = find_method(name);
  if (!method) throw Error(QV_E_UNKNOWN_NAME, kSource, "对象不支持方法 " + std::string(name));
  if (args.size() != method->params.size()) throw bad_argument_count(name);

  std::vector<std::string> texts;
  std::vector<bool> flags;
  for (size_t i = 0; i < args.size(); ++i) {
    if (method->params[i] == Param::Text) {
      std::optional<std::string> text = text_argument(args[i]);
      if (!text) throw argument_type_mismatch(name);
      texts.push_back(std::move(*text));
    } else {
      std::optional<bool> flag = flag_argument(args[i]);
      if (!flag) throw argument_type_mismatch(name);
      flags.push_back(*flag);
    }
  }
  Variant result = method->call(object, texts, flags);

  // By reference: write back the texts the method changed. A Boolean is only read, so the
  // caller's value stays as it was passed (-1, "1" or True alike).
  size_t t = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (method->params[i] != Param::Text) continue;
    if (args[i].text_view() != texts[t]) args[i] = Variant(texts[t]);
    ++t;
  }
  return result;
}

}  // namespace quorvane::service
