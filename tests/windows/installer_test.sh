#!/usr/bin/env bash
# The architecture's Windows Installer package (quorvane.msi of its build tree) under Wine's msiexec:
# - the File table gives each file the version its version resource holds, and every shipped
#   binary has one;
# - installing puts quorvane.dll and quorvane.exe in Program Files\Quorvane (64-bit) or Program
#   Files (x86)\Quorvane (32-bit) and registers Quorvane.Interface there, in the architecture's
#   view of the registry; the installed object answers LogOff as the Linux tool does, and removing
#   the package removes the files and every key it wrote;
# - installed to a folder of one's own (INSTALLDIR), a rebuild of the same version replaces it in
#   that folder, one entry in the list of programs, and removing it leaves nothing there;
# - on the 32-bit pass, with the 64-bit package beside it: both installed, each answers its own
#   callers, and removing one leaves the other working.
# The build's own registration of quorvane.dll is taken away first and put back at the end, so
# that the keys seen are the packages' alone.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup
require_env QUORVANE_WINE64
linux_registry
make_host

msi="$QUORVANE_WIN_BUILD/quorvane.msi"
built_dll=$(win_path "$win_bin/quorvane.dll")
if [ ! -f "$msi" ]; then
  fail package "the Windows build made no quorvane.msi"
  stage_end
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$QUORVANE_WIN_BUILD/CMakeCache.txt")

# What differs between the architectures: the folder, the registry view, the type library's key
# and the name in the list of programs.
if [ "$QUORVANE_WIN_ARCH" = i686 ]; then
  program_files='Program Files (x86)' view=32 platform=win32 product="Quorvane (32-bit)"
else
  program_files='Program Files' view=64 platform=win64 product="Quorvane (64-bit)"
fi
installed="$WINEPREFIX/drive_c/$program_files/Quorvane"
custom="$WINEPREFIX/drive_c/Quorvane Apps/Interface"
custom_win='C:\Quorvane Apps\Interface\'
msi_win=$(win_path "$msi")

restore_registration() {
  for package in "$msi" "$work/rebuild.msi" "${QUORVANE_WIN64_BUILD:-/nonexistent}/quorvane.msi"; do
    [ -f "$package" ] && "$QUORVANE_WINE64" msiexec /x "$(win_path "$package")" /qn >>"$work/restore.log" 2>&1 || true
  done
  "$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\regsvr32.exe" /s "$built_dll" >>"$work/restore.log" 2>&1 || true
  stage_cleanup
}
trap restore_registration EXIT
run_system "$work/unregister" regsvr32 /u /s "$built_dll"

# Windows Installer's own service is 64-bit on a 64-bit system, whatever the package.
msiexec() {  # BASE ARGUMENT...
  local base=$1 status=0
  shift
  "$QUORVANE_WINE64" msiexec "$@" >"$base.out" 2>"$base.err" </dev/null || status=$?
  echo "$status" >"$base.status"
}

# --- the files' versions ---------------------------------------------------------------------------
# The file version of a PE file's version resource (VS_FIXEDFILEINFO), as a.b.c.d; "none" without.
file_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    print("none")
else:
    ms, ls = struct.unpack_from("<II", data, at + 8)
    print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
PY
}
for binary in quorvane.dll quorvane.exe quorvane-host.exe quorvane-hostlogin.dll \
  quorvane-facade-purchase.dll quorvane-facade-sales.dll; do
  got=$(file_version "$win_bin/$binary")
  if [ "$got" = "$version.0" ]; then pass "$binary: version $got"; else fail "$binary: version resource" "expected $version.0, got $got"; fi
done
msiinfo export "$msi" File | tr -d '\r' | tail -n +4 >"$work/file-table"
for file in quorvane.dll quorvane.exe; do
  got=$(awk -F'\t' -v f="$file" '$1 == f { print $5 }' "$work/file-table")
  want=$(file_version "$win_bin/$file")
  if [ -n "$got" ] && [ "$got" = "$want" ]; then pass "File table: $file $got"; else fail "File table: $file" "version '$got', the file's $want"; fi
done

readonly clsid='{3F6A2C9E-8B1D-4E57-A0C4-6D2F9B7E1A35}'
readonly libid='{9189A9D2-3211-493D-AA32-276C0B7C42C8}'
readonly iid='{D834BA86-8B15-41B9-A074-8BAF3B0EF28C}'
# The keys the package writes, below HKLM\Software\Classes.
keys=("CLSID\\$clsid" "Quorvane.Interface" "Quorvane.Interface.1" "TypeLib\\$libid" "Interface\\$iid")

