#!/usr/bin/env bash
# Benchmarks udsfd against the limits of its own design, in one run on this machine:
#   - each database operation against the same statement sequence issued directly over one
#     connection (bench/db_baseline.cpp): shared under one mutex by as many threads as wrk has
#     connections (the base), and by one thread back to back (the ceiling, the connection's own
#     capacity, measured once per case since it does not depend on the connection count);
#   - a fixed-reply route against a bare Pistache endpoint with udsfd's options
#     (bench/bare_endpoint.cpp), which is both its base and its ceiling;
#   - record-read latency as the storage's table grows to 1 000, 10 000 and 100 000 rows.
#
#   bench/run.sh            every case BENCH_ROUNDS (3) times BENCH_SECONDS (3) s, best round kept
#   bench/run.sh --smoke    one round of one second per case; what CI runs so the script cannot rot
#
# Everything runs on 127.0.0.1: a private MariaDB on a free port (scripts/mariadb.sh with its own
# UDSF_DB_PORT and UDSF_DB_DIR), udsfd and the bare endpoint on free ports, wrk as the client.
# Exits non-zero when any request failed (an error, a timeout, a reply above 399, a wrong reply to
# the check before each case); a missed ratio target only fails with BENCH_STRICT=1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${BENCH_SECONDS:-3}
rounds=${BENCH_ROUNDS:-3}
for arg in "$@"; do
  case "$arg" in
    --smoke) seconds=1 rounds=1 ;;
    *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
  esac
done
concurrencies=(1 16 64)
build=$root/build-bench

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DUDSF_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target udsfd >/dev/null
# The baselines get udsfd's compiler and build type, so only the code differs.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cmake -S bench -B "$build/baselines" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build/baselines" -j "$jobs" >/dev/null

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$(( 20000 + RANDOM % 30000 ))
    if [ -z "$(ss -Htan "sport = :$p")" ]; then echo "$p"; return 0; fi
  done
  echo "no free port found" >&2
  return 1
}

work=$(mktemp -d /tmp/udsf-bench-XXXXXX)
udsfd_pid=""
bare_pid=""
db_started=""
# A folder and port of its own, so no other MariaDB on this machine is touched.
export UDSF_DB_PORT UDSF_DB_DIR
UDSF_DB_DIR=$(mktemp -d /tmp/udsf-bench-db-XXXXXX)
UDSF_DB_PORT=$(free_port)

stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  stop_pid "$udsfd_pid"
  stop_pid "$bare_pid"
  [ -z "$db_started" ] || scripts/mariadb.sh stop >/dev/null 2>&1 || true
  if [ "$rc" -ne 0 ] && [ -f "$work/udsfd/UDSF.log" ]; then
    echo "--- last lines of udsfd's log ---" >&2
    tail -n 20 "$work/udsfd/UDSF.log" >&2 || true
  fi
  if [ "$rc" -ne 0 ] && [ -s "$work/udsfd/stderr.txt" ]; then
    echo "--- last lines of udsfd's standard error ---" >&2
    tail -n 20 "$work/udsfd/stderr.txt" >&2 || true
  fi
  rm -rf "$work" "$UDSF_DB_DIR"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

db_started=1
eval "$(scripts/mariadb.sh start)"
sql() { mariadb --no-defaults --socket="$UDSF_TEST_DB_SOCKET" -uroot "$@"; }

# Rows of the record layout that udsfd's write makes for put_record.lua's body.
record_columns='`RECORD_ID` varchar(32), `nfType` varchar(32), `plmnId` varchar(32),
  `apn` varchar(32), `imsi` varchar(32), `msisdn` varchar(32), `state` varchar(32)'
# "INSERT ... SELECT" of rows first..last of the record layout, ids rec-<n>.
fill_records() {
  local table=$1 first=$2 last=$3
  sql bench -e "SET SESSION max_recursive_iterations = 1000000; INSERT INTO \`$table\`
    WITH RECURSIVE s(n) AS (SELECT $first UNION ALL SELECT n + 1 FROM s WHERE n < $last)
    SELECT CONCAT('rec-', n), 'UDM', '00101', 'internet', CONCAT('00101', LPAD(n, 10, '0')),
           CONCAT('4915', LPAD(n, 11, '0')), 'active' FROM s"
}

