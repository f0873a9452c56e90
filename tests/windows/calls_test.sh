#!/usr/bin/env bash
# Every method of Quorvane.Interface called by name through quorvane.exe under Wine and through the
# Linux tool, with the same arguments on the same stand-in host, on its SQLite account (001) and on
# its PostgreSQL account (002): standard output, standard error and exit status must be the same
# bytes. A case that writes to the account database starts each build from the same table of bills
# and compares that table afterwards.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup
linux_registry
make_host

seed_bills

# Parties whose texts the Windows build carries as UTF-16 through ODBC and back, added through the
# engines' own clients: characters beyond the basic plane (in names, abbreviations and
# identifiers), a name of 8,000 bytes read in several chunks (reported as too long), the empty
# text and NULL in the columns the export reads, an empty abbreviation and a Chinese identifier.
long_name=$(printf '𠮷%.0s' $(seq 2000))
for account in 001 002; do
  account_sql "$account" "INSERT INTO customer (cCusCode, cCusName, cCusAbbName, cCusBank, cCusAccount,
      cCusAddress, cCusPhone, cCusFax, cCusHand, cCusEmail, UniqueID) VALUES
    ('C901', '𠮷野家餐饮有限公司', '𠮷野家', '', NULL, '福建省厦门市思明区𠮷祥路1号', '', NULL, '', NULL, '客户-𠮷'),
    ('C902', '$long_name', '长名客户', NULL, '', NULL, '', '', NULL, '', 'c3b1f6a0-0902-4d2e-9a61-000000000902'),
    ('C903', '空简称客户', '', NULL, '', NULL, '', NULL, '', NULL, 'c3b1f6a0-0903-4d2e-9a61-000000000903')" >/dev/null
  account_sql "$account" "INSERT INTO vendor (cVenCode, cVenName, cVenAbbName, cVenBank, cVenAccount,
      cVenAddress, cVenPhone, cVenFax, cVenHand, cVenEmail, UniqueID) VALUES
    ('V甲01', '𩸽鱼水产有限公司', '𩸽鱼水产', '中国银行舟山分行', NULL, '', NULL, '', '13800000000', '', '供应商-甲')" >/dev/null
done

# Enough customers that the export's reply (some 3 MB) crosses the Windows build's pieces of a
# mebibyte, both where the component turns it into UTF-16 and where quorvane.exe writes it: names
# and addresses of three- and four-byte characters and digits, so that the pieces' edges fall
# inside characters and pairs.
for account in 001 002; do
  account_sql "$account" "INSERT INTO customer (cCusCode, cCusName, cCusAbbName, cCusBank, cCusAccount,
      cCusAddress, cCusPhone, cCusFax, cCusHand, cCusEmail, UniqueID)
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7000)
    SELECT 'M' || i, '华信𠮷分公司' || i, '分' || i, '中国银行', '6217' || i, '福建省𠮷祥路' || i || '号',
      '0592-' || i, '', '', '', 'd0d0d0d0-' || i FROM n" >/dev/null
done

