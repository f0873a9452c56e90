#!/usr/bin/env bash
# Callers that are not ours: a VBScript and a JScript run by Wine's script host (cscript), and a C++
# client early-bound through the type library's _Interface and late-bound through IDispatch. Each
# echoes "NAME=VALUE" lines; every value must be what the Linux tool answers for the same call on
# the same host, failures' codes, sources and descriptions included, and each voucher the facade
# rewrote must reach the caller's variable where the caller passed it by reference. A caller that
# makes a payment order starts from the same bills as the Linux tool did and must leave the same.
# A script host of the other bitness cannot create the object.
# The callers also pass named arguments, wrong counts and types, and an Empty Boolean: the answers
# must be the platform's dispatch failures, and Empty must read as the Linux tool's false.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup
linux_registry
make_host
seed_bills

login_sqlite="$work/login-001.xml"
login_pg="$work/login-002.xml"
sed 's:<Year>[^<]*</Year>:<Year>二〇二六</Year>:' "$login_sqlite" >"$work/login-year-text.xml"
sed 's:<Password>[^<]*</Password>:<Password>wrong</Password>:' "$login_sqlite" >"$work/login-wrong-password.xml"
printf '<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>V001</PartyCode><Amount>300.50</Amount><Digest>脚本付款</Digest><UniqueID>PAY-CALLER-1</UniqueID></Voucher>' \
  >"$work/voucher.xml"

# The Linux tool's answer to a call, as a caller echoes it: the result, or "CODE|SOURCE|DESCRIPTION"
# of the failure.
linux_answer() {
  local out="$work/linux.out" err="$work/linux.err"
  if "$linux_bin/quorvane" call "$@" >"$out" 2>"$err"; then
    cat "$out"
  else
    sed -n 's/^quorvane: failure from \([^,]*\), code \(-\{0,1\}[0-9]*\): \(.*\)$/\2|\1|\3/p' "$err"
  fi
}
# A payment order through the Linux tool from the seeded bills: its answer in $work/order.answer,
# the voucher as the facade rewrote it in $work/order.voucher, the bills afterwards in
# $work/bills-ACCOUNT.linux.
linux_order() {  # ACCOUNT
  restore_bills "$1"
  "$linux_bin/quorvane" call --show-args GeneratePayMentOrder "@$work/login-$1.xml" \
    "@$work/voucher.xml" true >"$work/order.out"
  head -n 1 "$work/order.out" >"$work/order.answer"
  sed -n 's/^argument 2: //p' "$work/order.out" >"$work/order.voucher"
  bills "$1" >"$work/bills-$1.linux"
}

