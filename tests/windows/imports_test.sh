#!/usr/bin/env bash
# What the shipped binaries import: the system's DLLs only, since the C++ runtime and libgcrypt are
# linked in. A DLL of the toolchain's (libstdc++-6.dll, libwinpthread-1.dll, libgcc_s_seh-1.dll,
# libgcrypt-20.dll) would be missing on a payment system's desktop.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup

declare -A system_dll
for dll in advapi32 bcrypt gdi32 kernel32 msvcrt odbc32 ole32 oleaut32 shell32 user32 ws2_32; do
  system_dll[$dll.dll]=1
done
for binary in quorvane.dll quorvane.exe quorvane-host.exe quorvane-hostlogin.dll \
  quorvane-facade-purchase.dll quorvane-facade-sales.dll; do
  if ! imports=$("$QUORVANE_WIN_ARCH-w64-mingw32-objdump" -p "$win_bin/$binary" | awk '/DLL Name:/ {print tolower($3)}'); then
    fail "$binary" "objdump cannot read it"
    continue
  fi
  foreign=()
  for dll in $imports; do
    [ -n "${system_dll[$dll]:-}" ] || foreign+=("$dll")
  done
  if [ ${#foreign[@]} -eq 0 ]; then
    pass "$binary imports system DLLs only ($(echo $imports | tr ' ' ','))"
  else
    fail "$binary" "imports ${foreign[*]}"
  fi
done

# The binaries that reach databases carry text through odbc32's wide calls: the narrow ones read
# and write the ANSI code page, in which Chinese is lost. Calls without text (SQLBindParameter,
# SQLGetInfo of a number, ...) have one form only or may stay narrow.
narrow_text_calls=" SQLBrowseConnect SQLColumns SQLConnect SQLDataSources SQLDescribeCol SQLDriverConnect \
SQLDrivers SQLError SQLExecDirect SQLGetCursorName SQLGetDiagRec SQLNativeSql SQLPrepare \
SQLSetCursorName SQLTables "
for binary in quorvane.dll quorvane-host.exe quorvane-hostlogin.dll quorvane-facade-purchase.dll \
  quorvane-facade-sales.dll; do
  odbc_calls=$(x86_64-w64-mingw32-objdump -p "$win_bin/$binary" |
    awk 'tolower($0) ~ /dll name: odbc32.dll/ {on = 1; next} /DLL Name:/ {on = 0} on && $3 ~ /^SQL/ {print $3}')
  if [ -z "$odbc_calls" ]; then
    fail "$binary" "imports nothing from odbc32.dll"
    continue
  fi
  narrow=()
  for call in $odbc_calls; do
    case "$narrow_text_calls" in *" ${call%A} "*) narrow+=("$call") ;; esac
  done
  if [ ${#narrow[@]} -eq 0 ]; then
    pass "$binary calls odbc32 with wide text only ($(grep -c W$ <<<"$odbc_calls") wide calls)"
  else
    fail "$binary" "imports narrow ODBC text calls: ${narrow[*]}"
  fi
done
stage_end
