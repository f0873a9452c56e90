// Late-bound arguments a careless or hostile caller may pass, which lead nowhere: a null pointer
// behind VT_BYREF, or VT_BYREF | VT_VARIANT chains the platform does not allow (one pointing at
// itself, two levels deep). A callee must refuse each with DISP_E_TYPEMISMATCH and its position,
// and must neither crash nor recurse. Shared by the probes of the runtime and callers stages.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <array>

namespace unreadable {

// What an argument may point at.
struct Storage {
  VARIANT inner;
  VARIANT innermost;
};

// make writes the argument into its place in rgvarg (it may point at that place itself).
struct Case {
  const char* name;
  void (*make)(VARIANT& argument, Storage& storage);
};

// Makes the case's argument in place; nothing it makes needs clearing.
inline void make(const Case& c, VARIANT& argument, Storage& storage) {
  VariantInit(&argument);
  VariantInit(&storage.inner);
  VariantInit(&storage.innermost);
  c.make(argument, storage);
}

inline const std::array<Case, 8> kCases = {{
    {"null BSTR reference", [](VARIANT& a, Storage&) { a.vt = VT_BYREF | VT_BSTR; }},
    {"null integer reference", [](VARIANT& a, Storage&) { a.vt = VT_BYREF | VT_I4; }},
    {"null object reference", [](VARIANT& a, Storage&) { a.vt = VT_BYREF | VT_DISPATCH; }},
    {"null array reference", [](VARIANT& a, Storage&) { a.vt = VT_BYREF | VT_ARRAY | VT_VARIANT; }},
    {"null VARIANT reference", [](VARIANT& a, Storage&) { a.vt = VT_BYREF | VT_VARIANT; }},
    {"VARIANT reference to itself",
     [](VARIANT& a, Storage&) {
       a.vt = VT_BYREF | VT_VARIANT;
       a.pvarVal = &a;
     }},
    {"VARIANT reference two levels deep",
     [](VARIANT& a, Storage& s) {
       s.innermost.vt = VT_I4;
       s.innermost.lVal = 1;
       s.inner.vt = VT_BYREF | VT_VARIANT;
       s.inner.pvarVal = &s.innermost;
       a.vt = VT_BYREF | VT_VARIANT;
       a.pvarVal = &s.inner;
     }},
    {"null BSTR reference inside a VARIANT reference",
     [](VARIANT& a, Storage& s) {
       s.inner.vt = VT_BYREF | VT_BSTR;
       a.vt = VT_BYREF | VT_VARIANT;
       a.pvarVal = &s.inner;
     }},
}};

}  // namespace unreadable
