#!/usr/bin/env bash
# The stand-in host's Windows build under Wine, against the Linux build: password hashes made and
# checked by libgcrypt's Argon2 and by libsodium; a host set up by each build's quorvane-host read
# by both; the login component and the facades as COM classes, on SQLite and PostgreSQL; the two
# tools' command lines; the private-file check of the directory's files. One wine process per
# group of cases, or per command line of a tool.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
win=${QUORVANE_WIN_BUILD:?the Windows build folder}
# The regsvr32 of the build's bitness (scripts/test-windows).
: "${QUORVANE_WIN_SYSTEM:?the Windows system folder of the build}" "${QUORVANE_WIN_LOADER:?the Wine loader of the build}"
lin=${QUORVANE_BUILD:?the Linux build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for program in "$win"/bin/{host_probe.exe,quorvane-host.exe,quorvane-hostlogin.dll} \
  "$win"/bin/quorvane-facade-{purchase,sales}.dll "$win"/bin/quorvane.{dll,exe} \
  "$lin"/bin/{host_probe,quorvane-host,quorvane}; do
  [ -f "$program" ] || {
    echo "FAIL host: $program is missing; build both trees first"
    exit 1
  }
done

fail() {
  echo "FAIL host: $*"
  failures=$((failures + 1))
}

# Runs a cases file (host_probe's format, the last field the answer expected: "-" for the Linux
# build's answer, "LINUX||WINDOWS" where the builds differ) through both probes, or a file of the
# same cases for the Windows probe, and checks each case's answers.
run_cases() {
  local cases=$1 group=$2 windows_cases=${3:-$1}
  "$lin/bin/host_probe" <"$cases" >"$work/linux.out" 2>"$work/linux.err"
  wine "$win/bin/host_probe.exe" <"$windows_cases" >"$work/windows.raw" 2>"$work/windows.err"
  tr -d '\r' <"$work/windows.raw" >"$work/windows.out"
  awk -F'\t' '!/^#/ && NF { print $2 "\t" $NF }' "$cases" >"$work/expected.out"
  local count
  count=$(wc -l <"$work/expected.out")
  if [ "$(wc -l <"$work/linux.out")" != "$count" ] || [ "$(wc -l <"$work/windows.out")" != "$count" ]; then
    fail "$group: the probes answered $(wc -l <"$work/linux.out") (Linux) and" \
      "$(wc -l <"$work/windows.out") (Windows) of $count cases; wine said: $(head -c 500 "$work/windows.err")"
    return
  fi
  local name expected linux windows
  while IFS=$'\t' read -r name expected <&3 && IFS=$'\t' read -r _ linux <&4 &&
    IFS=$'\t' read -r _ windows <&5; do
    [ "$expected" = "-" ] && expected=$linux
    local expected_linux=${expected%%||*} expected_windows=${expected#*||}
    if [ "$linux" = "$expected_linux" ] && [ "$windows" = "$expected_windows" ]; then
      echo "ok   host: $group $name"
    else
      fail "$group $name: expected '$expected', Linux gave '$linux', Windows gave '$windows'"
    fi
  done 3<"$work/expected.out" 4<"$work/linux.out" 5<"$work/windows.out"
}

# Hashes of the same password, salt and limits, and the checks of hash texts, made and taken apart.
run_cases "$here/host_cases.tsv" hash

# A hash each build makes with a salt of its own, checked by the other build.
printf 'fresh\tfresh\t新口令\t1\t8192\t-\n' >"$work/fresh.tsv"
"$lin/bin/host_probe" <"$work/fresh.tsv" >"$work/linux-fresh.out"
wine "$win/bin/host_probe.exe" <"$work/fresh.tsv" >"$work/windows-fresh.raw" 2>/dev/null
linux_hash=$(cut -f2 "$work/linux-fresh.out")
windows_hash=$(tr -d '\r' <"$work/windows-fresh.raw" | cut -f2)
case "$windows_hash" in
  '$argon2id$v=19$m=8,t=1,p=1$'*) echo "ok   host: fresh Windows hash has libsodium's form" ;;
  *) fail "fresh Windows hash '$windows_hash' is not in libsodium's form" ;;