# Every key with its subkeys and values in the view of the registry given ($view unless told), as
# `reg query /s` shows them (UTF-8), into $1; the remembered folder and the list of programs last.
query_keys() {  # REPORT [VIEW]
  local key n=0 in_view=${2:-$view}
  : >"$1"
  for key in "${keys[@]/#/Classes\\}" Quorvane "Microsoft\\Windows\\CurrentVersion\\Uninstall"; do
    n=$((n + 1))
    run_system "$work/query$n" reg query "HKLM\\Software\\$key" /s "/reg:$in_view"
    key=${key#Classes\\}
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
# The folder the package remembers (HKLM\Software\Quorvane, InstallDir) in the report.
remembered() {  # REPORT
  awk '$1 == "InstallDir" && $2 == "REG_SZ" { sub(/^[ \t]*InstallDir[ \t]+REG_SZ[ \t]+/, ""); print }' "$1"
}
# How many entries the list of programs has of the product.
entries() {  # REPORT [PRODUCT]
  NAME="${2:-$product}" awk '$1 == "DisplayName" && $2 == "REG_SZ" {
      sub(/^[ \t]*DisplayName[ \t]+REG_SZ[ \t]+/, ""); if ($0 == ENVIRON["NAME"]) n++ }
    END { print n + 0 }' "$1"
}
# Whether everything the package wrote is gone: the keys, the remembered folder, its entry.
check_nothing_left() {  # WHEN REPORT
  local key
  for key in "${keys[@]}"; do
    if key_absent "$2" "$key"; then pass "$1: no $key"; else fail "$1" "$key is left: $(sed -n "/^== ${key//\\/\\\\}:/,/^== /p" "$2" | head -n 8)"; fi
  done
  if [ -z "$(remembered "$2")" ]; then pass "$1: no remembered folder"; else fail "$1" "the folder $(remembered "$2") is remembered"; fi
  if [ "$(entries "$2")" = 0 ]; then pass "$1: no entry in the list of programs"; else fail "$1" "$(entries "$2") entries of $product"; fi
}
# The installed tool creates the installed object; the answer is the Linux tool's.
login="$work/login-001.xml"
"$linux_bin/quorvane" call LogOff "@$login" >"$work/linux.out" 2>"$work/linux.err"
answers_logoff() {  # WHAT FOLDER
  run_wine "$work/logoff" "$2/quorvane.exe" call LogOff "@$login"
  if cmp -s "$work/logoff.out" "$work/linux.out" && cmp -s "$work/logoff.err" "$work/linux.err"; then
    pass "$1 answers LogOff: $(cat "$work/logoff.out")"
  else
    fail "$1 answers LogOff" "got '$(cat "$work/logoff.out" "$work/logoff.err")', the Linux tool '$(cat "$work/linux.out" "$work/linux.err")'"
  fi
}
msiexec_ok() {  # WHAT BASE
  if [ "$(cat "$2.status")" = 0 ]; then pass "$1"; else fail "$1" "status $(cat "$2.status"): $(cat "$2.out" "$2.err")"; fi
}
installed_files() {  # WHAT FOLDER
  local file
  for file in quorvane.dll quorvane.exe; do
    if cmp -s "$2/$file" "$win_bin/$file"; then pass "$1: $file"; else fail "$1: $file" "not in $2 as built"; fi
  done
}
no_folder() {  # WHAT FOLDER
  if [ -e "$2" ]; then fail "$1" "$2 holds $(ls "$2" | tr '\n' ' ')"; else pass "$1"; fi
}

# --- the default folder ------------------------------------------------------------------------------
query_keys "$work/before"
check_nothing_left "before installing" "$work/before"

msiexec "$work/install" /i "$msi_win" /qn
msiexec_ok "msiexec /i" "$work/install"
installed_files "installed in $program_files\\Quorvane" "$installed"

query_keys "$work/after"
dll_path="C:\\$program_files\\Quorvane\\quorvane.dll"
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
TypeLib\\$libid\\1.0\\0\\$platform|(default)|$dll_path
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
if [ "$(remembered "$work/after")" = "C:\\$program_files\\Quorvane\\" ]; then pass "the folder is remembered"; else fail "the folder is remembered" "got '$(remembered "$work/after")'"; fi
if [ "$(entries "$work/after")" = 1 ]; then pass "one entry $product"; else fail "one entry $product" "$(entries "$work/after") entries"; fi
answers_logoff "the installed object" "$installed"

msiexec "$work/remove" /x "$msi_win" /qn
msiexec_ok "msiexec /x" "$work/remove"
no_folder "removed files" "$installed"
query_keys "$work/removed"
check_nothing_left "after removal" "$work/removed"

# --- a folder of one's own, and a rebuild of the same version over it ---------------------------------
msiexec "$work/install-custom" /i "$msi_win" /qn "INSTALLDIR=$custom_win"
msiexec_ok "msiexec /i INSTALLDIR=…" "$work/install-custom"
installed_files "installed in its own folder" "$custom"
no_folder "nothing in $program_files\\Quorvane" "$installed"
query_keys "$work/custom"
got=$(value_of "$work/custom" "CLSID\\$clsid\\InprocServer32" "(default)")
if [ "$got" = "${custom_win}quorvane.dll" ]; then pass "its own folder registered"; else fail "its own folder registered" "InprocServer32 is '$got'"; fi
answers_logoff "the object in its own folder" "$custom"

# A rebuild: the same version, a package of its own (another product code).
(cd "$win_bin" && cmake -DWIXL="$(command -v wixl)" -DMSIBUILD="$(command -v msibuild)" \
  -DMSIINFO="$(command -v msiinfo)" -DARCH="$([ "$view" = 32 ] && echo x86 || echo x64)" \
  -DVERSION="$version" -DWXS="$(dirname "$0")/../../packaging/windows/quorvane.wxs" \
  -DOUTPUT="$work/rebuild.msi" -P "$(dirname "$0")/../../packaging/windows/build-msi.cmake") \
  >"$work/rebuild.log" 2>&1 || fail "rebuilding the package" "$(cat "$work/rebuild.log")"
old_code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
new_code=$(msiinfo export "$work/rebuild.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
msiexec "$work/install-rebuild" /i "$(win_path "$work/rebuild.msi")" /qn
msiexec_ok "msiexec /i of a rebuild" "$work/install-rebuild"
query_keys "$work/rebuilt"
if [ "$(entries "$work/rebuilt")" = 1 ] && grep -qF "Uninstall\\$new_code" "$work/rebuilt" &&
  ! grep -qF "Uninstall\\$old_code" "$work/rebuilt"; then
  pass "the rebuild replaced the package: one entry $product"
else
  fail "the rebuild replaced the package" "$(entries "$work/rebuilt") entries of $product; $(grep -oE 'Uninstall\\\{[-0-9A-F]+\}$' "$work/rebuilt" | sort -u | tr '\n' ' ')"
fi
installed_files "the rebuild in the same folder" "$custom"
no_folder "the rebuild put nothing in $program_files\\Quorvane" "$installed"
answers_logoff "the rebuilt object" "$custom"

msiexec "$work/remove-rebuild" /x "$(win_path "$work/rebuild.msi")" /qn
msiexec_ok "msiexec /x of the rebuild" "$work/remove-rebuild"
no_folder "removed from its own folder" "$custom"
query_keys "$work/custom-removed"
check_nothing_left "after removal from its own folder" "$work/custom-removed"

# --- both architectures side by side ------------------------------------------------------------------
msi64="${QUORVANE_WIN64_BUILD:-}/quorvane.msi"
if [ "$QUORVANE_WIN_ARCH" = i686 ] && [ -f "$msi64" ]; then
  installed64="$WINEPREFIX/drive_c/Program Files/Quorvane"
  # The 64-bit object logs in through the 64-bit host's components while it is installed; the
  # 32-bit ones are put back afterwards (the ProgIDs are shared).
  host_dlls=(quorvane-hostlogin.dll quorvane-facade-purchase.dll quorvane-facade-sales.dll)
  register_host() {  # LOADER SYSTEM BUILD [/u]
    local dll
    for dll in "${host_dlls[@]}"; do
      "$1" "$2\\regsvr32.exe" ${4:-} /s "$(win_path "$3/bin/$dll")" >>"$work/host-registration.log" 2>&1 ||
        fail "both packages: regsvr32 ${4:-} $dll ($3)" "$(cat "$work/host-registration.log")"
    done
  }
  register_host "$QUORVANE_WINE64" 'C:\windows\system32' "$QUORVANE_WIN64_BUILD"
  msiexec "$work/install-32" /i "$msi_win" /qn
  msiexec "$work/install-64" /i "$(win_path "$msi64")" /qn
  msiexec_ok "both packages: msiexec /i (32-bit)" "$work/install-32"
  msiexec_ok "both packages: msiexec /i (64-bit)" "$work/install-64"
  answers_logoff "both packages: the 32-bit object" "$installed"
  answers_logoff "both packages: the 64-bit object" "$installed64"
  # The 32-bit package goes: the keys both share (the ProgIDs, the type library's name) stay for
  # the 64-bit one.
  msiexec "$work/remove-32" /x "$msi_win" /qn
  msiexec_ok "both packages: msiexec /x (32-bit)" "$work/remove-32"
  no_folder "both packages: the 32-bit files removed" "$installed"
  query_keys "$work/left64" 64
  for key_value in "Quorvane.Interface\\CLSID|$clsid" "TypeLib\\$libid\\1.0|Quorvane" \
    "CLSID\\$clsid\\InprocServer32|C:\\Program Files\\Quorvane\\quorvane.dll"; do
    got=$(value_of "$work/left64" "${key_value%%|*}" "(default)")
    if [ "$got" = "${key_value#*|}" ]; then pass "both packages: the 64-bit one keeps ${key_value%%|*}"; else fail "both packages: the 64-bit one keeps ${key_value%%|*}" "got '$got'"; fi
  done
  answers_logoff "both packages: the 64-bit object, alone" "$installed64"
  msiexec "$work/remove-64" /x "$(win_path "$msi64")" /qn
  msiexec_ok "both packages: msiexec /x (64-bit)" "$work/remove-64"
  no_folder "both packages: the 64-bit files removed" "$installed64"
  query_keys "$work/none64" 64
  product="Quorvane (64-bit)" check_nothing_left "both packages removed" "$work/none64"
  register_host "$QUORVANE_WINE64" 'C:\windows\system32' "$QUORVANE_WIN64_BUILD" /u
  register_host "$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM" "$QUORVANE_WIN_BUILD"
fi
stage_end