# The documents the cases send, as files (@FILE): vouchers for both facades, and login data that
# the host refuses or that cannot be read.
voucher() {  # FILE KIND PARTY UNIQUE-ID [EXTRA]
  printf '<Voucher><Kind>%s</Kind><Date>2026-6-30</Date><PartyCode>%s</PartyCode><Amount>12800.00</Amount>%s<UniqueID>%s</UniqueID></Voucher>' \
    "$2" "$3" "${5:-}" "$4" >"$work/$1"
}
voucher order-new.xml 付款单 V001 PAY-NEW-1 '<Bank>中国工商银行天津滨海支行</Bank><Account>0302001234567890</Account><Digest>支付钢材货款</Digest>'
voucher order-reversal.xml 付款单 C001 PAY-RED-1
voucher receipt-new.xml 收款单 C001 REC-NEW-1 '<Currency>人民币</Currency><Digest>收到货款</Digest>'
voucher receipt-reversal.xml 收款单 V002 REC-RED-1
printf '<Voucher><Kind>付款单</Kind><PartyCode>V001</PartyCode></Voucher>' >"$work/order-incomplete.xml"
for account in 001 002; do
  login="$work/login-$account.xml"
  sed 's:<Password>[^<]*</Password>:<Password>wrong</Password>:' "$login" >"$work/login-$account-wrong-password.xml"
  sed 's:<Year>[^<]*</Year>:<Year>二〇二六</Year>:' "$login" >"$work/login-$account-year-text.xml"
  sed 's:<UserID>[^<]*</UserID>:<UserID>nobody</UserID>:' "$login" >"$work/login-$account-unknown-user.xml"
  sed 's:<AccountCode>[^<]*</AccountCode>:<AccountCode>999</AccountCode>:' "$login" >"$work/login-$account-unknown-account.xml"
  sed 's:</LoginInfo></Info>::' "$login" >"$work/login-$account-unclosed.xml"
  sed 's:<Year>[^<]*</Year>:<Year>99999999999999999999</Year>:' "$login" >"$work/login-$account-year-overflow.xml"
  sed 's:<UserID>[^<]*</UserID>:<UserID>te\xff\xfester</UserID>:' "$login" >"$work/login-$account-bad-utf8.xml"
  sed 's:<Password>[^<]*</Password>:<Password>\&undefined;</Password>:' "$login" >"$work/login-$account-undefined-entity.xml"
  { printf '<!DOCTYPE Info [<!ENTITY p "%s">]>' "$host_password"; sed 's:<Password>[^<]*</Password>:<Password>\&p;</Password>:' "$login"; } >"$work/login-$account-entity.xml"
  { printf '<!DOCTYPE Info>'; cat "$login"; } >"$work/login-$account-doctype.xml"
  { cat "$login"; cat "$login"; } >"$work/login-$account-two-documents.xml"
  # The server's name as 9,000,000 characters: within the XML document's size limit (9 MiB), and
  # within what Wine's DOM reads (a value of about 10,000,000 characters it refuses).
  { sed 's:<Server>.*$:<Server>:' "$login" | tr -d '\n'; head -c 9000000 /dev/zero | tr '\0' x
    printf '</Server></LoginInfo></Info>'; } >"$work/login-$account-large.xml"
done
printf '<!DOCTYPE Voucher [<!ENTITY secret SYSTEM "file:///etc/passwd">]><Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>V001</PartyCode><Amount>1.00</Amount><Digest>&secret;</Digest><UniqueID>PAY-ENTITY</UniqueID></Voucher>' \
  >"$work/order-external-entity.xml"

