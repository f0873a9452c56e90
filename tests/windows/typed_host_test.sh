#!/usr/bin/env bash
# Host components written in a typed language: the typed host (tests/windows/typed_host), whose
# IDispatch calls its methods through its own type library and records the argument types it
# receives, registered in place of the login component (login.progid) and of the purchase-side
# facade. Login and a payment order must work through it as through the stand-in
# host, with the Linux tool's answers, the rewritten voucher reaching the caller; the login texts
# must arrive as BSTR*, the command line as BSTR, the voucher as BSTR* and the flag as BOOL*, or as
# a component's type library declares them. An answer of nothing read as a truth value is false on
# both builds.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup
linux_registry
make_host
seed_bills

typed_dll=$(win_path "$win_bin/quorvane-test-typed-host.dll")
record="$work/record.txt"
export QUORVANE_TYPED_HOST_RECORD
QUORVANE_TYPED_HOST_RECORD=$(win_path "$record")

set_login() {
  wine reg add 'HKCU\Software\Quorvane' /v login.progid /d "$1" /f >"$work/reg.log" 2>&1
}
unset_login() {
  wine reg delete 'HKCU\Software\Quorvane' /v login.progid /f >"$work/reg.log" 2>&1 || true
}
# Registered for the machine (Wine's COM reads no per-user classes), the typed host takes the
# purchase-side facade's ProgID; the stand-in's facade registers again when the stage ends, as
# the run registered it.
typed_cleanup() {
  unset_login
  wine regsvr32 /s /u "$typed_dll" >"$work/regsvr32.log" 2>&1 || true
  wine regsvr32 /s "$(win_path "$win_bin/quorvane-facade-purchase.dll")" >"$work/regsvr32.log" 2>&1 ||
    echo "typed_host: the stand-in's purchase-side facade did not register again" >&2
  stage_cleanup
}
trap typed_cleanup EXIT
if ! wine regsvr32 /s "$typed_dll" >"$work/regsvr32.log" 2>&1; then
  fail "register the typed host" "$(cat "$work/regsvr32.log")"
  stage_end
fi

printf '<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>V001</PartyCode><Amount>88.80</Amount><Digest>类型化付款</Digest><UniqueID>PAY-TYPED-1</UniqueID></Voucher>' \
  >"$work/voucher.xml"
login="$work/login-001.xml"
authenticate_typed="TypedLogin.Authenticate BSTR* BSTR* BSTR* BSTR* BSTR* BSTR* BSTR*"
# After a login the component opens the account database for each of the three trade modules' start
# dates, asking for its connection string each time; a facade asks once.
connection="TypedLogin.DbConnectionString"

# Both tools' answers to one call, each from the seeded bills of account 001:
# $work/NAME.{linux,win}.{out,err,status}, and the bills afterwards in $work/NAME.{linux,win}.bills.
# The Linux tool uses the registry in $QUORVANE_REGISTRY; the record of the typed host starts empty.
call_both() {  # NAME ARGUMENT...
  local name=$1 status=0
  shift
  restore_bills 001
  "$linux_bin/quorvane" call "$@" >"$work/$name.linux.out" 2>"$work/$name.linux.err" || status=$?
  echo "$status" >"$work/$name.linux.status"
  bills 001 >"$work/$name.linux.bills"
  restore_bills 001
  : >"$record"
  run_wine "$work/$name.win" "$win_bin/quorvane.exe" call "$@"
  bills 001 >"$work/$name.win.bills"
}

# The Windows tool answered as the Linux tool, byte for byte, and with expected as its output.
check_answer() {  # NAME EXPECTED
  local name=$1 part
  for part in out err status; do
    if cmp -s "$work/$name.linux.$part" "$work/$name.win.$part"; then
      pass "$name: standard $part as the Linux tool's"
    else
      fail "$name: standard $part" "$(first_difference "$(cat "$work/$name.linux.$part")" "$(cat "$work/$name.win.$part")")"
    fi
  done
  local got
  got=$(head -n 1 "$work/$name.win.out")
  if [ "$got" = "$2" ]; then
    pass "$name: answers $2"
  else
    fail "$name: answer" "expected '$2', got '$got' ($(head -c 300 "$work/$name.win.err"))"
  fi
}