esac
[ "$windows_hash" != "$linux_hash" ] || fail "fresh hashes of two builds are the same: no random salt"
{
  printf 'verify\twindows-hash-right\t%s\t新口令\ttrue\n' "$windows_hash"
  printf 'verify\twindows-hash-wrong\t%s\t新口令 \tfalse\n' "$windows_hash"
  printf 'verify\tlinux-hash-right\t%s\t新口令\ttrue\n' "$linux_hash"
  printf 'verify\tlinux-hash-wrong\t%s\t旧口令\tfalse\n' "$linux_hash"
} >"$work/crossed.tsv"
run_cases "$work/crossed.tsv" crossed

# A host set up by the Linux tool, read through the Windows build's ODBC.
export QUORVANE_HOST="$work/linux-host/host.db"
"$lin/bin/quorvane-host" init --demo --server 测试服务器 --year 2026 >"$work/init.out" 2>&1 ||
  fail "Linux quorvane-host init: $(cat "$work/init.out")"
# Two users hashed at init's cost (interactive), then the directory's cost lowered to min: their
# hashes are of an older cost until they log in, one through each build's login component.
for user in old-linux old-windows; do
  { printf '甲乙丙\n' | "$lin/bin/quorvane-host" user add "$user" &&
    "$lin/bin/quorvane-host" grant "$user" 001; } >/dev/null 2>&1 ||
    fail "Linux quorvane-host user add $user"
done
"$lin/bin/quorvane-host" cost min >/dev/null 2>&1 || fail "Linux quorvane-host cost min"
printf '甲乙丙\n' | "$lin/bin/quorvane-host" user add clerk --name 出纳 --cost min >/dev/null 2>&1 ||
  fail "Linux quorvane-host user add"
demo_password=$(sed -n 's:.*<Password>\(.*\)</Password>.*:\1:p' "$work/linux-host/demo-login.xml")
{
  printf 'directory\tlinux-host-demo\tdemo\t%s\t001\t2026\t-\n' "$demo_password"
  printf 'directory\tlinux-host-wrong-password\tdemo\t%s\t001\t2026\t-\n' "${demo_password}x"
  printf 'directory\tlinux-host-clerk\tclerk\t甲乙丙\t001\t2026\t-\n'
  printf 'directory\tlinux-host-unknown-user\tnobody\t甲乙丙\t001\t2025\t-\n'
} >"$work/directory.tsv"
run_cases "$work/directory.tsv" linux-host
grep -q 'password=true' "$work/windows.out" || fail "no password of the Linux host was accepted"

# Both builds reading the same host directory at once, a thousand calls or more each. SQLite
# deletes the -wal and -shm files when a process's last connection closes, which may happen while
# the other build checks them: such a side file is passed over, never a refusal. The Linux loop
# goes on until the Windows one has ended.
clerk_answer=$(sed -n 's/^linux-host-clerk\t//p' "$work/linux.out")
for i in $(seq 1000); do printf 'directory\tshared-%d\tclerk\t甲乙丙\t001\t2026\n' "$i"; done >"$work/shared.tsv"
wine "$win/bin/host_probe.exe" <"$work/shared.tsv" >"$work/shared-windows.raw" 2>"$work/shared-windows.err" &
windows_loop=$!
linux_calls=0
: >"$work/shared-linux.out"
while [ "$linux_calls" -lt 1000 ] || kill -0 "$windows_loop" 2>/dev/null; do
  "$lin/bin/host_probe" <"$work/shared.tsv" >>"$work/shared-linux.out" 2>/dev/null
  linux_calls=$((linux_calls + 1000))
done
wait "$windows_loop"
tr -d '\r' <"$work/shared-windows.raw" | cut -f2 >"$work/shared-windows.out"
windows_wrong=$(grep -cvxF -- "$clerk_answer" "$work/shared-windows.out")
linux_wrong=$(cut -f2 "$work/shared-linux.out" | grep -cvxF -- "$clerk_answer")
if [ -n "$clerk_answer" ] && [ "$(wc -l <"$work/shared-windows.out")" = 1000 ] && [ "$windows_wrong" = 0 ] &&
  [ "$(wc -l <"$work/shared-linux.out")" = "$linux_calls" ] && [ "$linux_wrong" = 0 ]; then
  echo "ok   host: both builds on one host directory, 1000 Windows and $linux_calls Linux calls"