# NAME | WRITES (1: restores and compares the bills) | ENVIRONMENT | STANDARD INPUT | ARGUMENTS
# $login is the account's LoginXML file, $L the same file's name as the build under test sees it
# (a Unix path for Linux, Z:\... for Windows), $work the stage's folder.
cases=$(cat <<'TABLE'
version|0|||--version
help of call|0|||call --help
no method|0|||call
unknown option|0|||call --no-such-option LogOff @$login
LogOff|0|||call LogOff @$login
LogOff, login from a Windows path|0|||call LogOff @$L
LogOff, login from standard input|0||$login|call LogOff -
LogOff, login data as an argument|0|||call LogOff "$(cat "$login")"
LogOff, wrong password|0|||call LogOff @$work/login-$account-wrong-password.xml
LogOff, unknown user|0|||call LogOff @$work/login-$account-unknown-user.xml
LogOff, unknown account|0|||call LogOff @$work/login-$account-unknown-account.xml
LogOff, Year no number|0|||call LogOff @$work/login-$account-year-text.xml
LogOff, LoginXML not well-formed|0|||call LogOff @$work/login-$account-unclosed.xml
LogOff, LoginXML not XML|0|||call LogOff 'AccountCode=001'
LogOff, empty LoginXML|0|||call LogOff ''
LogOff, host directory missing|0|QUORVANE_HOST=$work/no-such-host/host.db||call LogOff @$login
LogOff, account database missing|0|||call LogOff @$work/login-003.xml
LogOff, login file missing|0|||call LogOff @$work/no-such-login.xml
LogOff, Year out of range|0|||call LogOff @$work/login-$account-year-overflow.xml
LogOff, ill-formed UTF-8 in UserID|0|||call LogOff @$work/login-$account-bad-utf8.xml
LogOff, undefined entity as the password|0|||call LogOff @$work/login-$account-undefined-entity.xml
LogOff, internal entity as the password|0|||call LogOff @$work/login-$account-entity.xml
LogOff, a document type alone|0|||call LogOff @$work/login-$account-doctype.xml
LogOff, two documents|0|||call LogOff @$work/login-$account-two-documents.xml
LogOff, a 9 MB server|0|||call LogOff @$work/login-$account-large.xml
unknown method|0|||call GetCustomerByName @$login 华信科技
method name in other case|0|||call logoff @$login
too few arguments|0|||call GetCustomer @$login
too many arguments|0|||call LogOff @$login extra
no arguments|0|||call GetSuppliers
GeneratePayMentOrder, IsCustumer missing|0|||call GeneratePayMentOrder @$login @$work/order-new.xml
GetCustomers, problems on standard error|0|||call --problems-to-stderr GetCustomers @$login
GetSuppliers|0|||call --problems-to-stderr GetSuppliers @$login
GetSuppliers, wrong password|0|||call GetSuppliers @$work/login-$account-wrong-password.xml
GetCustomer|0|||call --problems-to-stderr GetCustomer @$login 华信科技
GetCustomer, all|0|||call --problems-to-stderr GetCustomer @$login 'qwz!(*)'
GetCustomer, none|0|||call GetCustomer @$login 无此客户
GetCustomer, quote in the abbreviation|0|||call GetCustomer @$login "华信' OR '1'='1"
GetCustomer, markup in the abbreviation|0|||call GetCustomer @$login ']]><!--</Abbreviation><x>'
GetSupplier, statement in the abbreviation|0|||call GetSupplier @$login "'; DELETE FROM vendor; --"
GetSupplierByGUID, a bar|0|||call GetSupplierByGUID @$login 'a|b'
GetSupplier|0|||call --problems-to-stderr GetSupplier @$login 滨海钢材
GetSupplier, all|0|||call --problems-to-stderr GetSupplier @$login 'qwz!(*)'
GetSupplier, Boolean abbreviation|0|||call --problems-to-stderr GetSupplier @$login true
GetCustomerByGUID|0|||call --problems-to-stderr GetCustomerByGUID @$login c3b1f6a0-0003-4d2e-9a61-000000000003
GetCustomerByGUID, none|0|||call GetCustomerByGUID @$login 00000000-0000-0000-0000-000000000000
GetSupplierByGUID|0|||call --problems-to-stderr GetSupplierByGUID @$login f1a2b3c4-0002-4e5f-8a9b-000000000002
GetCustomer, beyond the basic plane|0|||call --problems-to-stderr GetCustomer @$login 𠮷野家
GetCustomer, empty abbreviation|0|||call --problems-to-stderr GetCustomer @$login ''
GetSupplier, beyond the basic plane|0|||call --problems-to-stderr GetSupplier @$login 𩸽鱼水产
GetCustomerByGUID, beyond the basic plane|0|||call --problems-to-stderr GetCustomerByGUID @$login 客户-𠮷
GetSupplierByGUID, Chinese identifier|0|||call --problems-to-stderr GetSupplierByGUID @$login 供应商-甲
GetSupplierByGUID, Year no number|0|||call GetSupplierByGUID @$work/login-$account-year-text.xml f1a2b3c4-0002-4e5f-8a9b-000000000002
SetVouchPayState|1|||call SetVouchPayState @$login '<Info><Bill State="已付款">PAY-EXIST</Bill></Info>'
SetVouchPayState, state beyond the basic plane|1|||call SetVouchPayState @$login '<Info><Bill State="𠮷付款">PAY-EXIST</Bill></Info>'
SetVouchPayState, empty state|1|||call SetVouchPayState @$login '<Info><Bill State="">PAY-EXIST</Bill></Info>'
SetVouchPayState, unknown bill|1|||call SetVouchPayState @$login '<Info><Bill State="已付款">PAY-NONE</Bill></Info>'
SetVouchPayState, two bills|1|||call SetVouchPayState @$login '<Info><Bill State="未付款">PAY-EXIST</Bill><Bill State="已付款">PAY-NONE</Bill></Info>'
SetVouchPayState, not well-formed|1|||call SetVouchPayState @$login '<Info><Bill State="已付款">PAY-EXIST</Info>'
SetVouchPayState, undefined entity as the bill|1|||call SetVouchPayState @$login '<Info><Bill State="已付款">&b;</Bill></Info>'
SetVouchPayState, statement as the bill|1|||call SetVouchPayState @$login "<Info><Bill State=\"已付款\">'; DELETE FROM Ap_CloseBill; --</Bill></Info>"
SetVouchPayState, wrong password|1|||call SetVouchPayState @$work/login-$account-wrong-password.xml '<Info><Bill State="已付款">PAY-EXIST</Bill></Info>'
GeneratePayMentOrder, purchase side|1|||call --show-args GeneratePayMentOrder @$login @$work/order-new.xml true
GeneratePayMentOrder, sales side reversal|1|||call --show-args GeneratePayMentOrder @$login @$work/order-reversal.xml false
GeneratePayMentOrder, identifier exists|1|||call --show-args GeneratePayMentOrder @$login @$work/order-exist.xml true
GeneratePayMentOrder, incomplete voucher|1|||call --show-args GeneratePayMentOrder @$login @$work/order-incomplete.xml true
GeneratePayMentOrder, external entity in the voucher|1|||call --show-args GeneratePayMentOrder @$login @$work/order-external-entity.xml true
GeneratePayMentOrder, IsCustumer no Boolean|1|||call GeneratePayMentOrder @$login @$work/order-new.xml 是
GeneratePayMentOrder, IsCustumer as number|1|||call GeneratePayMentOrder @$login @$work/order-new.xml -1
GenerateReceiptVoucher, sales side|1|||call --show-args GenerateReceiptVoucher @$login @$work/receipt-new.xml true
GenerateReceiptVoucher, purchase side reversal|1|||call --show-args GenerateReceiptVoucher @$login @$work/receipt-reversal.xml false
GenerateReceiptVoucher, not XML|1|||call --show-args GenerateReceiptVoucher @$login 收款单 true
GenerateReceiptVoucher, unknown user|1|||call GenerateReceiptVoucher @$work/login-$account-unknown-user.xml @$work/receipt-new.xml true
TABLE
)

