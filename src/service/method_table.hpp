// The method table of Quorvane.Interface, built from the method list: names, parameters and how
// each is called by name, with the rules both builds read late-bound arguments by.
#pragma once

#include "interface.hpp"
#include "method_list.hpp"

#include <quorvane/client.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::service {

struct Method {
  std::string_view name;
  Shape shape;
  std::span<const Param> params;
  // Calls the method with arguments already converted; by-reference arguments may change.
  Variant (*call)(Interface&, std::vector<std::string>& texts, std::vector<bool>& flags);
};

// The methods in list order.
std::span<const Method> methods();

// The method of that name, compared without regard to ASCII case, or nullptr.
const Method* find_method(std::string_view name);

// A late-bound argument as a text parameter reads it: text, an integer's decimal form, or the
// empty text for Empty; nothing for a Boolean, which is no text.
std::optional<std::string> text_argument(const Variant& value);

// A late-bound argument as a Boolean parameter reads it: as Variant::to_bool does, with Empty (an
// uninitialised variable) read as false, as the platform's coercion reads it; nothing for a value
// that is no truth value.
std::optional<bool> flag_argument(const Variant& value);

// The failures of a late-bound call whose arguments do not fit, as both builds report them (the
// Windows runtime turns the platform's DISP_E_BADPARAMCOUNT and DISP_E_TYPEMISMATCH into the same
// errors). name is the method's name as the caller wrote it.
Error bad_argument_count(std::string_view name);
Error argument_type_mismatch(std::string_view name);

// Calls a method by name (compared without regard to ASCII case) with late-bound arguments, which
// are passed by reference: text a method changes comes back in its argument.
Variant invoke_by_name(Interface& object, std::string_view name, std::span<Variant> args);

}  // namespace quorvane::service