else
  fail "both builds on one host directory: $windows_wrong of $(wc -l <"$work/shared-windows.out")" \
    "Windows and $linux_wrong of $(wc -l <"$work/shared-linux.out") Linux calls answered otherwise" \
    "than alone: $(grep -vxF -- "$clerk_answer" "$work/shared-windows.out" | sort | uniq -c | head -3)"
fi

# The login component as a COM class, against the Linux one, on the Linux-made host.
export QUORVANE_REGISTRY="$work/registry"
"$lin/bin/quorvane" register "$lin/lib/libquorvane-hostlogin.so" >"$work/register.out" 2>&1 ||
  fail "Linux registration of the login component: $(cat "$work/register.out")"
if "$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\regsvr32.exe" /s "$(winepath -w "$win/bin/quorvane-hostlogin.dll" 2>/dev/null)" \
  >"$work/regsvr32.out" 2>&1; then
  echo "ok   host: regsvr32 quorvane-hostlogin.dll"
else
  fail "wine regsvr32 quorvane-hostlogin.dll: $(cat "$work/regsvr32.out")"
fi
long_user=$(printf '用户%.0s' $(seq 40))
{
  printf 'login\tlogin-right\t\t001\t2026\tdemo\t%s\t2026-6-30\t测试服务器\t-\n' "$demo_password"
  printf 'login\tlogin-wrong-password\t\t001\t2026\tdemo\t%s\t2026-6-30\t测试服务器\t-\n' "${demo_password}x"
  printf 'login\tlogin-unknown-user\t\t001\t2026\t%s\t甲乙丙\t2026-6-30\t测试服务器\t-\n' "$long_user"
  printf 'login\tlogin-no-right\t\t001\t2026\tclerk\t甲乙丙\t2026-6-30\t测试服务器\t-\n'
  printf 'login\tlogin-other-server\t\t001\t2026\tdemo\t%s\t2026-6-30\t别的服务器\t-\n' "$demo_password"
  printf 'login\tlogin-no-such-year\t\t001\t2025\tdemo\t%s\t2025-6-30\t测试服务器\t-\n' "$demo_password"
  printf 'login\tlogin-date-outside-year\t\t001\t2026\tdemo\t%s\t2027-1-1\t测试服务器\t-\n' "$demo_password"
} >"$work/login.tsv"
run_cases "$work/login.tsv" login-component
grep -q '^login-right	true ' "$work/windows.out" || fail "the Windows login component refused the right login"

# An unknown user's check runs against a hash of the directory's cost; a user's hash of an older
# cost is made anew at it by a successful login, and left by a refused one.
rehash_cases() {  # USER
  local old='$argon2id$v=19$m=65536,t=2,p=1' new='$argon2id$v=19$m=8,t=1,p=1'
  printf 'check\tunknown-user\tnobody\t甲乙丙\tmatches=false checked=%s rehash=false\n' "$new"
  printf 'check\told-cost\t%s\t甲乙丙\tmatches=true checked=%s rehash=true\n' "$1" "$old"
  printf 'login\twrong-password\t\t001\t2026\t%s\t甲乙\t2026-6-30\t测试服务器\t%s\n' "$1" \
    'false reason=用户名或密码错误'
  printf 'stored\tafter-refusal\t%s\t%s\n' "$1" "$old"
  printf 'login\tright-password\t\t001\t2026\t%s\t甲乙丙\t2026-6-30\t测试服务器\t-\n' "$1"
  printf 'stored\tafter-login\t%s\t%s\n' "$1" "$new"
  printf 'check\tnew-cost\t%s\t甲乙丙\tmatches=true checked=%s rehash=false\n' "$1" "$new"
}
rehash_cases old-linux >"$work/rehash-linux.tsv"
rehash_cases old-windows >"$work/rehash-windows.tsv"
run_cases "$work/rehash-linux.tsv" rehash "$work/rehash-windows.tsv"
grep -q '^right-password	true ' "$work/windows.out" ||
  fail "the Windows login component refused the login of a hash of an older cost"

# Quorvane.Interface's LogOff through each build's login component: the same answers.
"$lin/bin/quorvane" register "$lin/lib/libquorvane.so" >"$work/register.out" 2>&1 ||
  fail "Linux registration of the component: $(cat "$work/register.out")"
"$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\regsvr32.exe" /s "$(winepath -w "$win/bin/quorvane.dll" 2>/dev/null)" >"$work/regsvr32.out" 2>&1 ||
  fail "wine regsvr32 quorvane.dll: $(cat "$work/regsvr32.out")"
