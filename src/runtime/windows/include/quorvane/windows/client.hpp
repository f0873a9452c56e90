// Calls on objects the runtime made through COM, with the answer in the platform's own form.
#pragma once

#include <quorvane/client.hpp>
#include <quorvane/windows/variant.hpp>

#include <span>
#include <string>

namespace quorvane::windows {

// Calls a method by name, as Object::invoke does (each argument by reference, what the callee
// changed written back into args), but leaves the answer as the platform gave it: a text stays
// its BSTR, for a caller that converts it a piece at a time rather than whole. object must come
// from CreateObject. Throws Error as Object::invoke does; QV_E_INVALID_ARGUMENT for any other
// object.
void invoke_by_name(const Object& object, const std::string& name, std::span<Variant> args,
                    ComVariant& answer);

}  // namespace quorvane::windows
