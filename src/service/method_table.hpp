// The method table of Quorvane.Interface: names, parameters and how each is called by name.
#pragma once

#include "interface.hpp"

#include <quorvane/client.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::service {

enum class Param { Text, Boolean };

struct Method {
  const char* name;
  std::vector<Param> params;
  // Calls the method with arguments already converted; by-reference arguments may change.
  Variant (*call)(Interface&, std::vector<std::string>& texts, std::vector<bool>& flags);
};

// The methods in table order.
const std::vector<Method>& methods();

// Calls a method by name (compared without regard to ASCII case) with late-bound arguments, which
// are passed by reference: text a method changes comes back in its argument.
Variant invoke_by_name(Interface& object, std::string_view name, std::span<Variant> args);

}  // namespace quorvane::service