login_file="$work/linux-host/demo-login.xml"
sed 's:<Password>[^<]*<:<Password>x<:' "$login_file" >"$work/wrong-password.xml"
sed 's:<UserID>[^<]*<:<UserID>nobody<:' "$login_file" >"$work/unknown-user.xml"
for case in demo-login wrong-password unknown-user; do
  file="$work/$case.xml"
  [ "$case" = demo-login ] && file=$login_file
  linux=$("$lin/bin/quorvane" call LogOff "@$file" 2>&1)
  windows=$(wine "$win/bin/quorvane.exe" call LogOff "@$file" 2>&1 | tr -d '\r')
  if [ "$linux" = "$windows" ] && [ -n "$linux" ]; then
    echo "ok   host: component LogOff $case"
  else
    fail "component LogOff $case: Linux answered '$linux', Windows '$windows'"
  fi
done

# The product facades as COM classes, against the Linux ones: each build stores its bills in an
# account of its own, made alike, so that each answers as the first to store them.
for component in quorvane-facade-purchase quorvane-facade-sales; do
  "$lin/bin/quorvane" register "$lin/lib/lib$component.so" >"$work/register.out" 2>&1 ||
    fail "Linux registration of $component: $(cat "$work/register.out")"
  if "$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\regsvr32.exe" /s "$(winepath -w "$win/bin/$component.dll" 2>/dev/null)" \
    >"$work/regsvr32.out" 2>&1; then
    echo "ok   host: regsvr32 $component.dll"
  else
    fail "wine regsvr32 $component.dll: $(cat "$work/regsvr32.out")"
  fi
done
for account in 101 102; do
  "$lin/bin/quorvane-host" account add "$account" 2026 --sqlite "$work/linux-host/$account.db" \
    --create-tables --demo-rows --start-date 2026-1-1 >"$work/account.out" 2>&1 &&
    "$lin/bin/quorvane-host" grant demo "$account" >>"$work/account.out" 2>&1 ||
    fail "Linux quorvane-host account add $account: $(cat "$work/account.out")"
done
voucher() {  # KIND PARTY AMOUNT DATE UNIQUE_ID
  printf '<Voucher><Kind>%s</Kind><Date>%s</Date><PartyCode>%s</PartyCode><Amount>%s</Amount>' \
    "$1" "$4" "$2" "$3"
  printf '<Digest>货款</Digest><UniqueID>%s</UniqueID><VoucherCode/></Voucher>' "$5"
}
facade_cases() {  # ACCOUNT: the cases, logged in to that account
  local login="-L{$1\\t2026\\tdemo\\t$demo_password\\t2026-6-30\\t测试服务器}"
  local purchase=TEMO.clsProductFacade sales=LIRN.clsProductFacade
  printf 'facade\tpayment-order\t%s\t%s\t%s\tfalse\t-\n' "$purchase" "$login" \
    "$(voucher 付款单 V001 1250.00 2026-6-30 PAY-0001)"
  printf 'facade\tsame-unique-id\t%s\t%s\t%s\tfalse\t-\n' "$purchase" "$login" \
    "$(voucher 付款单 V002 10 2026-6-30 PAY-0001)"
  printf 'facade\treversed-receipt\t%s\t%s\t%s\ttrue\t-\n' "$purchase" "$login" \
    "$(voucher 收款单 V001 99.5 2026-6-1 PAY-0002)"
  printf 'facade\tsales-receipt\t%s\t%s\t%s\tfalse\t-\n' "$sales" "$login" \
    "$(voucher 收款单 C001 300 2026-6-30 REC-0001)"
  printf 'facade\tunknown-customer\t%s\t%s\t%s\tfalse\t-\n' "$sales" "$login" \
    "$(voucher 收款单 C999 300 2026-6-30 REC-0002)"
  printf 'facade\tthree-decimals\t%s\t%s\t%s\tfalse\t-\n' "$purchase" "$login" \
    "$(voucher 付款单 V001 1.005 2026-6-30 PAY-0003)"
  printf 'facade\tdate-outside-year\t%s\t%s\t%s\tfalse\t-\n' "$purchase" "$login" \
    "$(voucher 付款单 V001 1 2027-1-1 PAY-0004)"
  printf 'facade\tnot-a-document\t%s\t%s\t<Voucher>\tfalse\t-\n' "$purchase" "$login"
  printf 'facade\twrong-password\t%s\t%s\t%s\tfalse\t-\n' "$purchase" "${login/demo/demo\\tx}" \
    "$(voucher 付款单 V001 1 2026-6-30 PAY-0005)"
  printf 'facade\tcommand-line-of-another-shape\t%s\t-Lxyz\t%s\tfalse\t-\n' "$purchase" \
    "$(voucher 付款单 V001 1 2026-6-30 PAY-0006)"
}
facade_cases 101 >"$work/facade-linux.tsv"
facade_cases 102 >"$work/facade-windows.tsv"
run_cases "$work/facade-linux.tsv" facade "$work/facade-windows.tsv"
grep -q '^payment-order	logged-in=true answer=CGFK202606-0001 ' "$work/windows.out" ||
  fail "the Windows purchase facade did not store the payment order"

