# cmake -DIDL=FILE -DOUTPUT=FILE -P idl-dispids.cmake
# Writes OUTPUT, a C++ header with the methods the IDL declares with [id(n)], in its order, so that
# the compiler can check the DISPIDs written in the IDL against the component's method list.
file(READ "${IDL}" idl)
# Comments may mention methods: only declarations count.
string(REGEX REPLACE "//[^\n]*" "" idl "${idl}")
string(REGEX MATCHALL "\\[[ \t\r\n]*id\\([ \t]*[0-9]+[ \t]*\\)[^]]*\\][ \t\r\n]*HRESULT[ \t\r\n]+[A-Za-z_][A-Za-z0-9_]*"
  declarations "${idl}")
set(entries "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE "^\\[[ \t\r\n]*id\\([ \t]*([0-9]+).*HRESULT[ \t\r\n]+([A-Za-z0-9_]+)$"
    "    {\"\\2\", \\1},\n" entry "${declaration}")
  string(APPEND entries "${entry}")
endforeach()
get_filename_component(idl_name "${IDL}" NAME)
set(text "// Generated from ${idl_name} by cmake/idl-dispids.cmake: the methods it declares with their
// DISPIDs, in its order.
#pragma once

#include <string_view>

namespace quorvane::service::idl {

struct Dispid {
  std::string_view name;
  long id;
};

inline constexpr Dispid kDispids[] = {
${entries}};

}  // namespace quorvane::service::idl
")
# Rewritten only when it changes, so that an edit of the IDL's comments rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