# A problem report that is not sent to standard error opens a modal window that nobody closes here:
# The cases a second architecture's pass runs (QUORVANE_WIN_ESSENTIAL, scripts/test-windows): every
# method on both backends, a failure of the host's login, of the XML and of the arguments, a write
# through each facade, and Booleans; the first architecture's pass runs every case.
essential_cases=$(cat <<'NAMES'
version
LogOff
LogOff, wrong password
LogOff, Year no number
LogOff, LoginXML not well-formed
LogOff, account database missing
unknown method
too few arguments
GetCustomers, problems on standard error
GetSuppliers
GetCustomer
GetSupplier, all
GetCustomerByGUID
GetSupplierByGUID
SetVouchPayState
SetVouchPayState, two bills
GeneratePayMentOrder, purchase side
GeneratePayMentOrder, identifier exists
GeneratePayMentOrder, IsCustumer as number
GenerateReceiptVoucher, sales side
NAMES
)
essential() {  # NAME
  [ -z "${QUORVANE_WIN_ESSENTIAL:-}" ] || grep -qxF "$1" <<<"$essential_cases"
}

# a process that outlives this bound is ended, and its case fails.
readonly case_bound=120

# Runs one case with one build; its output goes to $work/case.$side.{out,err,status} and, for a
# case that writes, the bills afterwards to $work/case.$side.bills.
run_case() {  # SIDE WRITES ENVIRONMENT STDIN ARGUMENTS
  local side=$1 writes=$2 environment=$3 input=$4 words=$5 base="$work/case.$1"
  local L=$login
  [ "$side" = windows ] && L=$login_win
  local -a args env_words=()
  eval "args=($words)"
  [ -n "$environment" ] && eval "env_words=($environment)"
  [ -n "$input" ] && eval "input=$input"
  [ "$writes" = 1 ] && restore_bills "$account"
  local status=0
  if [ "$side" = linux ]; then
    timeout "$case_bound" env "${env_words[@]}" "$linux_bin/quorvane" "${args[@]}" <"${input:-/dev/null}" \
      >"$base.out" 2>"$base.err" || status=$?
  else
    timeout "$case_bound" env "${env_words[@]}" wine "$win_bin/quorvane.exe" "${args[@]}" <"${input:-/dev/null}" \
      >"$base.out" 2>"$base.err" || status=$?
  fi
  echo "$status" >"$base.status"
  if [ "$writes" = 1 ]; then
    bills "$account" >"$base.bills"
  fi
}