# The same facade cases on account databases in PostgreSQL, reached from Windows through odbc32.
pg_key() { sed -n "s/.*[;{]\?$1=\([^;]*\);.*/\1/p" <<<"$QUORVANE_TEST_PG;"; }
pg_sql() {
  PGPASSWORD=$(pg_key Pwd) psql -h "$(pg_key Server)" -p "$(pg_key Port)" -U "$(pg_key Uid)" \
    -d postgres -qAt -c "$1"
}
if [ -n "${QUORVANE_TEST_PG:-}" ]; then
  pg_databases=()
  for account in 201 202; do
    database="qv_host_stage_$$_$account"
    pg_databases+=("$database")
    pg_sql "CREATE DATABASE $database" >"$work/pg.out" 2>&1 || fail "CREATE DATABASE: $(cat "$work/pg.out")"
    printf '%s\n' "${QUORVANE_TEST_PG/Database=postgres/Database=$database}" |
      "$lin/bin/quorvane-host" account add "$account" 2026 --connection - --create-tables \
        --demo-rows --start-date 2026-1-1 >"$work/account.out" 2>&1 &&
      "$lin/bin/quorvane-host" grant demo "$account" >>"$work/account.out" 2>&1 ||
      fail "Linux quorvane-host account add $account: $(cat "$work/account.out")"
  done
  trap 'for d in "${pg_databases[@]}"; do pg_sql "DROP DATABASE IF EXISTS $d WITH (FORCE)" >/dev/null 2>&1; done; rm -rf "$work"' EXIT
  facade_cases 201 >"$work/facade-linux.tsv"
  facade_cases 202 >"$work/facade-windows.tsv"
  run_cases "$work/facade-linux.tsv" facade-postgresql "$work/facade-windows.tsv"
  grep -q '^payment-order	logged-in=true answer=CGFK202606-0001 ' "$work/windows.out" ||
    fail "the Windows purchase facade did not store the payment order in PostgreSQL"
else
  fail "QUORVANE_TEST_PG names no PostgreSQL server"
fi

