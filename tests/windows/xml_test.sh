#!/usr/bin/env bash
# The XML document on Windows reads exactly what the Linux build reads: the probe of each build
# (tests/windows/xml_probe.cpp) goes over the texts of xml_cases/ and its built ones, and for every
# case the two outputs (loaded or refused, every node, attribute value and text, the bytes written
# before and after a change) must be the same bytes. One wine process for all the cases.
#
# Needs QUORVANE_BUILD and QUORVANE_WIN_BUILD (the Linux and Windows build directories) and a
# running Wine prefix (scripts/wine-env). Prints one line per case; exits 1 when a case differs.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux_probe=${QUORVANE_BUILD:?the Linux build directory}/bin/xml_probe
windows_probe=${QUORVANE_WIN_BUILD:?the Windows build directory}/bin/xml_probe.exe
work=$(mktemp -d /tmp/xml-test.XXXXXX)
mkdir "$work/no-dom"
trap 'rm -rf "$work"' EXIT

# Wine's DOM refuses what MSXML 6.0 on Windows loads with the properties the document sets (no
# limit on depth or size): documents deeper than about 256 levels or longer than 10,000,000
# characters. These cases must be refused there, and nothing else may differ.
declare -A wine_refuses=(
  ["built: 100000 levels"]="deeper than Wine's DOM reads"
  ["built: 10 MB of text"]="longer than Wine's DOM reads"
)

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

if ! "$linux_probe" "$here/xml_cases" "$work/linux.out" 2>"$work/linux.err"; then
  echo "FAIL: the Linux probe failed: $(cat "$work/linux.err")"
  exit 1
fi
if ! wine "$windows_probe" "$(windows_path "$here/xml_cases")" "$(windows_path "$work/windows.out")" \
  >"$work/wine.log" 2>&1; then
  echo "FAIL: the Windows probe failed under wine: $(cat "$work/wine.log")"
  exit 1
fi

# One file per case, numbered in the order the probe printed them.
split_cases() {
  mkdir -p "$2"
  awk -v dir="$2" '/^case /{ close(file); file = sprintf("%s/%06d", dir, ++n) } { print > file }' "$1"
}
split_cases "$work/linux.out" "$work/linux"
split_cases "$work/windows.out" "$work/windows"

failed=0
linux_count=$(find "$work/linux" -type f | wc -l)
windows_count=$(find "$work/windows" -type f | wc -l)
if [ "$linux_count" -ne "$windows_count" ]; then
  echo "FAIL: the Linux probe printed $linux_count cases, the Windows probe $windows_count"
  failed=1
fi
for linux_case in "$work"/linux/*; do
  windows_case="$work/windows/$(basename "$linux_case")"
  name=$(head -n 1 "$linux_case")
  name=${name#case }
  if cmp -s "$linux_case" "$windows_case"; then
    echo "ok   $name"
  elif [ -n "${wine_refuses[$name]:-}" ] &&
    [ "$(tail -n +2 "$windows_case")" = "$(printf 'refused\nwritten ""')" ]; then
    echo "ok   $name (refused under Wine: ${wine_refuses[$name]})"
  else
    echo "FAIL $name: the Windows build answers differently; first difference:"
    diff "$linux_case" "$windows_case" 2>&1 | head -n 6 | sed 's/^/       /'
    failed=1
  fi
done

# Documents load on the caller's thread whatever its COM apartment, and leave it as it was; on
# several threads at once as on one.
expected_apartments='apartment none: read, before none, after none, left none
apartment single-threaded: read, before single-threaded, after single-threaded, left none
apartment multithreaded: read, before multithreaded, after multithreaded, left none
threads: 0 loads on eight threads differ from one thread'"'"'s'
if ! wine "$windows_probe" --apartments "$(windows_path "$work/apartments.out")" >"$work/wine.log" 2>&1; then
  echo "FAIL apartments: the Windows probe failed under wine: $(cat "$work/wine.log")"
  failed=1
elif [ "$(cat "$work/apartments.out")" = "$expected_apartments" ]; then
  echo "ok   apartments: none, single-threaded and multithreaded threads read and are left as found"
  echo "ok   threads: eight threads at once load as one does"
else
  echo "FAIL apartments: expected"
  echo "$expected_apartments" | sed 's/^/       /'
  echo "     but the Windows probe printed"
  sed 's/^/       /' "$work/apartments.out"
  failed=1
fi

# Without the platform's DOM a document does not load, and says so with a coded error rather than
# passing for a text that is not XML.
printf '<a/>' >"$work/no-dom/simple.xml"
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};msxml6=d" wine "$windows_probe" "$(windows_path "$work/no-dom")" \
  "$(windows_path "$work/no-dom.out")" >"$work/wine.log" 2>&1
expected_failure='error -1 "Quorvane.Xml" "无法创建 XML 解析器（MSXML 6.0）（HRESULT 0x'
cases=$(grep -c '^case ' "$work/no-dom.out" 2>/dev/null)
failures=$(grep -cF "$expected_failure" "$work/no-dom.out" 2>/dev/null)
if [ "${cases:-0}" -gt 1 ] && [ "$cases" = "$failures" ] &&
  [ "$(grep -vc '^case ' "$work/no-dom.out")" = "$failures" ]; then
  echo "ok   without MSXML 6.0: every one of the $cases cases is a coded failure"
else
  echo "FAIL without MSXML 6.0: expected each case to answer $expected_failure...; the probe printed"
  sed 's/^/       /' "$work/no-dom.out" 2>/dev/null | head -n 10
  failed=1
fi
exit "$failed"