# The realm bench: the read storage rd holds 100 records of one row each, wr and wr_base are
# written during the run, grow is the table that grows. Its block layout _bench._blk holds
# 100 rows keyed by imsi; no part of udsfd writes that layout.
sql -e "CREATE DATABASE bench; CREATE DATABASE _bench"
sql bench -e "CREATE TABLE rd ($record_columns); CREATE TABLE grow ($record_columns)"
fill_records rd 1 100
sql _bench -e "CREATE TABLE _blk (imsi varchar(32), OPc varchar(32), _key varchar(32), b1 varchar(32));
  INSERT INTO _blk
    WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 100)
    SELECT CONCAT('00101', LPAD(n, 10, '0')), LEFT(MD5(n), 32), LEFT(MD5(-n), 32), CONCAT('block-', n) FROM s"

http_port=$(free_port)
mkdir -p "$work/udsfd"
(
  umask 077
  cat >"$work/udsfd/udsf.conf" <<CONF
UDSF = {
  INSTANCE_ID = 1;
  PID_DIRECTORY = "/var/run";
  INTERFACES = { SBI = { INTERFACE_NAME = "lo"; IPV4_ADDRESS = "127.0.0.1"; PORT = $http_port; }; };
  MYSQL = {
    MYSQL_SERVER = "127.0.0.1";
    MYSQL_USER = "$UDSF_TEST_DB_USER";
    MYSQL_PASS = "$UDSF_TEST_DB_PASS";
    MYSQL_DB = "bench";
    MYSQL_PORT = $UDSF_TEST_DB_PORT;
  };
};
CONF
)
# Logging as deployed: the rotating file (bounded); the read traces on standard output are
# written as always and dropped here.
(cd "$work/udsfd" && exec "$build/udsfd" -c udsf.conf -r >/dev/null 2>stderr.txt) &
udsfd_pid=$!

bare_port=$(free_port)
"$build/baselines/bare_endpoint" "$bare_port" &
bare_pid=$!

wait_port() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "nothing answers on 127.0.0.1:$1" >&2
  return 1
}
wait_port "$http_port"
wait_port "$bare_port"