# quorvane-host.exe against the Linux tool, on the Linux-made host: each case one command line
# (name, standard input, the words; "|" apart), whose output, errors and exit status must be the
# same. @DIR@ stands for a folder of each tool's own.
tool_cases=$(
  cat <<'CASES'
version||--version
help||--help
command-help||user|--help
no-command||
unknown-command||bogus
unknown-option||--bogus
sub-command-missing||user
operands-missing||user|add
cost-unknown|口令一|user|add|clerk|--cost|huge
option-without-value||login-xml|--account
grant-unknown-user||grant|nobody|001
grant-unknown-account||grant|clerk|999
grant||grant|clerk|001
user-add|口令一|user|add|新用户|--name|新|--cost|min
user-add-empty-password||user|add|空用户|--cost|min
login-xml|口令&<>"|login-xml|--account|001|--year|2026|--user|demo|--server|测试服务器|--date|2026-6-30|--sub-id|AR
login-xml-bad-date|x|login-xml|--account|001|--year|2026|--user|demo|--server|S|--date|2026-13-45
login-xml-missing-year|x|login-xml|--account|001|--user|demo|--server|S
login-xml-to-file|口令二|login-xml|--account|001|--year|2026|--user|demo|--server|S|--date|2026-1-1|--output|@DIR@/login.xml
account-two-ways||account|add|002|2026|--sqlite|@DIR@/a.db|--connection|x
account-add-sqlite||account|add|002|2026|--sqlite|@DIR@/account-002.db|--create-tables|--demo-rows|--start-date|2026-1-1|--name|第二账套
account-from-input|Driver=SQLite3;Database=@DIR@/account-003.db;NoCreat=1;|account|add|003|2026|--connection|-|--name|第三账套
account-from-missing-file||account|add|004|2026|--connection-file|@DIR@/none.txt
cost||cost
cost-set-again||cost|min
cost-unknown-name||cost|huge
user-add-other-cost|口令一|user|add|别人|--cost|interactive
account-list||account|list
user-list||user|list
user-password|口令一|user|password|新用户
user-password-unknown|口令一|user|password|无此人
user-password-flawed|a	b|user|password|新用户
revoke-without-grant||revoke|新用户|999
account-remove-unknown||account|remove|999
user-remove-unknown||user|remove|无此人
account-bad-year||account|add|005|abc|--sqlite|@DIR@/a.db
account-bad-start-date||account|add|005|2026|--sqlite|@DIR@/a.db|--start-date|2026-2-30
account-no-start-date||account|add|005|2026|--sqlite|@DIR@/005.db
login-xml-default-year|x|login-xml|--account|003|--user|demo|--server|S
login-xml-outside-year|x|login-xml|--account|001|--year|2026|--user|demo|--server|S|--date|2027-1-1
CASES
)
# Passwords no LoginXML could carry, refused alike by both tools.
flawed=0
for password in $'pass\x01word' $'pass\x1fword' $'pass\tword' $'pass\rword' $'pass\xffword' \
  $'pass\xef\xbf\xbfword'; do
  tool_cases+=$'\n'"user-add-flawed-$((++flawed))|$password|user|add|有误|--cost|min"
  tool_cases+=$'\n'"login-xml-flawed-$flawed|$password|login-xml|--account|001|--year|2026|--user|demo|--server|S"
done
run_tool() {  # TOOL DIR STDIN WORDS...: the tool's output, errors and status in DIR
  local tool=$1 dir=$2 input=$3
  shift 3
  if [ "$tool" = linux ]; then
    printf '%s\n' "$input" | "$lin/bin/quorvane-host" "$@" >"$dir/out" 2>"$dir/err"
  else
    printf '%s\n' "$input" | wine "$win/bin/quorvane-host.exe" "$@" >"$dir/out" 2>"$dir/err"
  fi
  echo $? >"$dir/status"
  [ -f "$dir/login.xml" ] && cat "$dir/login.xml" >>"$dir/out"
}
while IFS='|' read -r -a fields; do
  name=${fields[0]} input=${fields[1]:-}
  for tool in linux windows; do
    dir="$work/tool-$tool/$name"
    mkdir -p "$dir"
    words=()
    for word in "${fields[@]:2}"; do words+=("${word//@DIR@/$dir}"); done
    run_tool "$tool" "$dir" "${input//@DIR@/$dir}" "${words[@]}"
    sed -i "s|$dir|@DIR@|g" "$dir/out" "$dir/err"
  done
  if cmp -s "$work/tool-linux/$name/out" "$work/tool-windows/$name/out" &&
    cmp -s "$work/tool-linux/$name/err" "$work/tool-windows/$name/err" &&
    cmp -s "$work/tool-linux/$name/status" "$work/tool-windows/$name/status"; then
    echo "ok   host: tool $name"
  else
    fail "tool $name: quorvane-host.exe answered otherwise than quorvane-host:" \
      "$(diff <(cat "$work/tool-linux/$name"/{status,out,err}) \
        <(cat "$work/tool-windows/$name"/{status,out,err}) | head -20)"
  fi
done <<<"$tool_cases"
for status in "$work"/tool-linux/*-flawed-*/status; do
  [ "$(cat "$status")" = 1 ] ||
    fail "tool $(basename "$(dirname "$status")"): took a password no LoginXML could carry"
done
# Both tools' accounts were stored, readable by both builds.
printf 'directory\ttool-accounts\t新用户\t口令一\t003\t2026\t-\n' >"$work/accounts.tsv"
run_cases "$work/accounts.tsv" tool-accounts

