#!/usr/bin/env bash
# The COM runtime and server kit under Wine. A VBScript caller calls the echo component
# (tests/runtime/echo_component.cpp as a COM library) the way scripts do: failures' numbers and
# sources in Err, a variable passed by reference written back. Then one probe process registers
# the component itself, calls it by name through qv_create_object (write-back, codes and texts of
# failures both ways), reads and writes settings, and unregisters it. Needs the stage environment
# of scripts/test-windows (WINEPREFIX, QUORVANE_WIN_BUILD, ...).
set -uo pipefail
bin=${QUORVANE_WIN_BUILD:?}/bin
# The regsvr32 and script host of the build's bitness: a caller of the other one proves nothing.
: "${QUORVANE_WIN_SYSTEM:?}" "${QUORVANE_WIN_LOADER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
dll=$(winepath -w "$bin/quorvane-test-echo.dll" 2>/dev/null)

# --- a script caller -----------------------------------------------------------------------------
cat >"$work/echo.vbs" <<'VBS'
Dim o, t
Set o = WScript.CreateObject("Quorvane.Test.Echo")
On Error Resume Next
o.Fail
WScript.Echo "Fail " & Err.Number & " " & Err.Source
Err.Clear
o.Nope
WScript.Echo "Nope " & Err.Number & " " & Err.Source
Err.Clear
On Error GoTo 0
t = "a"
o.Append t, "b"
WScript.Echo "Append " & t
WScript.Echo "end"
VBS
"$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\regsvr32.exe" /s "$dll" >"$work/regsvr32.out" 2>&1 || {
  echo "FAIL: regsvr32 of the echo component"
  failed=1
}
"$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\cscript.exe" //nologo "$(winepath -w "$work/echo.vbs" 2>/dev/null)" >"$work/vbs.out" 2>&1
tr -d '\r' <"$work/vbs.out" >"$work/vbs.lines"
while IFS='|' read -r name expected; do
  if grep -qxF "$expected" "$work/vbs.lines"; then
    echo "ok: script: $name"
  else
    echo "FAIL: script: $name: no line '$expected' in:"
    sed 's/^/    /' "$work/vbs.lines"
    failed=1
  fi
done <<'CASES'
code in a word is Err.Number|Fail 4242 Quorvane.Test.Echo
negative code is Err.Number|Nope -110 Quorvane.Test.Echo
variable written back|Append ab
script ran to its end|end
CASES

# --- the runtime's own caller --------------------------------------------------------------------
wine "$bin/quorvane-runtime-probe.exe" "$dll" >"$work/out" 2>"$work/err"
status=$?
tr -d '\r' <"$work/out" >"$work/lines"
cat "$work/lines"
if [ "$status" -ne 0 ]; then
  echo "FAIL: probe: exited with status $status"
  sed 's/^/    /' "$work/err"
  failed=1
elif ! grep -q '^ok: class gone after unregistration$' "$work/lines"; then
  echo "FAIL: probe: stopped before its last case"
  failed=1
fi
exit $failed