check_record() {  # NAME EXPECTED-LINE...
  local expected
  expected=$(printf '%s\n' "${@:2}")
  if [ "$(cat "$record")" = "$expected" ]; then
    pass "$1: argument types"
  else
    fail "$1: argument types" "expected
$expected
got
$(cat "$record")"
  fi
}

set_login Quorvane.Test.TypedLogin
call_both typed-logoff LogOff "@$login"
check_answer typed-logoff True
check_record typed-logoff "$authenticate_typed" "$connection" "$connection" "$connection"

# The facade logs in with the login component of login.progid too, as the host's own client.
call_both typed-order --show-args GeneratePayMentOrder "@$login" "@$work/voucher.xml" true
check_answer typed-order "$(head -n 1 "$work/typed-order.linux.out")"
check_record typed-order "$authenticate_typed" "$connection" "$connection" "$connection" \
  "TypedFacade.SetCommandLine BSTR" "$authenticate_typed" "$connection" \
  "TypedFacade.GeneratePayReceiptVouch BSTR* BOOL*"
if grep -q '^argument 2: .*<VoucherCode>CGFK202606-[0-9]*</VoucherCode>' "$work/typed-order.win.out"; then
  pass "typed-order: the voucher the facade rewrote reaches the caller"
else
  fail "typed-order: rewritten voucher" "$(head -c 600 "$work/typed-order.win.out")"
fi
if cmp -s "$work/typed-order.linux.bills" "$work/typed-order.win.bills"; then
  pass "typed-order: bills as the Linux tool left them"
else
  fail "typed-order: bills" "$(diff "$work/typed-order.linux.bills" "$work/typed-order.win.bills" | head -n 6)"
fi

set_login Quorvane.Test.MixedLogin
call_both mixed-logoff LogOff "@$login"
check_answer mixed-logoff True
check_record mixed-logoff "MixedLogin.Authenticate BSTR* BSTR VARIANT* BSTR BSTR* BSTR* BSTR*" \
  "MixedLogin.DbConnectionString" "MixedLogin.DbConnectionString" "MixedLogin.DbConnectionString"

# Answers of nothing: the Linux build's faulty component answers the same way.
cp "$QUORVANE_REGISTRY" "$work/registry.plain"
export QUORVANE_REGISTRY="$work/registry.faulty"
cp "$work/registry.plain" "$QUORVANE_REGISTRY"
"$linux_bin/quorvane" register "$QUORVANE_BUILD/lib/libquorvane-test-faulty.so" >/dev/null
"$linux_bin/quorvane" register "$QUORVANE_BUILD/lib/libquorvane-facade-purchase.so" \
  "$QUORVANE_BUILD/lib/libquorvane-facade-sales.so" >/dev/null
printf 'setting\tlogin.progid\tQuorvane.Test.FaultyLogin\n' >>"$QUORVANE_REGISTRY"
set_login Quorvane.Test.TypedLogin
QUORVANE_TEST_FAULT='Authenticate?' QUORVANE_TYPED_HOST_ANSWER=empty \
  call_both empty-login LogOff "@$login"
check_answer empty-login "登录失败：登录组件未给出原因。"

export QUORVANE_REGISTRY="$work/registry.faulty-facade"
cp "$work/registry.plain" "$QUORVANE_REGISTRY"
"$linux_bin/quorvane" register "$QUORVANE_BUILD/lib/libquorvane-test-faulty.so" >/dev/null
unset_login
restore_bills 001
QUORVANE_TEST_FAULT='SetCommandLine?' QUORVANE_TYPED_HOST_ANSWER=empty \
  call_both empty-facade GeneratePayMentOrder "@$login" "@$work/voucher.xml" true
check_answer empty-facade "子系统登录失败！"
stage_end
