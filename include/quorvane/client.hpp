// C++ view of the component runtime for callers: variants, object references, CreateObject.
#pragma once

#include <quorvane/component.h>
#include <quorvane/error.hpp>
#include <quorvane/text.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// Owns a qv_variant. Text is copied into runtime-owned memory, except a Text, which is taken over.
class Variant {
 public:
  Variant() noexcept : v_{} {}
  Variant(bool b) noexcept
      : v_{} {  // NOLINT: implicit on purpose, like the arguments it stands for
    v_.type = QV_VT_BOOL;
    v_.boolean = b ? 1 : 0;
  }
  Variant(int64_t i) noexcept : v_{} {  // NOLINT
    v_.type = QV_VT_INT;
    v_.integer = i;
  }
  Variant(int i) noexcept : Variant(static_cast<int64_t>(i)) {}  // NOLINT
  Variant(std::string_view s) : v_{} {                           // NOLINT
    v_.type = QV_VT_TEXT;
    set_text(s);
  }
  Variant(const char* s) : Variant(std::string_view(s)) {}         // NOLINT
  Variant(const std::string& s) : Variant(std::string_view(s)) {}  // NOLINT
  // Takes the text over without copying it.
  Variant(Text&& t) noexcept : v_{} {  // NOLINT
    v_.type = QV_VT_TEXT;
    v_.text = t.release();
  }

  Variant(const Variant& other) : v_{} { *this = other; }
  Variant& operator=(const Variant& other) {
    if (this == &other) return *this;
    qv_variant_clear(&v_);
    v_.type = other.v_.type;
    v_.boolean = other.v_.boolean;
    v_.integer = other.v_.integer;
    if (v_.type == QV_VT_TEXT) set_text(other.text_view());
    return *this;
  }
  Variant(Variant&& other) noexcept : v_(other.v_) { other.v_ = qv_variant{}; }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      qv_variant_clear(&v_);
      v_ = other.v_;
      other.v_ = qv_variant{};
    }
    return *this;
  }
  ~Variant() { qv_variant_clear(&v_); }

  qv_vartype type() const noexcept { return static_cast<qv_vartype>(v_.type); }
  bool is_empty() const noexcept { return v_.type == QV_VT_EMPTY; }

  // The text a text variant holds; empty for other types.
  std::string_view text_view() const noexcept {
    return v_.type == QV_VT_TEXT && v_.text.data ? std::string_view(v_.text.data, v_.text.size)
                                                 : std::string_view();
  }

  // Reads the value as text the way a late-bound caller converts it: booleans become "True" or
  // "False", integers their decimal form, empty the empty text.
  std::string to_text() const {
    switch (v_.type) {
      case QV_VT_BOOL:
        return v_.boolean ? "True" : "False";
      case QV_VT_INT:
        return std::to_string(v_.integer);
      case QV_VT_TEXT:
        return std::string(text_view());
      default:
        return std::string();
    }
  }

  // Reads the value as a truth value the way a late-bound caller coerces it: integers and numeric
  // text are true when non-zero, and "True" and "False" are read in any case. Throws Error (type
  // mismatch) for any other text, and for an empty value.
  bool to_bool() const {
    switch (v_.type) {
      case QV_VT_BOOL:
        return v_.boolean != 0;
      case QV_VT_INT:
        return v_.integer != 0;
      case QV_VT_TEXT:
        if (std::optional<bool> truth = truth_of_text(text_view())) return *truth;
        [[fallthrough]];
      default:
        throw Error(QV_E_TYPE_MISMATCH, "Quorvane.Runtime", "类型不匹配：值不能作为布尔值读取");
    }
  }

  // Reads a host component's answer as a truth value the way the host's own language tests one:
  // as to_bool, except that an empty answer (a function that never set its result) is false.
  bool to_bool_or_false() const { return !is_empty() && to_bool(); }

  qv_variant* raw() noexcept { return &v_; }
  const qv_variant* raw() const noexcept { return &v_; }

 private:
  static bool same_letters(std::string_view text, std::string_view word) noexcept {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  }
  // "True"/"False" in any case, or a decimal number with an optional sign and fraction between
  // spaces (" -1 ", "0.5", "+.0"): non-zero is true. Any other text is no truth value.
  static std::optional<bool> truth_of_text(std::string_view text) noexcept {
    if (same_letters(text, "true")) return true;
    if (same_letters(text, "false")) return false;
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    bool digits = false, non_zero = false, point = false;
    for (char c : text) {
      if (c == '.' && !point) {
        point = true;
      } else if (c >= '0' && c <= '9') {
        digits = true;
        non_zero = non_zero || c != '0';
      } else {
        return std::nullopt;
      }
    }
    if (!digits) return std::nullopt;
    return non_zero;
  }

  void set_text(std::string_view s) {
    if (qv_text_set(&v_.text, s.data(), s.size()) != QV_OK)
      throw Error(QV_E_OUT_OF_MEMORY, "Quorvane.Runtime", "内存不足");
  }
  qv_variant v_;
};