# A file as diff shows it, with its carriage returns and a missing last line feed made visible.
shown() {
  sed -e 's/\r/<CR>/g' "$1"
  [ ! -s "$1" ] || [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ] || echo '<no line feed at the end>'
}

# What differs between the two builds' outcome of the case just run, or nothing.
difference() {
  local part
  for part in status out err bills; do
    [ -f "$work/case.linux.$part" ] || continue
    if ! cmp -s "$work/case.linux.$part" "$work/case.windows.$part"; then
      echo "$part differs:"
      diff <(shown "$work/case.linux.$part") <(shown "$work/case.windows.$part") |
        head -n 12 | sed 's/^/      /' || true
      return 0
    fi
  done
}

for account in 001 002; do
  login="$work/login-$account.xml"
  login_win=$(win_path "$login")
  [ "$account" = 001 ] && backend=SQLite || backend=PostgreSQL
  while IFS='|' read -r name writes environment input words; do
    essential "$name" || continue
    rm -f "$work"/case.*
    run_case linux "$writes" "$environment" "$input" "$words"
    run_case windows "$writes" "$environment" "$input" "$words"
    what=$(difference)
    if [ -z "$what" ]; then
      pass "$backend: $name (status $(cat "$work/case.linux.status"))"
    else
      fail "$backend: $name" "$what"
    fi
  done <<<"$cases"
done

# Another session holds the bills' table lock on the PostgreSQL account: both builds wait only as
# long as the database layer's lock_timeout, and fail alike, naming the lock timeout.
account=002
login="$work/login-$account.xml"
login_win=$(win_path "$login")
mkfifo "$work/locker.in"
PGPASSWORD=$(pg_field Pwd) psql -X -q -At -h "$(pg_field Server)" -p "$(pg_field Port)" \
  -U "$(pg_field Uid)" -d "${pg_databases[0]}" <"$work/locker.in" >"$work/locker.out" 2>&1 &
locker=$!
exec {lock_fd}>"$work/locker.in"
printf "BEGIN;\nLOCK TABLE Ap_CloseBill IN SHARE ROW EXCLUSIVE MODE;\nSELECT 'held';\n" >&"$lock_fd"
for _ in $(seq 300); do
  grep -q held "$work/locker.out" && break
  sleep 0.1
done
words="call SetVouchPayState @\$login '<Info><Bill State=\"已付款\">PAY-EXIST</Bill></Info>'"
rm -f "$work"/case.*
run_case linux 0 "" "" "$words"
run_case windows 0 "" "" "$words"
what=$(difference)
if ! grep -q held "$work/locker.out"; then
  fail "PostgreSQL: SetVouchPayState, bills locked by another session" "the lock was not taken: $(cat "$work/locker.out")"
elif [ -n "$what" ]; then
  fail "PostgreSQL: SetVouchPayState, bills locked by another session" "$what"
elif [ "$(cat "$work/case.linux.status")" = 0 ] || ! grep -q "lock timeout" "$work/case.linux.err"; then
  fail "PostgreSQL: SetVouchPayState, bills locked by another session" "$(cat "$work/case.linux.err")"
