#!/usr/bin/env bash
# The build-time checks of the type library against the component's method list: the IDL as it is
# compiles, and each way an IDL can drift from the list (methods in another order, a DISPID that is
# not the method's place plus one or none at all, other parameters, a method the list does not
# have) fails to compile with the check's own message. Each case runs widl on its own copy of the
# IDL, reads its DISPIDs as the build does, and compiles src/service/windows/interface_layout.cpp.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup
root=$(cd "$(dirname "$0")/../.." && pwd)
idl="$root/src/service/windows/quorvane.idl"
source "$QUORVANE_WIN_BUILD/tests/windows/interface_tools.sh"

swap='/\[id(1)\] HRESULT GetCustomers/{h;d}; /\[id(2)\] HRESULT GetSuppliers/{s/id(2)/id(1)/;p;x;s/id(1)/id(2)/}'
# NAME | SED SCRIPT THAT CHANGES THE IDL (empty: none) | MESSAGE EXPECTED (empty: the case compiles)
cases=$(cat <<TABLE
as it is||
two methods swapped, DISPIDs kept with their places|$swap|GetCustomers is not in the place the method list gives it
a DISPID that is not the place plus one|s/\[id(10)\] HRESULT LogOff/[id(11)] HRESULT LogOff/|the [id(n)] of LogOff is not its place
a method without a DISPID|s/\[id(10)\] HRESULT LogOff/HRESULT LogOff/|the [id(n)] of LogOff is not its place
a parameter of another type|s/HRESULT GetCustomers(\[in, out\] BSTR\* LoginXML/HRESULT GetCustomers([in, out] VARIANT* LoginXML/|GetCustomers does not have the parameters of its shape
a method the list does not have|/HRESULT LogOff/a\    [id(11)] HRESULT Extra([out, retval] BSTR* Result);|has a method that is not in the method list
TABLE
)

n=0
while IFS='|' read -r name script message; do
  n=$((n + 1))
  dir="$work/case-$n"
  mkdir -p "$dir"
  if [ -n "$script" ]; then sed -e "$script" "$idl" >"$dir/quorvane.idl"; else cp "$idl" "$dir/quorvane.idl"; fi
  if [ -n "$script" ] && cmp -s "$idl" "$dir/quorvane.idl"; then
    fail "$name" "the IDL no longer holds the text the case changes"
    continue
  fi
  if ! "${widl[@]}" -h -o "$dir/quorvane_h.h" "$dir/quorvane.idl" >"$dir/widl.log" 2>&1; then
    fail "$name" "widl refused it: $(head -c 400 "$dir/widl.log")"
    continue
  fi
  cmake -DIDL="$dir/quorvane.idl" -DOUTPUT="$dir/quorvane_dispids.hpp" \
    -P "$root/cmake/idl-dispids.cmake" >"$dir/dispids.log" 2>&1
  status=0
  "$cxx" -std=c++20 -fsyntax-only -I "$dir" -I "$root/src" -I "$root/include" \
    "$root/src/service/windows/interface_layout.cpp" >"$dir/cxx.log" 2>&1 || status=$?
  if [ -z "$message" ]; then
    if [ "$status" = 0 ]; then pass "$name: compiles"; else fail "$name" "$(head -c 600 "$dir/cxx.log")"; fi
  elif [ "$status" = 0 ]; then
    fail "$name" "compiles, but the checks should refuse it"
  elif grep -qF -- "$message" "$dir/cxx.log"; then
    pass "$name: refused ($message)"
  else
    fail "$name" "refused without '$message': $(head -c 600 "$dir/cxx.log")"
  fi
done <<<"$cases"
stage_end
