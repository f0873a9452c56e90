# What the Wine stages share (sourced, not run): the environment scripts/test-windows gives them,
# the Linux tool's registry, a stand-in host with one account on SQLite and one on the PostgreSQL
# cluster, and the count of failed checks. A stage sources this file, then calls stage_setup.

# A variable the stage needs from scripts/test-windows.
require_env() {
  local name
  for name in "$@"; do
    if [ -z "${!name:-}" ]; then
      echo "$(basename "$0"): $name is not set: run the stage through scripts/test-windows" >&2
      exit 2
    fi
  done
}

stage_setup() {
  require_env WINEPREFIX DISPLAY QUORVANE_WIN_BUILD QUORVANE_WIN_ARCH QUORVANE_WIN_SYSTEM QUORVANE_WIN_LOADER \
    QUORVANE_BUILD QUORVANE_TEST_PG ODBCSYSINI
  work=$(mktemp -d /tmp/quorvane-stage.XXXXXX)
  pg_databases=()
  trap stage_cleanup EXIT
  failures=0
  linux_bin="$QUORVANE_BUILD/bin"
  win_bin="$QUORVANE_WIN_BUILD/bin"
  # The Linux tool draws its wait notice on the stage's display; Qt wants a runtime folder.
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

stage_cleanup() {
  local name
  for name in "${pg_databases[@]}"; do
    pg_sql "DROP DATABASE IF EXISTS $name WITH (FORCE)" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}

# One check's outcome, one line each; a failure says what differed.
pass() { echo "ok   $1"; }
fail() {
  echo "FAIL $1: $2"
  failures=$((failures + 1))
}

# Where two texts part: the byte offset and some bytes of each from a little before it.
first_difference() {  # EXPECTED GOT
  local at
  at=$(cmp <(printf '%s' "$1") <(printf '%s' "$2") 2>&1 | sed -n 's/.* byte \([0-9]*\).*/\1/p')
  [ -n "$at" ] || at=$(( ${#1} < ${#2} ? ${#1} : ${#2} ))
  local from=$(( at > 40 ? at - 40 : 0 ))
  echo "from byte $at: expected '$(printf '%s' "$1" | tail -c +"$((from + 1))" | head -c 160)', got '$(printf '%s' "$2" | tail -c +"$((from + 1))" | head -c 160)'"
}

# Ends the stage: status 1 when a check failed.
stage_end() {
  if [ "$failures" -gt 0 ]; then
    echo "$(basename "$0" .sh): $failures failed"
    exit 1
  fi
  echo "$(basename "$0" .sh): all passed"
}

# The Windows form of a Unix path (Z:\...), as Wine maps it.
win_path() {
  winepath -w "$1" 2>/dev/null
}

# Runs a Windows program under Wine with its output in files ($1.out, $1.err, $1.status): the
# wine server holds the streams of whoever started it, so its output is never read from a pipe.
run_wine() {
  local base=$1
  shift
  local status=0
  wine "$@" >"$base.out" 2>"$base.err" </dev/null || status=$?
  echo "$status" >"$base.status"
}

# Runs a program of the Windows system of the build's bitness (cscript, regsvr32, reg) with its
# output in files, as run_wine does: started by the Wine loader of that bitness, since the `wine`
# command would start the 32-bit one of a 64-bit prefix.
run_system() {  # BASE PROGRAM ARGUMENT...
  local base=$1 program=$2
  shift 2
  local status=0
  "$QUORVANE_WIN_LOADER" "$QUORVANE_WIN_SYSTEM\\$program.exe" "$@" >"$base.out" 2>"$base.err" </dev/null ||
    status=$?
  echo "$status" >"$base.status"
}

# An SQL statement on the cluster's maintenance database, through psql with the password of the
# connection string in $QUORVANE_TEST_PG.
pg_field() {
  sed -n "s/.*[;{]$1=\([^;]*\);.*/\1/p" <<<";$QUORVANE_TEST_PG"
}
pg_sql() {
  PGPASSWORD=$(pg_field Pwd) psql -X -q -At -h "$(pg_field Server)" -p "$(pg_field Port)" \
    -U "$(pg_field Uid)" -d "${2:-postgres}" -c "$1"
}

# The Linux tool's registry with the Linux build's four components, in $QUORVANE_REGISTRY.
linux_registry() {
  export QUORVANE_REGISTRY="$work/registry"
  local lib="$QUORVANE_BUILD/lib"
  "$linux_bin/quorvane" register "$lib/libquorvane.so" "$lib/libquorvane-hostlogin.so" \
    "$lib/libquorvane-facade-purchase.so" "$lib/libquorvane-facade-sales.so" >/dev/null
}

# A stand-in host in $work/host that both builds read ($QUORVANE_HOST): server testserver, account
# 001 (year 2026) on SQLite and account 002 (year 2026) on a fresh database of the cluster, both
# with the demo customers and suppliers, and user tester (password secret-口令, the cheapest hash)
# granted both. Writes the LoginXML of each account to $work/login-001.xml and login-002.xml, and
# that of account 003, whose database cannot be opened (its folder is missing), to
# $work/login-003.xml.
readonly host_password="secret-口令"
make_host() {
  export QUORVANE_HOST="$work/host/host.db"
  local admin="$linux_bin/quorvane-host"
  mkdir -p "$work/host"
  "$admin" init --demo --server testserver --year 2026 --cost min >/dev/null
  local database="qvwine_$$_$RANDOM"
  pg_sql "CREATE DATABASE $database" >/dev/null
  pg_databases+=("$database")
  sed "s/Database=[^;]*;/Database=$database;/" <<<"$QUORVANE_TEST_PG" >"$work/host/pg-connection"
  chmod 600 "$work/host/pg-connection"
  "$admin" account add 002 2026 --connection-file "$work/host/pg-connection" --name 测试账套 \
    --create-tables --demo-rows --start-date 2026-01-01 >/dev/null
  "$admin" account add 003 2026 --sqlite "$work/no-such-folder/account.db" --name 无库账套 >/dev/null
  printf '%s\n' "$host_password" | "$admin" user add tester --name 测试用户 --cost min >/dev/null
  local account
  for account in 001 002 003; do
    "$admin" grant tester "$account" >/dev/null
    printf '%s\n' "$host_password" | "$admin" login-xml --account "$account" --year 2026 \
      --user tester --server testserver --date 2026-6-30 --output "$work/login-$account.xml" >/dev/null
  done
}

# The account database of account 001 (SQLite) or 002 (PostgreSQL), through its own client.
account_sql() {  # ACCOUNT SQL
  if [ "$1" = 001 ]; then
    sqlite3 "$work/host/account-001-2026.db" "$2"
  else
    pg_sql "$2" "${pg_databases[0]}"
  fi
}

# Adds payment order PAY-EXIST to accounts 001 and 002 through the Linux tool, and keeps their
# bills as they are then, for restore_bills.
seed_bills() {
  printf '<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>V001</PartyCode><Amount>12800.00</Amount><UniqueID>PAY-EXIST</UniqueID></Voucher>' \
    >"$work/order-exist.xml"
  local account
  for account in 001 002; do
    "$linux_bin/quorvane" call GeneratePayMentOrder "@$work/login-$account.xml" \
      "@$work/order-exist.xml" true >/dev/null
    account_sql "$account" "CREATE TABLE bills_before AS SELECT * FROM Ap_CloseBill" >/dev/null
  done
}

# Puts the account's bills back as seed_bills left them.
restore_bills() {  # ACCOUNT
  account_sql "$1" "DELETE FROM Ap_CloseBill; INSERT INTO Ap_CloseBill SELECT * FROM bills_before" >/dev/null
}

# The account's bills, one line each, in a fixed order.
bills() {  # ACCOUNT
  account_sql "$1" "SELECT * FROM Ap_CloseBill ORDER BY UniqueID"
}