static_assert(sizeof(Variant) == sizeof(qv_variant),
              "Variant arrays are passed as qv_variant arrays");

// How a typed call means one argument (qv_arg_kind).
enum class Pass : int32_t {
  any_by_ref = QV_ARG_ANY_BY_REF,
  text_by_ref = QV_ARG_TEXT_BY_REF,
  text_by_value = QV_ARG_TEXT_BY_VALUE,
  bool_by_ref = QV_ARG_BOOL_BY_REF,
};

// A counted reference to a qv_object.
class Object {
 public:
  Object() noexcept = default;
  // Takes over a reference the caller already owns.
  static Object adopt(qv_object* p) noexcept {
    Object o;
    o.p_ = p;
    return o;
  }
  Object(const Object& other) noexcept : p_(other.p_) {
    if (p_) p_->vtbl->add_ref(p_);
  }
  Object& operator=(Object other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  Object(Object&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~Object() { reset(); }

  void reset() noexcept {
    if (qv_object* p = std::exchange(p_, nullptr)) p->vtbl->release(p);
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  qv_object* get() const noexcept { return p_; }

  // Calls a method by name; args are passed by reference and may come back changed.
  Variant invoke(const std::string& name, std::span<Variant> args) const {
    require();
    Variant result;
    qv_error error{};
    check(p_->vtbl->invoke(p_, name.c_str(), args.empty() ? nullptr : args[0].raw(), args.size(),
                           result.raw(), &error),
          error);
    return result;
  }
  Variant invoke(const std::string& name) const { return invoke(name, std::span<Variant>()); }

  // Calls a method by name with each argument passed as passing says: an object that takes typed
  // calls (a COM object) gets them so; any other gets every argument by reference, and an argument
  // meant by value is given back to the caller as it was.
  Variant invoke(const std::string& name, std::span<Variant> args,
                 std::span<const Pass> passing) const {
    require();
    if (passing.size() != args.size())
      throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数与其传递方式的个数不一致");
    if (Object typed = typed_call()) {
      Variant result;
      qv_error error{};
      const auto* table = reinterpret_cast<const qv_typed_call_vtbl*>(typed.p_->vtbl);
      check(table->invoke_typed(typed.p_, name.c_str(), args.empty() ? nullptr : args[0].raw(),
                                reinterpret_cast<const int32_t*>(passing.data()), args.size(),
                                result.raw(), &error),
            error);
      return result;
    }
    std::vector<std::pair<size_t, Variant>> by_value;
    for (size_t i = 0; i < args.size(); ++i)
      if (passing[i] == Pass::text_by_value) by_value.emplace_back(i, args[i]);
    Variant result = invoke(name, args);
    for (auto& [i, value] : by_value) args[i] = std::move(value);
    return result;
  }

  // The same object through the table of interface iid, as a new reference.
  Object query(const char* iid) const {
    require();
    qv_object* out = nullptr;
    qv_error error{};
    check(p_->vtbl->query_interface(p_, iid, &out, &error), error);
    return adopt(out);
  }

 private:
  void require() const {
    if (!p_) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "对象引用为空");
  }
  // The object's typed-call table, or an empty reference when it has none.
  Object typed_call() const {
    qv_object* out = nullptr;
    qv_error error{};
    if (p_->vtbl->query_interface(p_, QV_IID_TYPED_CALL, &out, &error) == QV_OK && out)
      return adopt(out);
    qv_error_clear(&error);
    return Object();
  }
  qv_object* p_ = nullptr;
};

// A deployment setting of the registry in force, or fallback when the key is absent or empty.
inline std::string RegistrySetting(const char* key, const std::string& fallback) {
  qv_text value{};
  qv_error error{};
  check(qv_registry_get_setting(key, &value, &error), error);
  std::string found = value.size ? std::string(value.data, value.size) : fallback;
  qv_text_clear(&value);
  return found;
}

// Creates an object of the class registered under the programmatic identifier.
// Throws Error when the identifier is not registered or its library cannot serve it.
inline Object CreateObject(const std::string& progid) {
  qv_object* out = nullptr;
  qv_error error{};
  check(qv_create_object(progid.c_str(), &out, &error), error);
  return Object::adopt(out);
}

}  // namespace quorvane
