#!/usr/bin/env bash
# The login date as the machine's regional settings read and write it: on Windows the user's
# locale (Wine takes it from LC_ALL), on Linux year-month-day in any locale. date_probe of each
# build converts a table of texts, the Windows one in two locales; then LogOff and a payment order
# go through each build and the stand-in host, whose login component reads the date the component
# wrote and checks it against the accounting year. Where the answers differ by design, each
# column says what it must be.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup
linux_registry

# The locales must exist for Wine to take them.
locales=(zh_CN.UTF-8 en_US.UTF-8)
for locale in "${locales[@]}"; do
  locale -a 2>/dev/null | grep -qix "${locale%.UTF-8}.utf8" && continue
  localedef -i "${locale%.UTF-8}" -f UTF-8 "$locale" 2>/dev/null ||
    sudo -n localedef -i "${locale%.UTF-8}" -f UTF-8 "$locale" 2>/dev/null || {
    echo "dates_test: the locale $locale is missing and cannot be made (localedef needs root)" >&2
    exit 1
  }
done

# TEXT (printf %b escapes) | Linux | Windows, zh_CN | Windows, en_US. Wine 8 reads neither the
# Chinese long form nor month names of zh_CN, which Windows reads; the table says what Wine does.
cases=$(cat <<'TABLE'
1900-1-1|1900-1-1|1900/1/1|1/1/1900
2027-1-5|2027-1-5|2027/1/5|1/5/2027
2027/01/05|2027-1-5|2027/1/5|1/5/2027
05/01/2027|refused 13|2027/5/1|5/1/2027
1/5/2027|refused 13|2027/1/5|1/5/2027
Jan 5 2027|refused 13|refused 13|1/5/2027
2027年1月5日|refused 13|refused 13|refused 13
 2026-6-30 |2026-6-30|2026/6/30|6/30/2026
\t2026-6-30\t|2026-6-30|2026/6/30|6/30/2026
2026-6-30 13:45:10|2026-6-30 13:45:10|2026/6/30 13:45:10|6/30/2026 1:45:10 PM
2026-6-30 9:05|2026-6-30 9:05:00|2026/6/30 09:05:00|6/30/2026 9:05:00 AM
2026-6-30 00:00:00|2026-6-30|2026/6/30|6/30/2026
2026-6-30T10:00|2026-6-30 10:00:00|refused 13|refused 13
2026-6-30\0x|refused 13|refused 13|refused 13
12:00|refused 13|1899/12/30 12:00:00|12/30/1899 12:00:00 PM
99-1-1|refused 13|1999/1/1|1/1/1999
100-1-1|100-1-1|100/1/1|1/1/100
1600-12-31|1600-12-31|1600/12/31|12/31/1600
9999-12-31|9999-12-31|9999/12/31|12/31/9999
10000-1-1|refused 13|refused 13|refused 13
2023-2-29|refused 13|refused 13|refused 13
2024-2-29|2024-2-29|2024/2/29|2/29/2024
abc|refused 13|refused 13|refused 13
|refused 13|refused 13|refused 13
TABLE
)

# The texts, one a line, for both probes; what each build made of them, one file per column.
: >"$work/dates.txt"
while IFS='|' read -r text _; do printf '%b\n' "$text" >>"$work/dates.txt"; done <<<"$cases"
"$linux_bin/date_probe" "$work/dates.txt" "$work/dates.linux" ||
  fail "the Linux date probe" "exit status $?"
for locale in "${locales[@]}"; do
  LC_ALL=$locale run_wine "$work/probe.$locale" "$win_bin/date_probe.exe" \
    "$(win_path "$work/dates.txt")" "$(win_path "$work/dates.$locale")"
  [ "$(cat "$work/probe.$locale.status")" = 0 ] ||
    fail "the Windows date probe in $locale" "$(cat "$work/probe.$locale.err")"
done
line=0
while IFS='|' read -r text linux zh en; do
  line=$((line + 1))
  differences=""
  for column in linux:"$linux" zh_CN.UTF-8:"$zh" en_US.UTF-8:"$en"; do
    side=${column%%:*} expected=${column#*:}
    got=$(sed -n "${line}p" "$work/dates.$side")
    [ "$got" = "$text => $expected" ] || differences+=" $side: '${got#* => }', expected '$expected';"
  done
  if [ -z "$differences" ]; then pass "date '$text'"; else fail "date '$text'" "$differences"; fi
done <<<"$cases"

# Through the component and the stand-in host, on the SQLite account (year 2026): the host reads
# the date the component wrote by the same rules, and refuses one outside the accounting year
# with the date as the component wrote it.
make_host
outside='登录日期 %s 不在 2026 会计年度内'
mismatch='quorvane: failure from Quorvane.Login, code 13: 类型不匹配：“6/30/2026”不是有效的日期'
# NAME | LOGIN DATE | METHOD AND ARGUMENTS | Linux | Windows, zh_CN | Windows, en_US
# (an answer of the form CGFK202606-* is a voucher code of the purchase side, for June).
journeys=$(cat <<TABLE
LogOff|2026-6-30|LogOff|True|True|True
LogOff, another order|6/30/2026|LogOff|$mismatch|True|True
LogOff, with a time|2026-6-30 13:45:10|LogOff|True|True|True
LogOff, outside the year|2027-1-1|LogOff|$(printf "$outside" 2027-1-1)|$(printf "$outside" 2027/1/1)|$(printf "$outside" 1/1/2027)
payment order|2026-6-30|GeneratePayMentOrder @ORDER true|CGFK202606-*|CGFK202606-*|CGFK202606-*
TABLE
)
n=0
while IFS='|' read -r name date words linux zh en; do
  n=$((n + 1))
  sed "s#<LoginDate>[^<]*</LoginDate>#<LoginDate>$date</LoginDate>#" "$work/login-001.xml" \
    >"$work/journey-$n.xml"
  grep -qF "<LoginDate>$date</LoginDate>" "$work/journey-$n.xml" ||
    fail "$name" "the login data has no LoginDate to set"
  differences=""
  for column in linux:"$linux" zh_CN.UTF-8:"$zh" en_US.UTF-8:"$en"; do
    side=${column%%:*} expected=${column#*:}
    printf '<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>V001</PartyCode><Amount>1.00</Amount><UniqueID>PAY-DATES-%s-%s</UniqueID></Voucher>' \
      "$n" "$side" >"$work/order.xml"
    read -r -a args <<<"$words"
    if [ "$side" = linux ]; then
      args=("${args[@]/@ORDER/@$work/order.xml}")
      status=0
      "$linux_bin/quorvane" call "${args[0]}" "@$work/journey-$n.xml" "${args[@]:1}" \
        >"$work/answer.out" 2>"$work/answer.err" </dev/null || status=$?
    else
      args=("${args[@]/@ORDER/@$(win_path "$work/order.xml")}")
      LC_ALL=$side run_wine "$work/answer" "$win_bin/quorvane.exe" call "${args[0]}" \
        "@$(win_path "$work/journey-$n.xml")" "${args[@]:1}"
      status=$(cat "$work/answer.status")
    fi
    got=$(cat "$work/answer.out" "$work/answer.err")
    expected_status=0
    [[ "$expected" == "quorvane: failure"* ]] && expected_status=1
    # shellcheck disable=SC2053 # the expected answer may be a pattern
    if [[ "$got" != $expected ]] || [ "$status" != "$expected_status" ]; then
      differences+=" $side: '$got' (status $status), expected '$expected';"
    fi
  done
  if [ -z "$differences" ]; then pass "$name, $date"; else fail "$name, $date" "$differences"; fi
done <<<"$journeys"

stage_end
