#!/usr/bin/env bash
# The COM runtime and server kit under Wine: one probe process registers the echo component,
# calls it by name (write-back of by-reference arguments, codes and texts of failures both ways),
# reads and writes settings, and unregisters it. Needs the stage environment of
# scripts/test-windows (WINEPREFIX, QUORVANE_WIN_BUILD, ...).
set -uo pipefail
bin=${QUORVANE_WIN_BUILD:?}/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dll=$(winepath -w "$bin/quorvane-test-echo.dll" 2>/dev/null)
wine "$bin/quorvane-runtime-probe.exe" "$dll" >"$work/out" 2>"$work/err"
status=$?
tr -d '\r' <"$work/out" >"$work/lines"
cat "$work/lines"
if [ "$status" -ne 0 ]; then
  echo "runtime: the probe exited with status $status" >&2
  cat "$work/err" >&2
  exit 1
fi
grep -q '^ok: class gone after unregistration$' "$work/lines" || {
  echo "runtime: the probe stopped before its last case" >&2
  exit 1
}