base=http://127.0.0.1:$http_port/nudsf-dr/v1
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# One request of each case before its load, checked for status and body.
expect() {
  local what=$1 want_status=$2 want_body=$3; shift 3
  local out status body
  out=$(curl -s --max-time 5 -w '\n%{http_code}' "$@") || { fail "$what: no reply"; return; }
  status=${out##*$'\n'}
  body=${out%$'\n'*}
  [ "$status" = "$want_status" ] || { fail "$what: status $status, wanted $want_status"; return; }
  [[ "$body" == $want_body ]] || fail "$what: unexpected body"
}
record_body='{"meta":{"tags":{"RECORD_ID":["rec-check"],"nfType":["UDM"],"plmnId":["00101"]}},"blocks":[{"apn":"internet","imsi":"001010000000001","msisdn":"491510000000001","state":"active"}]}'
expect "record write" 201 "" -X PUT -H 'Content-Type: application/json' --data "$record_body" \
  "$base/bench/wr/records/rec-check"
expect "record read" 200 '{"RECORD_ID":"rec-42","apn":"internet","imsi":"001010000000042","msisdn":"491500000000042","nfType":"UDM","plmnId":"00101","state":"active"}' \
  "$base/bench/rd/records/rec-42"
expect "block read" 200 '{"b1":"block-42"}' "$base/bench/blk/records/001010000000042/blocks/b1"
expect "block-list read" 200 '{"OPc":"*","_key":"*"}' "$base/bench/blk/records/001010000000042/blocks"
expect "fixed reply" 200 $'Do some magic RecordCRUDApiImpl::get_meta\n' "$base/bench/rd/records/rec-42/meta"
expect "bare endpoint" 200 $'Do some magic RecordCRUDApiImpl::get_meta\n' "http://127.0.0.1:$bare_port/"
[ "$failed" -eq 0 ] || exit 1

# field NAME LINE: the value of NAME=... in LINE.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

# wrk against URL with SCRIPT at CONC connections; sets rps p50 p99 bad (failed requests).
run_wrk() {
  local script=$1 conc=$2 url=$3 out line
  local threads=$(( conc < 4 ? conc : 4 ))
  out=$(BENCH_DIR=$root/bench wrk -t"$threads" -c"$conc" -d"${seconds}s" --timeout 5s \
        -s "$root/bench/$script" "$url" 2>&1) || { fail "wrk $url: $out"; rps=0 p50=0 p99=0 bad=1 non2xx=-; return; }
  line=$(grep '^WRK ' <<<"$out" || true)
  [ -n "$line" ] || { fail "wrk $url printed no summary: $out"; rps=0 p50=0 p99=0 bad=1 non2xx=-; return; }
  local requests duration
  requests=$(field requests "$line")
  duration=$(field duration_us "$line")
  rps=$(awk -v r="$requests" -v d="$duration" 'BEGIN { printf "%.0f", r / (d / 1e6) }')
  p50=$(field p50_us "$line")
  p99=$(field p99_us "$line")
  bad=$(( $(field connect "$line") + $(field read "$line") + $(field write "$line") +
          $(field status "$line") + $(field timeout "$line") ))
  non2xx=$(field status "$line")
  [ "$requests" -gt 0 ] || fail "wrk $url: no request completed"
  [ "$bad" -eq 0 ] || fail "wrk $url at $conc connections: $line"
  kill -0 "$udsfd_pid" 2>/dev/null || { fail "udsfd is gone"; exit 1; }
}

# db_baseline for OP at CONC threads; sets brps bp50 bp99.
run_direct() {
  local op=$1 conc=$2 out; shift 2
  out=$("$build/baselines/db_baseline" --op "$op" --threads "$conc" --seconds "$seconds" "$@" 2>&1) \
    || { fail "db_baseline $op: $out"; brps=0 bp50=0 bp99=0; return; }
  brps=$(field ops_per_s "$out")
  bp50=$(field p50_us "$out")
  bp99=$(field p99_us "$out")
}

ms() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

declare -A ratio16
rows=()
# Each case runs BENCH_ROUNDS times, baseline and udsfd in turn, and keeps each side's best
# round: on a shared machine noise only ever slows a run down. Non-2xx counts are summed.
measure() {
  local name=$1 script=$2 url=$3 kind=$4; shift 4
  local conc round cbest=-1
  if [ "$kind" != bare ]; then
    for round in $(seq 1 "$rounds"); do
      run_direct "$kind" 1 "$@"
      if awk -v a="$brps" -v b="$cbest" 'BEGIN { exit !(a > b) }'; then cbest=$brps; fi
    done
  fi
  for conc in "${concurrencies[@]}"; do
    local best=-1 bbest=-1 b50=0 b99=0 u50=0 u99=0 bad2xx=0
    for round in $(seq 1 "$rounds"); do
      if [ "$kind" = bare ]; then
        run_wrk get.lua "$conc" "http://127.0.0.1:$bare_port/"
        brps=$rps bp50=$p50 bp99=$p99
      else
        run_direct "$kind" "$conc" "$@"
      fi
      if awk -v a="$brps" -v b="$bbest" 'BEGIN { exit !(a > b) }'; then bbest=$brps b50=$bp50 b99=$bp99; fi
      run_wrk "$script" "$conc" "$url"
      if [ "$rps" -gt "$best" ]; then best=$rps u50=$p50 u99=$p99; fi
      [ "$non2xx" = - ] || bad2xx=$(( bad2xx + non2xx ))
    done
    # At one connection the base is the ceiling's own run: more rounds of the same figure.
    if [ "$kind" != bare ] && [ "$conc" -eq 1 ] &&
       awk -v a="$bbest" -v b="$cbest" 'BEGIN { exit !(a > b) }'; then cbest=$bbest; fi
    local r ceiling rc
    r=$(ratio "$best" "$bbest")
    ceiling=$cbest
    [ "$kind" != bare ] || ceiling=$bbest
    rc=$(ratio "$best" "$ceiling")
    [ "$conc" -ne 16 ] || ratio16[$name]=$rc
    rows+=("$(printf '%-16s %5s %10s %9s %9s %7s %11.0f %9s %9s %6s %10.0f %10s' "$name" "$conc" \
      "$best" "$(ms "$u50")" "$(ms "$u99")" "$bad2xx" "$bbest" "$(ms "$b50")" "$(ms "$b99")" "$r" \
      "$ceiling" "$rc")")
  done
}

measure "record write" put_record.lua "$base/bench/wr" write --db bench --table wr_base --key -
measure "record read" get.lua "$base/bench/rd/records/rec-42" read --db bench --table rd --key rec-42
measure "block read" get.lua "$base/bench/blk/records/001010000000042/blocks/b1" block \
  --db _bench --table _blk --key 001010000000042 --column b1
measure "block-list read" get.lua "$base/bench/blk/records/001010000000042/blocks" blocklist \
  --db _bench --table _blk --key 001010000000042
measure "fixed reply" get.lua "$base/bench/rd/records/rec-42/meta" bare

hwm_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$udsfd_pid/status")

# Reads scan the table (no index in the layout), so latency follows the row count.
grow_rows=()
filled=0
sql bench -e "INSERT INTO grow VALUES ('rec-target', 'UDM', '00101', 'internet', '001010000000000', '491500000000000', 'active')"
filled=1
for size in 1000 10000 100000; do
  fill_records grow $(( filled + 1 )) "$size"
  filled=$size
  run_direct read 1 --db bench --table grow --key rec-target
  run_wrk get.lua 1 "$base/bench/grow/records/rec-target"
  grow_rows+=("$(printf '%9s %10s %9s %9s %11s %9s %9s' "$size" "$rps" "$(ms "$p50")" "$(ms "$p99")" \
    "$brps" "$(ms "$bp50")" "$(ms "$bp99")")")
done
expect "record read of the grown table" 200 '{"RECORD_ID":"rec-target",*}' "$base/bench/grow/records/rec-target"

hwm_after=$(awk '/^VmHWM:/ { print $2 }' "/proc/$udsfd_pid/status")
[ "$hwm_after" -le "$hwm_kib" ] || hwm_kib=$hwm_after

echo
echo "udsfd against its baselines, best of $rounds x ${seconds} s per case; latencies in ms; base = the same statements"
echo "over one connection shared under one mutex by conns threads (db_baseline), or a bare Pistache endpoint;"
echo "ceiling = the same statements back to back by one thread over that one connection, or the bare endpoint"
printf '%-16s %5s %10s %9s %9s %7s %11s %9s %9s %6s %10s %10s\n' operation conns "udsfd r/s" "p50" "p99" \
  "non-2xx" "base r/s" "base p50" "base p99" ratio "ceil r/s" "ceil ratio"
printf '%s\n' "${rows[@]}"
echo
echo "record read (one matching row, c=1) as the table grows; the layout has no index"
printf '%9s %10s %9s %9s %11s %9s %9s\n' rows "udsfd r/s" p50 p99 "direct r/s" "dir p50" "dir p99"
printf '%s\n' "${grow_rows[@]}"
echo
printf 'udsfd peak resident memory (VmHWM): %.1f MiB\n' "$(awk -v k="$hwm_kib" 'BEGIN { print k / 1024 }')"

missed=0
target() {
  local what=$1 got=$2 want=$3
  if awk -v g="$got" -v w="$want" 'BEGIN { exit !(g >= w) }'; then
    echo "target met:    $what $got >= $want"
  else
    echo "target MISSED: $what $got < $want"
    missed=1
  fi
}
echo
target "record write at 16, ceil ratio" "${ratio16[record write]}" 0.80
target "record read at 16, ceil ratio" "${ratio16[record read]}" 0.90
target "block read at 16, ceil ratio" "${ratio16[block read]}" 0.90
target "block-list read at 16, ceil ratio" "${ratio16[block-list read]}" 0.90
target "fixed reply at 16, ceil ratio" "${ratio16[fixed reply]}" 0.80
if [ "$hwm_kib" -le $(( 64 * 1024 )) ]; then echo "target met:    peak RSS <= 64 MiB"
else echo "target MISSED: peak RSS > 64 MiB"; missed=1; fi
if [ "$failed" -eq 0 ]; then echo "target met:    zero failed requests"
else echo "target MISSED: failed requests (see above)"; fi

[ "$failed" -eq 0 ] || exit 1
[ "${BENCH_STRICT:-0}" != 1 ] || [ "$missed" -eq 0 ] || exit 1
exit 0