logoff=$(linux_answer LogOff "@$login_sqlite")
year_failure=$(linux_answer LogOff "@$work/login-year-text.xml")
database_failure=$(linux_answer LogOff "@$work/login-003.xml")
customer=$(linux_answer GetCustomerByGUID "@$login_sqlite" c3b1f6a0-0001-4d2e-9a61-000000000001)
supplier_pg=$(linux_answer --problems-to-stderr GetSupplierByGUID "@$login_pg" f1a2b3c4-0001-4e5f-8a9b-000000000001)
supplier=$(linux_answer --problems-to-stderr GetSupplierByGUID "@$login_sqlite" f1a2b3c4-0002-4e5f-8a9b-000000000002)
# An Empty Boolean reads as false; with a login the host refuses, no voucher is made.
refused_order=$(linux_answer GeneratePayMentOrder "@$work/login-wrong-password.xml" "@$work/voucher.xml" false)
linux_order 001
order_sqlite=$(cat "$work/order.answer")
voucher_sqlite=$(cat "$work/order.voucher")
linux_order 002
order_pg=$(cat "$work/order.answer")
voucher_pg=$(cat "$work/order.voucher")
voucher=$(cat "$work/voucher.xml")
year_code=${year_failure%%|*}
year_description=${year_failure##*|}

# What the callers read from their environment (Chinese text passes through it as UTF-16).
export QV_LOGIN QV_LOGIN_PG QV_LOGIN_BAD_YEAR QV_LOGIN_NO_DATABASE QV_LOGIN_WRONG_PASSWORD QV_VOUCHER
QV_LOGIN=$(cat "$login_sqlite")
QV_LOGIN_PG=$(cat "$login_pg")
QV_LOGIN_BAD_YEAR=$(cat "$work/login-year-text.xml")
QV_LOGIN_NO_DATABASE=$(cat "$work/login-003.xml")
QV_LOGIN_WRONG_PASSWORD=$(cat "$work/login-wrong-password.xml")
QV_VOUCHER=$voucher

# Checks a caller's echoed lines ($work/NAME.lines) against "NAME=VALUE" expectations, one check
# each, and that the caller reached its last line.
check_lines() {  # CALLER EXPECTATION...
  local caller=$1 expectation name value got
  shift
  if ! grep -qx 'END' "$work/$caller.lines"; then
    fail "$caller" "ended before its last line (status $(cat "$work/$caller.status")): $(head -c 600 "$work/$caller.lines") $(head -c 600 "$work/$caller.out") $(head -c 600 "$work/$caller.err")"
  fi
  for expectation in "$@"; do
    name=${expectation%%=*}
    value=${expectation#*=}
    got=$(grep -m 1 "^$name=" "$work/$caller.lines" || true)
    if [ -z "$got" ]; then
      fail "$caller: $name" "not echoed"
    elif [ "${got#*=}" = "$value" ]; then
      pass "$caller: $name"
    else
      fail "$caller: $name" "$(first_difference "$value" "${got#*=}")"
    fi
  done
}

check_bills() {  # CALLER ACCOUNT
  if bills "$2" | cmp -s - "$work/bills-$2.linux"; then
    pass "$1: bills of account $2 as the Linux tool left them"
  else
    fail "$1: bills of account $2" "$(bills "$2" | diff "$work/bills-$2.linux" - | head -n 6)"
  fi
}

# A script writes its lines to a UTF-16 file: the script host's own output is in the ANSI code
# page, and Wine's cscript overruns its buffer writing text whose ANSI form is longer than it.
run_script() {  # NAME FILE
  : >"$work/$1.txt"
  QV_OUTPUT=$(win_path "$work/$1.txt") run_system "$work/$1" cscript //nologo "$(win_path "$2")"
  iconv -f UTF-16 -t UTF-8 "$work/$1.txt" | tr -d '\r' >"$work/$1.lines" || true
}

callers="$(dirname "$0")/callers"
restore_bills 001
run_script vbscript "$callers/caller.vbs"
check_lines vbscript "LogOff=$logoff" "login unchanged=yes" "LogOff by value=$logoff" \
  "GetCustomerByGUID literal=$customer" "error Year=$year_failure" \
  "error database=$database_failure" "GeneratePayMentOrder=$order_sqlite" \
  "voucher=$voucher_sqlite" "voucher changed=yes" "Empty flag=$refused_order" \
  "too few arguments=450" "too many arguments=450"
check_bills vbscript 001

restore_bills 001
run_script jscript "$callers/caller.js"
check_lines jscript "LogOff=$logoff" "GetSupplierByGUID=$supplier" \
  "error Year=$year_code|$year_description" "GeneratePayMentOrder=$order_sqlite" \
  "voucher unchanged=yes" "Empty flag=$refused_order" "too few arguments=yes" \
  "too many arguments=yes" "Null flag=yes"
check_bills jscript 001

# A caller of the other bitness cannot create the object, as on Windows ("ActiveX component can't
# create object", 429): only this build is registered, and an in-process server loads only into a
# process of its own bitness.
if [ "$QUORVANE_WIN_ARCH" = i686 ]; then
  other=("${QUORVANE_WINE64:?}" 'C:\windows\system32')
else
  other=("${QUORVANE_WINE32:?}" 'C:\windows\syswow64')
fi
printf 'On Error Resume Next\r\nDim o\r\nSet o = WScript.CreateObject("Quorvane.Interface")\r\nWScript.Echo "created=" & Err.Number\r\nWScript.Echo "END"\r\n' \
  >"$work/other-bitness.vbs"
QUORVANE_WIN_LOADER=${other[0]} QUORVANE_WIN_SYSTEM=${other[1]} \
  run_system "$work/other-bitness" cscript //nologo "$(win_path "$work/other-bitness.vbs")"
tr -d '\r' <"$work/other-bitness.out" >"$work/other-bitness.lines"
check_lines other-bitness "created=429"

restore_bills 001
restore_bills 002
client="$QUORVANE_WIN_BUILD/bin/quorvane-caller-client.exe"
if [ -f "$client" ]; then
  run_wine "$work/client" "$client"
  tr -d '\r' <"$work/client.out" >"$work/client.lines"
  year_hresult=$(printf '0x800A%04X' "$year_code")
  check_lines client "CLSID is Interface's=yes" "early LogOff=$logoff" \
    "early GetSupplierByGUID=$supplier_pg" "early error Year=$year_hresult|$year_failure" \
    "early GeneratePayMentOrder=$order_pg" "early voucher=$voucher_pg" \
    "dispatch LogOff byref BSTR=$logoff" "dispatch logoff by value=$logoff" \
    "dispatch error Year=$year_failure" "dispatch error database=$database_failure" \
    "dispatch GeneratePayMentOrder=$order_sqlite" "dispatch voucher=$voucher_sqlite" \
    "unreadable arguments refused=all" "faulty arguments refused=all" \
    "named LogOff=$logoff" "named GetCustomerByGUID reversed=$customer" \
    "named GetCustomerByGUID after a positional=$customer" "named error Year=$year_failure" \
    "Empty flag=$refused_order" "Empty flag by reference=$refused_order"
  check_bills client 001
  check_bills client 002
else
  fail client "the Windows build made no quorvane-caller-client.exe"
fi
stage_end