# A host set up by quorvane-host.exe: read alike by both builds, and serving the Linux component.
export QUORVANE_HOST="$work/windows-host/host.db"
if wine "$win/bin/quorvane-host.exe" init --demo --server 测试服务器 --year 2026 >"$work/init.out" \
  2>"$work/init.err" && [ "$(cat "$work/init.out")" = "$work/windows-host/demo-login.xml" ]; then
  echo "ok   host: quorvane-host.exe init"
else
  fail "quorvane-host.exe init: $(cat "$work/init.out" "$work/init.err")"
fi
for file in "$work/windows-host"/*; do
  # Wine turns an access list without Everyone into a file that others cannot enter.
  if [ $(($(stat -c '%#a' "$file") & 07)) -ne 0 ]; then
    fail "quorvane-host.exe made $(basename "$file") open to others ($(stat -c %a "$file"))"
  fi
done
# Wine gives the Unix group of a file the rights its access list gives the owner (less the wine
# server's umask), and the Linux login refuses a host directory its group may read.
chmod -R g-rwx "$work/windows-host"
demo_password=$(sed -n 's:.*<Password>\(.*\)</Password>.*:\1:p' "$work/windows-host/demo-login.xml")
printf '%s\n' "$demo_password" | wine "$win/bin/quorvane-host.exe" login-xml --account 001 \
  --year 2026 --user demo --server 测试服务器 --date 2026-6-30 >"$work/windows-login.xml" 2>&1 ||
  fail "quorvane-host.exe login-xml: $(cat "$work/windows-login.xml")"
{
  printf 'directory\twindows-host-demo\tdemo\t%s\t001\t2026\t-\n' "$demo_password"
  printf 'directory\twindows-host-wrong-password\tdemo\t%s\t001\t2026\t-\n' "${demo_password%?}"
  printf 'login\twindows-host-login\t\t001\t2026\tdemo\t%s\t2026-6-30\t测试服务器\t-\n' "$demo_password"
  printf 'check\twindows-host-unknown-user\tnobody\tx\t%s\n' \
    'matches=false checked=$argon2id$v=19$m=65536,t=2,p=1 rehash=false'
} >"$work/windows-host.tsv"
run_cases "$work/windows-host.tsv" windows-host
grep -q '^windows-host-demo	.* password=true ' "$work/linux.out" ||
  fail "the Linux build does not take the password quorvane-host.exe stored"
answer=$("$lin/bin/quorvane" call LogOff "@$work/windows-login.xml" 2>"$work/call.err")
if [ "$answer" = True ]; then
  echo "ok   host: Linux LogOff on the host quorvane-host.exe made"
else
  fail "Linux LogOff on the host quorvane-host.exe made answered '$answer': $(cat "$work/call.err")"
fi

# A host directory named by a Windows path, which the Linux driver under Wine does not read as
# one: quorvane-host.exe fails, and no database file appears where the driver took the path to be.
mkdir "$work/cwd"
windows_folder="quorvane-host-stage-$$"
(cd "$work/cwd" && QUORVANE_HOST="C:\\$windows_folder\\host.db" wine "$win/bin/quorvane-host.exe" \
  init --demo --server 测试服务器 --year 2026 >"$work/init.out" 2>"$work/init.err")
status=$?
left=$(ls -A "${WINEPREFIX:?}/drive_c/$windows_folder" 2>/dev/null || true)
[ ! -e "$WINEPREFIX/drive_c/$windows_folder" ] || left="$windows_folder/ $left"
rm -rf "${WINEPREFIX:?}/drive_c/$windows_folder"
if [ "$status" = 1 ] && grep -q 'Quorvane.Database (-200)' "$work/init.err" &&
  [ -z "$(ls -A "$work/cwd")" ] && [ -z "$left" ]; then
  echo "ok   host: Windows path for the Linux driver"
else
  fail "init with a Windows path exited $status, left '$(ls -A "$work/cwd")' and C:\\'$left': $(cat "$work/init.err")"
fi

# A command that fails leaves nothing behind: relative paths become Z:\ paths, which the Linux
# driver under Wine cannot open. Each case runs in a fresh folder, which must stay empty.
# NAME | QUORVANE_HOST | WORDS (space apart)
while IFS='|' read -r name host words; do
  read -r -a args <<<"$words"
  rm -rf "$work/failing" && mkdir "$work/failing"
  (cd "$work/failing" && QUORVANE_HOST="$host" wine "$win/bin/quorvane-host.exe" "${args[@]}" \
    >"$work/failing.out" 2>"$work/failing.err")
  status=$?
  if [ "$status" = 1 ] && [ -z "$(ls -A "$work/failing")" ]; then
    echo "ok   host: failed $name leaves nothing"
  else
    fail "$name exited $status, left '$(ls -RA "$work/failing" | tr '\n' ' ')': $(cat "$work/failing.err")"
  fi
done <<CASES
account add --sqlite relative --create-tables|$work/linux-host/host.db|account add 009 2026 --sqlite relative.db --create-tables
init in a relative folder|new-host/host.db|init --demo --server 测试服务器 --year 2026
init in the current folder|host.db|init --demo --server 测试服务器 --year 2026
CASES

# The private-file check: a file open to others is refused by both builds. (Wine shows the Unix
# group's rights in no access list entry, so group-only modes are left out.)
mkdir "$work/files"
for mode in 600 604 644; do
  : >"$work/files/host-$mode.db"
  chmod "$mode" "$work/files/host-$mode.db"
done
: >"$work/files/host-wal.db"
: >"$work/files/host-wal.db-wal"
chmod 600 "$work/files/host-wal.db"
chmod 606 "$work/files/host-wal.db-wal"
{
  printf 'private\tmode-600\t%s\tok\n' "$work/files/host-600.db"
  printf 'private\tmode-604\t%s\terror -102 Quorvane.Host\n' "$work/files/host-604.db"
  printf 'private\tmode-644\t%s\terror -102 Quorvane.Host\n' "$work/files/host-644.db"
  printf 'private\twal-open-to-others\t%s\terror -102 Quorvane.Host\n' "$work/files/host-wal.db"
  printf 'private\tmissing\t%s\tok\n' "$work/files/none.db"
  printf 'private\tanother-owner\t%s\terror -102 Quorvane.Host\n' "$work/files/host-theirs.db"
  printf 'private\twal-of-another-owner\t%s\terror -102 Quorvane.Host\n' "$work/files/host-wal-theirs.db"
  printf 'private\twal-cannot-be-opened\t%s\terror -200 Quorvane.Host||error -102 Quorvane.Host\n' \
    "$work/files/host-loop.db"
} >"$work/private.tsv"
# A file of another Unix user is another account's for Wine; a side file that is there but cannot
# be opened (a link that leads to itself) is refused, not passed over as one that is gone.
for file in host-theirs.db host-wal-theirs.db host-wal-theirs.db-wal host-loop.db; do
  : >"$work/files/$file"
  chmod 600 "$work/files/$file"
done
chown nobody "$work/files/host-theirs.db" "$work/files/host-wal-theirs.db-wal"
ln -s host-loop.db-wal "$work/files/host-loop.db-wal"
run_cases "$work/private.tsv" private-file

# Every kind of access-list entry that can grant access, and the owner, checked by the Windows
# build. Wine keeps no access list on a file beyond what the Unix mode bits say, and refuses
# callback and object entries (ERROR_NOACCESS), so these owners and lists are built in memory and
# handed to the same check as the files'; a file's owner under Wine is its Unix owner's
# account (another-owner above).
security_cases=$(
  cat <<'CASES'
self-plain-list	self	none	ok
self-allowed-to-another	self	allowed	error -102 Quorvane.Host
self-callback-to-another	self	callback	error -102 Quorvane.Host
self-object-to-another	self	object	error -102 Quorvane.Host
self-callback-object-to-another	self	callback-object	error -102 Quorvane.Host
another-owner-plain-list	other	none	error -102 Quorvane.Host
CASES
)
sed 's/^/security\t/; s/\t[^\t]*$//' <<<"$security_cases" >"$work/security.tsv"
wine "$win/bin/host_probe.exe" <"$work/security.tsv" 2>"$work/security.err" | tr -d '\r' >"$work/security.out"
while IFS=$'\t' read -r name _ _ expected; do
  answer=$(sed -n "s/^$name\t//p" "$work/security.out")
  if [ "$answer" = "$expected" ]; then
    echo "ok   host: access list $name"
  else
    fail "access list $name: expected '$expected', the Windows build gave '$answer'"
  fi
done <<<"$security_cases"

if [ "$failures" -gt 0 ]; then
  echo "host: $failures failure(s)"
  exit 1
fi
