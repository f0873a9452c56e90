#!/usr/bin/env bash
# The XML document on Windows reads exactly what the Linux build reads: the probe of each build
# (tests/windows/xml_probe.cpp) goes over the texts of xml_cases/ and its built ones, and for every
# case the two outputs (loaded or refused, every node, attribute value and text, the bytes written
# before and after a change) must be the same bytes, for the texts at and past the document's
# limits too (both builds refuse those before their parser reads them). One wine process for all
# the cases.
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
apartment multithreaded: read, before multithreaded, after multithreaded, left none'
if ! wine "$windows_probe" --apartments "$(windows_path "$work/apartments.out")" >"$work/wine.log" 2>&1; then
  echo "FAIL apartments: the Windows probe failed under wine: $(cat "$work/wine.log")"
  failed=1
elif [ "$(cat "$work/apartments.out")" = "$expected_apartments" ]; then
  echo "ok   apartments: none, single-threaded and multithreaded threads read and are left as found"
else
  echo "FAIL apartments: expected"
  echo "$expected_apartments" | sed 's/^/       /'
  echo "     but the Windows probe printed"
  sed 's/^/       /' "$work/apartments.out"
  failed=1
fi
# Wine's own code (its ntdll and its MSXML) faults now and then, in about one run of ten on either
# architecture, while eight threads load documents at once, whatever the component does (the
# previous release's build too), and the probe ends without an answer: such a run is tried again,
# up to three times. A wrong answer fails at once, and so do three runs without one.
for attempt in 1 2 3; do
  rm -f "$work/threads.out"
  timeout 120 wine "$windows_probe" --threads "$(windows_path "$work/threads.out")" \
    >"$work/wine.log" 2>&1
  [ -s "$work/threads.out" ] && break
  echo "note threads: run $attempt ended without an answer: $(head -n 1 "$work/wine.log")"
done
if [ ! -s "$work/threads.out" ]; then
  echo "FAIL threads: the Windows probe failed under wine three times: $(cat "$work/wine.log")"
  failed=1
elif [ "$(cat "$work/threads.out")" = "threads: 0 loads on eight threads differ from one thread's" ]; then
  echo "ok   threads: eight threads at once load as one does"
else
  echo "FAIL threads: $(cat "$work/threads.out")"
  failed=1
fi

# Without the platform's DOM a document does not load, and says so with a coded error rather than
# passing for a text that is not XML; only a text past the document's limits, which no parser
# reads, is refused as it is on Linux.
printf '<a/>' >"$work/no-dom/simple.xml"
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};msxml6=d" wine "$windows_probe" "$(windows_path "$work/no-dom")" \
  "$(windows_path "$work/no-dom.out")" >"$work/wine.log" 2>&1
expected_failure='error -1 "Quorvane.Xml" "无法创建 XML 解析器（MSXML 6.0）（HRESULT 0x'
split_cases "$work/no-dom.out" "$work/no-dom-cases"
declare -A linux_answer=()
for linux_case in "$work"/linux/*; do
  linux_answer["$(head -n 1 "$linux_case")"]=$(tail -n +2 "$linux_case")
done
cases=0 failures=0 past_limits=0 wrong=()
for no_dom_case in "$work"/no-dom-cases/*; do
  [ -e "$no_dom_case" ] || break
  cases=$((cases + 1))
  name=$(head -n 1 "$no_dom_case")
  answer=$(tail -n +2 "$no_dom_case")
  if [[ $answer == "$expected_failure"* && $answer != *$'\n'* ]]; then
    failures=$((failures + 1))
  elif [ "$answer" = "$(printf 'refused\nwritten ""')" ] && [ "${linux_answer[$name]:-}" = "$answer" ] &&
    [[ $name == "case built: "* ]]; then
    past_limits=$((past_limits + 1))
  else
    wrong+=("${name#case }")
  fi
done
if [ "$failures" -gt 1 ] && [ "$past_limits" -gt 0 ] && [ ${#wrong[@]} -eq 0 ]; then
  echo "ok   without MSXML 6.0: $failures cases are coded failures, the $past_limits past the limits refused as on Linux"
else
  echo "FAIL without MSXML 6.0: expected each case to answer $expected_failure... (or, past the limits, to be refused as on Linux); these did not: ${wrong[*]:-none} ($failures coded failures, $past_limits refused)"
  sed 's/^/       /' "$work/no-dom.out" 2>/dev/null | head -n 10
  failed=1
fi
exit "$failed"
