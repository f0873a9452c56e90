#!/usr/bin/env bash
# Registration of every COM library, per machine (regsvr32) and per user (regsvr32 /n /i:user,
# under HKCU\Software\Classes): the keys written are exactly those expected, a second registration
# is harmless, unregistration removes every key it wrote (the type library's too), and a second
# unregistration is harmless. The keys are read back with quorvane-registry-probe, since Wine's COM
# does not read per-user classes. Every library ends registered per machine again, as the run
# registered it. Needs the stage environment of scripts/test-windows.
set -uo pipefail
bin=${QUORVANE_WIN_BUILD:?}/bin
# The regsvr32 of the build's bitness, and the key RegisterTypeLib writes for it.
: "${QUORVANE_WIN_SYSTEM:?}" "${QUORVANE_WIN_LOADER:?}"
platform=win64
[ "${QUORVANE_WIN_ARCH:-}" != i686 ] || platform=win32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
iid='{D834BA86-8B15-41B9-A074-8BAF3B0EF28C}'

fail() {
  echo "FAIL: $1"
  failed=1
}

# The keys of a class as registration writes them under the classes root $1.
expected_keys() {
  local root=$1 clsid=$2 progid=$3 path=$4 typelib=$5
  printf '[%s\\CLSID\\%s]\n@=%s\n' "$root" "$clsid" "$progid"
  printf '[%s\\CLSID\\%s\\InprocServer32]\n@=%s\nThreadingModel=Apartment\n' "$root" "$clsid" "$path"
  printf '[%s\\CLSID\\%s\\ProgID]\n@=%s.1\n' "$root" "$clsid" "$progid"
  [ -n "$typelib" ] && printf '[%s\\CLSID\\%s\\TypeLib]\n@=%s\n' "$root" "$clsid" "$typelib"
  printf '[%s\\CLSID\\%s\\VersionIndependentProgID]\n@=%s\n' "$root" "$clsid" "$progid"
  printf '[%s\\%s]\n@=%s\n[%s\\%s\\CLSID]\n@=%s\n[%s\\%s\\CurVer]\n@=%s.1\n' \
    "$root" "$progid" "$progid" "$root" "$progid" "$clsid" "$root" "$progid" "$progid"
  printf '[%s\\%s.1]\n@=%s\n[%s\\%s.1\\CLSID]\n@=%s\n' \
    "$root" "$progid" "$progid" "$root" "$progid" "$clsid"
}

# Reads the class's keys (and the type library's, in both roots: Wine registers a type library
# per machine even when asked to per user) into $work/keys.
read_keys() {
  local root=$1 clsid=$2 progid=$3 typelib=$4
  local keys=("$root\\CLSID\\$clsid" "$root\\$progid" "$root\\$progid.1")
  [ -n "$typelib" ] && keys+=("HKCU\\Software\\Classes\\TypeLib\\$typelib"
    "HKLM\\Software\\Classes\\TypeLib\\$typelib" "HKLM\\Software\\Classes\\Interface\\$iid")
  wine "$bin/quorvane-registry-probe.exe" "${keys[@]}" >"$work/raw" 2>"$work/probe.err"
  tr -d '\r' <"$work/raw" >"$work/keys"
}

# The first value line below the first key whose name ends in $1.
value_below() {
  want=$1 awk 'found { print; exit } /^\[/ && index($0, ENVIRON["want"]) { found = 1 }' "$work/keys"
}

regsvr32() {
  "$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\regsvr32.exe" /s "$@" >"$work/regsvr32.out" 2>&1
}

# Runs the four steps for one library in one scope; $options are regsvr32's for that scope.
check_library() {
  local scope=$1 root=$2 options=$3 file=$4 clsid=$5 progid=$6 typelib=$7
  local name="$file, per $scope" path
  if [ ! -f "$bin/$file" ]; then
    fail "$name: $bin/$file was not built"
    return
  fi
  path=$(winepath -w "$bin/$file" 2>/dev/null)
  expected_keys "$root" "$clsid" "$progid" "$path" "$typelib" >"$work/expected"
  # From a clean start, so that keys left by an earlier registration cannot stand in for missing
  # ones.
  unregisters "$name" "unregisters what was registered before" "$options" "$path" "$root" \
    "$clsid" "$progid" "$typelib"
  local step
  for step in "registers" "registers again harmlessly"; do
    # shellcheck disable=SC2086
    regsvr32 $options "$path" || { fail "$name: $step: regsvr32 exited with $?"; continue; }
    read_keys "$root" "$clsid" "$progid" "$typelib"
    awk '/^\[/ { keep = !(index($0, "\\Classes\\TypeLib\\") || index($0, "\\Classes\\Interface\\")) }
      keep' "$work/keys" >"$work/class-keys"
    if ! diff -u "$work/expected" "$work/class-keys" >"$work/diff"; then
      fail "$name: $step: the class's keys differ from what is expected:"
      sed 's/^/    /' "$work/diff"
    elif [ -n "$typelib" ] && [ "$(value_below "\\TypeLib\\$typelib\\1.0\\0\\$platform]")" != "@=$path" ]; then
      fail "$name: $step: the type library is not registered with the library's path"
    elif [ -n "$typelib" ] && [ "$(value_below "\\Interface\\$iid\\TypeLib]")" != "@=$typelib" ]; then
      fail "$name: $step: the interface _Interface is not registered with its type library"
    else
      echo "ok: $name: $step"
    fi
  done
  for step in "unregisters every key" "unregisters again harmlessly"; do
    unregisters "$name" "$step" "$options" "$path" "$root" "$clsid" "$progid" "$typelib"
  done
}

# One unregistration, after which none of the keys may be left.
unregisters() {
  local name=$1 step=$2 options=$3 path=$4
  shift 4
  # shellcheck disable=SC2086
  regsvr32 /u $options "$path" || { fail "$name: $step: regsvr32 exited with $?"; return; }
  read_keys "$@"
  if grep -v 'absent$' "$work/keys" >"$work/left"; then
    fail "$name: $step: keys are left:"
    sed 's/^/    /' "$work/left"
  else
    echo "ok: $name: $step"
  fi
}

libraries() {
  cat <<'TABLE'
quorvane.dll|{3F6A2C9E-8B1D-4E57-A0C4-6D2F9B7E1A35}|Quorvane.Interface|{9189A9D2-3211-493D-AA32-276C0B7C42C8}
quorvane-hostlogin.dll|{9A4E7D21-5C3B-4F08-B6E2-1D8C0F4A7B93}|Quorvane.HostLogin|
quorvane-facade-purchase.dll|{B2C4E6F8-1A3C-4E5F-9071-8293A4B5C6D7}|TEMO.clsProductFacade|
quorvane-facade-sales.dll|{C3D5F7A9-2B4D-4F60-8182-93A4B5C6D7E8}|LIRN.clsProductFacade|
quorvane-test-echo.dll|{5E6F7A8B-9C0D-4E1F-A2B3-C4D5E6F7A8B9}|Quorvane.Test.Echo|
TABLE
}

while IFS='|' read -r file clsid progid typelib; do
  check_library machine 'HKLM\Software\Classes' "" "$file" "$clsid" "$progid" "$typelib"
  check_library user 'HKCU\Software\Classes' "/n /i:user" "$file" "$clsid" "$progid" "$typelib"
  [ -f "$bin/$file" ] && regsvr32 "$(winepath -w "$bin/$file" 2>/dev/null)"
done < <(libraries)
exit $failed
