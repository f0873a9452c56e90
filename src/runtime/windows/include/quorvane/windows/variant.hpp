// Late-bound values across COM: quorvane::Variant on our side, VARIANT on the platform's.
#pragma once

#include <quorvane/client.hpp>

#include <windows.h>

#include <oaidl.h>

#include <optional>

namespace quorvane::windows {

// An owned VARIANT, cleared when it goes.
class ComVariant {
 public:
  ComVariant() noexcept { VariantInit(&v_); }
  ComVariant(const ComVariant&) = delete;
  ComVariant& operator=(const ComVariant&) = delete;
  ~ComVariant() { VariantClear(&v_); }

  VARIANT& get() noexcept { return v_; }
  const VARIANT& get() const noexcept { return v_; }
  // A copy of another VARIANT, references and all. Throws Error.
  void copy_from(const VARIANT& other);

 private:
  VARIANT v_;
};

// Whether v can be read without following a null pointer: every VT_BYREF pointer is set, and a
// VT_BYREF | VT_VARIANT leads to a VARIANT that is no VT_BYREF | VT_VARIANT itself (the platform
// allows one level of that indirection; a deeper chain may loop back on itself).
bool readable(const VARIANT& v) noexcept;

// The place in params.rgvarg of the first argument, in the caller's order, that is not readable.
std::optional<UINT> unreadable_argument(const DISPPARAMS& params) noexcept;

// The value a VARIANT holds, directly or through a reference: a BSTR is text, VT_BOOL a Boolean,
// the integer types integers, VT_EMPTY and VT_NULL empty; anything else is read as text the way
// the platform converts it (VariantChangeType to BSTR). Throws Error (type mismatch, overflow); a
// VARIANT that is not readable is a type mismatch.
Variant to_variant(const VARIANT& v);

// Puts value into out (cleared first): text as a BSTR, a Boolean as VT_BOOL, an integer as VT_I4
// when it fits, else VT_I8. Throws Error.
void set_variant(VARIANT& out, const Variant& value);

// Writes value through the by-reference argument reference (VT_BYREF | type), converted to the
// type the reference points at; a VARIANT it points at takes the value as set_variant puts it.
// Throws Error (type mismatch, overflow) when the value does not convert.
void store_by_reference(VARIANT& reference, const Variant& value);

// Whether two VARIANTs hold values of the same type that compare equal (texts unit by unit).
bool same_value(const VARIANT& a, const VARIANT& b);

// Whether two Variants hold the same type and value.
bool same_value(const Variant& a, const Variant& b) noexcept;

}  // namespace quorvane::windows
