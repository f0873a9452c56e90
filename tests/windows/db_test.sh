#!/usr/bin/env bash
# Text through the database layer on Windows, which binds and fetches UTF-16 through the wide ODBC
# calls, against the Linux build, which passes UTF-8 through the narrow ones: the probe of each
# build (tests/windows/db_probe.cpp) stores and reads back Chinese, characters beyond the basic
# plane, the empty text, NULL and values across the database layer's buffers and chunks, on SQLite
# and on PostgreSQL (driver PostgreSQL Unicode). Each probe checks its own reading; the two outputs
# must be the same bytes, and so must the rows each left behind, read through the engine's own
# client (sqlite3, psql) as the bytes of their UTF-8.
set -euo pipefail
source "$(dirname "$0")/stage-lib.sh"
stage_setup

database="qvwine_db_$$_$RANDOM"
pg_sql "CREATE DATABASE $database" >/dev/null
pg_databases+=("$database")
sqlite_file="$work/probe.db"

# The rows as the engine's own client reads them: key, whether NULL, the value's bytes in hex.
rows() {  # BACKEND
  if [ "$1" = SQLite ]; then
    sqlite3 "$sqlite_file" "SELECT k, v IS NULL, hex(v) FROM probe_text ORDER BY k"
  else
    pg_sql "SELECT k, v IS NULL, encode(convert_to(v, 'UTF8'), 'hex') FROM probe_text ORDER BY k" "$database"
  fi
}

# BACKEND | KEY | HEX of the UTF-8 the Windows build must have stored under that key
stored=$(cat <<'TABLE'
SQLite|客户0|E5B7B2E4BB98E6ACBE
SQLite|客户1|F0A0AEB7E9878EE5AEB6F09F9982
PostgreSQL|客户0|e5b7b2e4bb98e6acbe
PostgreSQL|客户1|f0a0aeb7e9878ee5aeb6f09f9982
TABLE
)

for backend in SQLite PostgreSQL; do
  if [ "$backend" = SQLite ]; then
    connection="Driver=SQLite3;Database=$sqlite_file;"
  else
    connection=$(sed "s/Database=[^;]*;/Database=$database;/" <<<"$QUORVANE_TEST_PG")
  fi
  status=0
  QUORVANE_PROBE_DB=$connection "$linux_bin/db_probe" "$work/linux.out" 2>"$work/linux.err" || status=$?
  if [ "$status" != 0 ]; then
    fail "$backend: the Linux probe" "status $status: $(cat "$work/linux.err" "$work/linux.out" 2>/dev/null | grep -v '^case ')"
    continue
  fi
  rows "$backend" >"$work/linux.rows"
  QUORVANE_PROBE_DB=$connection run_wine "$work/wine" "$win_bin/db_probe.exe" "$(win_path "$work/windows.out")"
  if [ "$(cat "$work/wine.status")" != 0 ]; then
    fail "$backend: the Windows probe" "status $(cat "$work/wine.status"): $(cat "$work/wine.err" "$work/windows.out" 2>/dev/null | grep -v '^case ')"
    continue
  fi
  rows "$backend" >"$work/windows.rows"
  pass "$backend: both probes read back every value they stored ($(grep -c '^case ' "$work/linux.out") cases)"
  if cmp -s "$work/linux.out" "$work/windows.out"; then
    pass "$backend: the probes' outputs are the same bytes"
  else
    fail "$backend: the probes' outputs" "$(diff "$work/linux.out" "$work/windows.out" | head -n 8)"
  fi
  if cmp -s "$work/linux.rows" "$work/windows.rows"; then
    pass "$backend: the stored rows are the same bytes, read by the engine's own client"
  else
    fail "$backend: the stored rows" "$(diff "$work/linux.rows" "$work/windows.rows" | cut -c1-160 | head -n 8)"
  fi
  while IFS='|' read -r on key hex; do
    [ "$on" = "$backend" ] || continue
    got=$(awk -F'|' -v k="$key" '$1 == k {print $3}' "$work/windows.rows")
    if [ "$got" = "$hex" ]; then
      pass "$backend: $key stored by the Windows build as UTF-8 $hex"
    else
      fail "$backend: $key stored by the Windows build" "expected $hex, got '$got'"
    fi
  done <<<"$stored"
done
stage_end
