#!/usr/bin/env bash
# The Windows Installer package (build-win/quorvane.msi) under Wine's msiexec: installing puts
# quorvane.dll and quorvane.exe in Program Files\Quorvane and registers Quorvane.Interface there,
# the installed object answers LogOff as the Linux tool does, and removing the package removes
# the files and every key it wrote. The build's own registration of quorvane.dll is taken away
# first and put back at the end, so that the keys seen are the package's alone.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup
linux_registry
make_host

msi="$QUORVANE_WIN_BUILD/quorvane.msi"
built_dll=$(win_path "$win_bin/quorvane.dll")
if [ ! -f "$msi" ]; then
  fail package "the Windows build made no quorvane.msi"
  stage_end
fi
installed="$WINEPREFIX/drive_c/Program Files/Quorvane"
msi_win=$(win_path "$msi")

restore_registration() {
  wine msiexec /x "$msi_win" /qn >"$work/restore.log" 2>&1 || true
  wine regsvr32 /s "$built_dll" >>"$work/restore.log" 2>&1 || true
  stage_cleanup
}
trap restore_registration EXIT
run_wine "$work/unregister" regsvr32 /u /s "$built_dll"

readonly clsid='{3F6A2C9E-8B1D-4E57-A0C4-6D2F9B7E1A35}'
readonly libid='{9189A9D2-3211-493D-AA32-276C0B7C42C8}'
readonly iid='{D834BA86-8B15-41B9-A074-8BAF3B0EF28C}'
# The keys the package writes, below HKLM\Software\Classes.
keys=("CLSID\\$clsid" "Quorvane.Interface" "Quorvane.Interface.1" "TypeLib\\$libid" "Interface\\$iid")

# Every key with its subkeys and values, as `reg query /s` shows them (UTF-8), into $1.
query_keys() {
  local key n=0
  : >"$1"
  for key in "${keys[@]}"; do
    n=$((n + 1))
    run_wine "$work/query$n" reg query "HKLM\\Software\\Classes\\$key" /s
    { echo "== $key: status $(cat "$work/query$n.status")"; iconv -f GBK -t UTF-8 "$work/query$n.out" | tr -d '\r'; } >>"$1"
  done
}
# Whether the report of query_keys shows key absent (reg query fails for a missing key).
key_absent() {  # REPORT KEY
  grep -qxF "== $2: status 1" "$1"
}
# A value of a key in the report: the line after the key's name whose first field is the value's
# name; "(default)" stands for the default value, which reg names in the prefix's language.
value_of() {  # REPORT KEY NAME
  # Through the environment: awk -v would read the backslashes as escapes.
  KEY="HKEY_LOCAL_MACHINE\\Software\\Classes\\$2" NAME="$3" awk '
    BEGIN { key = ENVIRON["KEY"]; name = ENVIRON["NAME"] }
    $0 == key { inside = 1; next }
    /^HKEY_/ { inside = 0 }
    inside && ($1 == name || (name == "(default)" && $1 ~ /^\(.*\)$/)) { sub(/^[ \t]*[^ \t]+[ \t]+REG_SZ[ \t]+/, ""); print; exit }' "$1"
}

query_keys "$work/before"
for key in "${keys[@]}"; do
  if key_absent "$work/before" "$key"; then pass "before installing: no $key"; else fail "before installing" "$key is there"; fi
done

run_wine "$work/install" msiexec /i "$msi_win" /qn
if [ "$(cat "$work/install.status")" = 0 ]; then pass "msiexec /i"; else fail "msiexec /i" "status $(cat "$work/install.status"): $(cat "$work/install.out" "$work/install.err")"; fi
for file in quorvane.dll quorvane.exe; do
  if cmp -s "$installed/$file" "$win_bin/$file"; then pass "installed $file"; else fail "installed $file" "not in Program Files\\Quorvane as built"; fi
done

query_keys "$work/after"
dll_path='C:\Program Files\Quorvane\quorvane.dll'
# KEY | VALUE NAME | VALUE
expected=$(cat <<TABLE
CLSID\\$clsid|(default)|Quorvane.Interface
CLSID\\$clsid\\InprocServer32|(default)|$dll_path
CLSID\\$clsid\\InprocServer32|ThreadingModel|Apartment
CLSID\\$clsid\\ProgID|(default)|Quorvane.Interface.1
CLSID\\$clsid\\VersionIndependentProgID|(default)|Quorvane.Interface
CLSID\\$clsid\\TypeLib|(default)|$libid
Quorvane.Interface\\CLSID|(default)|$clsid
Quorvane.Interface\\CurVer|(default)|Quorvane.Interface.1
Quorvane.Interface.1\\CLSID|(default)|$clsid
TypeLib\\$libid\\1.0|(default)|Quorvane
TypeLib\\$libid\\1.0\\0\\win64|(default)|$dll_path
Interface\\$iid|(default)|_Interface
Interface\\$iid\\ProxyStubClsid32|(default)|{00020424-0000-0000-C000-000000000046}
Interface\\$iid\\TypeLib|(default)|$libid
Interface\\$iid\\TypeLib|Version|1.0
TABLE
)
while IFS='|' read -r key name value; do
  got=$(value_of "$work/after" "$key" "$name")
  if [ "$got" = "$value" ]; then pass "installed key $key: $name"; else fail "installed key $key: $name" "expected '$value', got '$got'"; fi
done <<<"$expected"

# The installed tool creates the installed object; the answer is the Linux tool's.
login="$work/login-001.xml"
"$linux_bin/quorvane" call LogOff "@$login" >"$work/linux.out" 2>"$work/linux.err"
run_wine "$work/logoff" "$installed/quorvane.exe" call LogOff "@$login"
if cmp -s "$work/logoff.out" "$work/linux.out" && cmp -s "$work/logoff.err" "$work/linux.err"; then
  pass "installed object answers LogOff: $(cat "$work/logoff.out")"
else
  fail "installed object answers LogOff" "got '$(cat "$work/logoff.out" "$work/logoff.err")', the Linux tool '$(cat "$work/linux.out" "$work/linux.err")'"
fi

run_wine "$work/remove" msiexec /x "$msi_win" /qn
if [ "$(cat "$work/remove.status")" = 0 ]; then pass "msiexec /x"; else fail "msiexec /x" "status $(cat "$work/remove.status"): $(cat "$work/remove.out" "$work/remove.err")"; fi
if [ -e "$installed" ]; then fail "removed files" "Program Files\\Quorvane holds $(ls "$installed" | tr '\n' ' ')"; else pass "removed files"; fi
query_keys "$work/removed"
for key in "${keys[@]}"; do
  if key_absent "$work/removed" "$key"; then pass "after removal: no $key"; else fail "after removal" "$key is left: $(sed -n "/^== ${key//\\/\\\\}:/,/^== /p" "$work/removed" | head -n 8)"; fi
done
stage_end