else
  pass "PostgreSQL: SetVouchPayState, bills locked by another session (status $(cat "$work/case.linux.status"))"
fi
printf 'ROLLBACK;\n' >&"$lock_fd"
exec {lock_fd}>&-
wait "$locker" || true

# The pay state the Windows build stores is the UTF-8 of 已付款, byte for byte, as the engine's own
# client reads it (the comparison of the bills above holds only against the Linux build).
for account in 001 002; do
  [ "$account" = 001 ] && backend=SQLite || backend=PostgreSQL
  restore_bills "$account"
  run_wine "$work/pay-state" "$win_bin/quorvane.exe" call SetVouchPayState "@$(win_path "$work/login-$account.xml")" \
    '<Info><Bill State="已付款">PAY-EXIST</Bill></Info>'
  if [ "$account" = 001 ]; then
    stored=$(account_sql "$account" "SELECT hex(PayState) FROM Ap_CloseBill WHERE UniqueID = 'PAY-EXIST'")
  else
    stored=$(account_sql "$account" "SELECT upper(encode(convert_to(PayState, 'UTF8'), 'hex')) FROM Ap_CloseBill WHERE UniqueID = 'PAY-EXIST'")
  fi
  if [ "$(cat "$work/pay-state.status")" = 0 ] && [ "$stored" = E5B7B2E4BB98E6ACBE ]; then
    pass "$backend: SetVouchPayState through the Windows build stores 已付款 as UTF-8 E5B7B2E4BB98E6ACBE"
  else
    fail "$backend: SetVouchPayState through the Windows build stores 已付款" \
      "status $(cat "$work/pay-state.status"), stored '$stored', error $(cat "$work/pay-state.err")"
  fi
done

# register and unregister through quorvane.exe, which runs the DLL's own entry points as regsvr32
# does: unregistered, the class is gone for a caller; registered again, it answers as before. The
# DLL is registered again when the stage ends, whatever happened.
dll="$win_bin/quorvane.dll"
trap '"$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\regsvr32.exe" /s "$(win_path "$dll")" >/dev/null 2>&1 || true; stage_cleanup' EXIT
login="$work/login-001.xml"
"$linux_bin/quorvane" call LogOff "@$login" >"$work/linux-logoff.out"
# WORDS | STATUS | STANDARD OUTPUT (empty: none) | STANDARD ERROR (empty: none)
tool_cases=$(cat <<TABLE
unregister $dll|0|unregistered $dll in HKEY_LOCAL_MACHINE\\Software\\Classes|
call LogOff @$login|1||quorvane: failure from Quorvane.Runtime, code -100: 组件 Quorvane.Interface 未注册
register $dll|0|registered $dll in HKEY_LOCAL_MACHINE\\Software\\Classes|
register --system $dll|0|registered $dll in HKEY_LOCAL_MACHINE\\Software\\Classes|
register --user $dll|0|registered $dll in HKEY_CURRENT_USER\\Software\\Classes|
unregister --user $dll|0|unregistered $dll in HKEY_CURRENT_USER\\Software\\Classes|
register --system --user $dll|2||quorvane: --system and --user exclude each other (quorvane register --help shows how)
call LogOff @$login|0|$(cat "$work/linux-logoff.out")|
register $work/no-such.dll|1||quorvane: no such file: $work/no-such.dll
unregister|2||quorvane: no library given (quorvane unregister --help shows how)
TABLE
)
while IFS='|' read -r words status out err; do
  read -r -a args <<<"$words"
  run_wine "$work/tool" "$win_bin/quorvane.exe" "${args[@]}"
  got_out=$(cat "$work/tool.out") got_err=$(cat "$work/tool.err") got_status=$(cat "$work/tool.status")
  if [ "$got_status" = "$status" ] && [ "$got_out" = "$out" ] && [ "$got_err" = "$err" ]; then
    pass "quorvane.exe ${words//$work/…} (status $status)"
  else
    fail "quorvane.exe ${words//$work/…}" "status $got_status, output '$got_out', error '$got_err'"
  fi
done <<<"$tool_cases"
stage_end
