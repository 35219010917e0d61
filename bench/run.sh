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
#   bench/run.sh --galera   udsfd on the private MariaDB against udsfd through HAProxy on a private
#                           3-node Galera cluster (scripts/galera.sh, its own UDSF_GALERA_DIR): record
#                           writes and reads at 16 connections, BENCH_ROUNDS (1) x BENCH_SECONDS (5) s,
#                           and the cluster's ceiling (udsfd's statements back to back over one
#                           connection through HAProxy);
#                           then three udsfd writing one storage through HAProxy at once, each with
#                           BENCH_SHARED_CONNS (5) connections for BENCH_SHARED_SECONDS (20) s, with
#                           the inserts each sent again after a deadlock (its log's failure lines that
#                           hold "error:Deadlock"; a write given up after its last try adds one line
#                           and one non-2xx reply). Those replies are counted there, not failed
#                           requests. It skips the baselines, the other cases, the growing table and
#                           the targets. With --smoke: 1 s and 2 s.
#
# Everything runs on 127.0.0.1: a private MariaDB on a free port (scripts/mariadb.sh with its own
# UDSF_DB_PORT and UDSF_DB_DIR), udsfd and the bare endpoint on free ports, wrk as the client.
# Exits non-zero when any request failed (an error, a timeout, a reply above 399, a wrong reply to
# the check before each case); a missed ratio target only fails with BENCH_STRICT=1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

smoke=0
galera=0
for arg in "$@"; do
  case "$arg" in
    --smoke) smoke=1 ;;
    --galera) galera=1 ;;
    *) echo "usage: $0 [--smoke] [--galera]" >&2; exit 2 ;;
  esac
done
if [ "$galera" = 1 ]; then
  seconds=${BENCH_SECONDS:-5}
  rounds=${BENCH_ROUNDS:-1}
else
  seconds=${BENCH_SECONDS:-3}
  rounds=${BENCH_ROUNDS:-3}
fi
shared_seconds=${BENCH_SHARED_SECONDS:-20}
shared_conns=${BENCH_SHARED_CONNS:-5}
[ "$smoke" = 0 ] || seconds=1 rounds=1 shared_seconds=2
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
    # A port a Galera cluster folder holds may be unbound between its state transfers.
    [ ! -L "/tmp/udsf-galera-ports.d/$p" ] || continue
    if [ -z "$(ss -Htan "sport = :$p")" ]; then echo "$p"; return 0; fi
  done
  echo "no free port found" >&2
  return 1
}

work=$(mktemp -d /tmp/udsf-bench-XXXXXX)
udsfd_pid=""
bare_pid=""
db_started=""
cluster_pid=""
shared_pids=()
wrk_pids=()
galera_dir=""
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
  local pid
  for pid in "${wrk_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_pid "$udsfd_pid"
  stop_pid "$bare_pid"
  stop_pid "$cluster_pid"
  for pid in "${shared_pids[@]}"; do stop_pid "$pid"; done
  [ -z "$db_started" ] || scripts/mariadb.sh stop >/dev/null 2>&1 || true
  if [ -n "$galera_dir" ]; then
    UDSF_GALERA_DIR=$galera_dir scripts/galera.sh stop >/dev/null 2>&1 || true
    rm -rf "$galera_dir"
  fi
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
# "INSERT ... SELECT" of rows first..last of the record layout, ids rec-<n>, through CLIENT (sql).
fill_records() {
  local table=$1 first=$2 last=$3 client=${4:-sql}
  "$client" bench -e "SET SESSION max_recursive_iterations = 1000000; INSERT INTO \`$table\`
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

# udsfd in folder DIR on HTTP port PORT, realm bench on the database at 127.0.0.1:DB_PORT as USER
# with PASS; sets started_pid.
start_udsfd() {
  local dir=$1 port=$2 db_port=$3 user=$4 pass=$5
  mkdir -p "$dir"
  (
    umask 077
    cat >"$dir/udsf.conf" <<CONF
UDSF = {
  INSTANCE_ID = 1;
  PID_DIRECTORY = "/var/run";
  INTERFACES = { SBI = { INTERFACE_NAME = "lo"; IPV4_ADDRESS = "127.0.0.1"; PORT = $port; }; };
  MYSQL = {
    MYSQL_SERVER = "127.0.0.1";
    MYSQL_USER = "$user";
    MYSQL_PASS = "$pass";
    MYSQL_DB = "bench";
    MYSQL_PORT = $db_port;
  };
};
CONF
  )
  # Logging as deployed: the rotating file (bounded); the read traces on standard output are
  # written as always and dropped here.
  (cd "$dir" && exec "$build/udsfd" -c udsf.conf -r >/dev/null 2>stderr.txt) &
  started_pid=$!
}

http_port=$(free_port)
start_udsfd "$work/udsfd" "$http_port" "$UDSF_TEST_DB_PORT" "$UDSF_TEST_DB_USER" "$UDSF_TEST_DB_PASS"
udsfd_pid=$started_pid

if [ "$galera" = 0 ]; then
  bare_port=$(free_port)
  "$build/baselines/bare_endpoint" "$bare_port" &
  bare_pid=$!
fi

wait_port() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "nothing answers on 127.0.0.1:$1" >&2
  return 1
}
wait_port "$http_port"
[ "$galera" = 1 ] || wait_port "$bare_port"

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
[ "$galera" = 1 ] ||
  expect "bare endpoint" 200 $'Do some magic RecordCRUDApiImpl::get_meta\n' "http://127.0.0.1:$bare_port/"
[ "$failed" -eq 0 ] || exit 1

# field NAME LINE: the value of NAME=... in LINE.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

# At most 4 wrk threads, as many as divide CONC: wrk gives each thread CONC / threads connections.
wrk_threads() {
  local t
  for t in 4 3 2 1; do
    if [ "$t" -le "$1" ] && [ $(( $1 % t )) -eq 0 ]; then echo "$t"; return; fi
  done
}

# wrk against URL with SCRIPT at CONC connections; sets rps p50 p99 bad (failed requests) non2xx.
# The udsfd checked to be still there afterwards is watched_pid's (udsfd_pid when empty).
watched_pid=""
run_wrk() {
  local script=$1 conc=$2 url=$3 out
  out=$(BENCH_DIR=$root/bench wrk -t"$(wrk_threads "$conc")" -c"$conc" -d"${seconds}s" --timeout 5s \
        -s "$root/bench/$script" "$url" 2>&1) || { fail "wrk $url: $out"; rps=0 p50=0 p99=0 bad=1 non2xx=-; return; }
  read_wrk "$url" "$conc" "$out"
  kill -0 "${watched_pid:-$udsfd_pid}" 2>/dev/null || { fail "udsfd is gone"; exit 1; }
}

# wrk's output OUT of a run at CONC connections against URL; sets rps p50 p99 bad non2xx, and
# wrk_seconds. With COUNTED=1 replies above 399 are only counted, not failures.
read_wrk() {
  local url=$1 conc=$2 out=$3 counted=${4:-0} line
  line=$(grep '^WRK ' <<<"$out" || true)
  [ -n "$line" ] || { fail "wrk $url printed no summary: $out"; rps=0 p50=0 p99=0 bad=1 non2xx=- wrk_seconds=0; return; }
  local requests duration
  requests=$(field requests "$line")
  duration=$(field duration_us "$line")
  wrk_seconds=$(awk -v d="$duration" 'BEGIN { printf "%.1f", d / 1e6 }')
  rps=$(awk -v r="$requests" -v d="$duration" 'BEGIN { printf "%.0f", r / (d / 1e6) }')
  p50=$(field p50_us "$line")
  p99=$(field p99_us "$line")
  bad=$(( $(field connect "$line") + $(field read "$line") + $(field write "$line") +
          $(field status "$line") + $(field timeout "$line") ))
  non2xx=$(field status "$line")
  [ "$counted" = 0 ] || bad=$(( bad - non2xx ))
  [ "$requests" -gt 0 ] || fail "wrk $url: no request completed"
  [ "$bad" -eq 0 ] || fail "wrk $url at $conc connections: $line"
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
# A string as an SQL literal's content: quote and backslash doubled.
sql_text() { local t=${1//\\/\\\\}; echo "${t//\'/\'\'}"; }

if [ "$galera" = 1 ]; then
  galera_dir=$(mktemp -d /tmp/udsf-bench-galera-XXXXXX)
  galera_env=$(UDSF_GALERA_DIR=$galera_dir scripts/galera.sh start)
  eval "$galera_env"
  # Root over a node's socket, as scripts/galera.sh itself: no password anywhere.
  node_sql() { local i=$1 s; shift; s=UDSF_GALERA_NODE${i}_SOCKET; mariadb --no-defaults --socket="${!s}" -u"$(id -un)" "$@"; }
  gsql() { node_sql 1 "$@"; }
  # The same realm on the cluster, made on node 1; the cluster carries it to the others.
  gsql -e "CREATE DATABASE bench"
  gsql bench -e "CREATE TABLE rd ($record_columns)"
  fill_records rd 1 100 gsql

  cluster_port=$(free_port)
  start_udsfd "$work/cluster" "$cluster_port" "$UDSF_GALERA_PROXY_PORT" "$UDSF_GALERA_USER" "$UDSF_GALERA_PASS"
  cluster_pid=$started_pid
  wait_port "$cluster_port"
  cbase=http://127.0.0.1:$cluster_port/nudsf-dr/v1
  expect "record write through the cluster" 201 "" -X PUT -H 'Content-Type: application/json' \
    --data "$record_body" "$cbase/bench/wr/records/rec-check"
  expect "record read through the cluster" 200 '{"RECORD_ID":"rec-42",*}' "$cbase/bench/rd/records/rec-42"
  [ "$failed" -eq 0 ] || exit 1

  # Best round of each side at 16 connections; non-2xx counts are summed.
  grows=()
  galera_case() {
    local name=$1 script=$2 path=$3 kind=$4 round; shift 4
    local sbest=-1 s50=0 s99=0 sbad=0 cbest=-1 c50=0 c99=0 cbad=0 ceil=-1
    for round in $(seq 1 "$rounds"); do
      # The cluster's ceiling: udsfd's statements back to back over one connection through HAProxy.
      UDSF_TEST_DB_PORT=$UDSF_GALERA_PROXY_PORT UDSF_TEST_DB_USER=$UDSF_GALERA_USER \
        UDSF_TEST_DB_PASS=$UDSF_GALERA_PASS run_direct "$kind" 1 "$@"
      if awk -v a="$brps" -v b="$ceil" 'BEGIN { exit !(a > b) }'; then ceil=$brps; fi
      watched_pid=$udsfd_pid
      run_wrk "$script" 16 "$base$path"
      if [ "$rps" -gt "$sbest" ]; then sbest=$rps s50=$p50 s99=$p99; fi
      [ "$non2xx" = - ] || sbad=$(( sbad + non2xx ))
      watched_pid=$cluster_pid
      run_wrk "$script" 16 "$cbase$path"
      if [ "$rps" -gt "$cbest" ]; then cbest=$rps c50=$p50 c99=$p99; fi
      [ "$non2xx" = - ] || cbad=$(( cbad + non2xx ))
    done
    watched_pid=""
    grows+=("$(printf '%-13s %10s %8s %8s %7s %11s %8s %8s %7s %9s %11.0f %7s' "$name" "$sbest" \
      "$(ms "$s50")" "$(ms "$s99")" "$sbad" "$cbest" "$(ms "$c50")" "$(ms "$c99")" "$cbad" \
      "$(ratio "$cbest" "$sbest")" "$ceil" "$(ratio "$cbest" "$ceil")")")
  }
  galera_case "record write" put_record.lua /bench/wr write --db bench --table wr_base --key -
  galera_case "record read" get.lua /bench/rd/records/rec-42 read --db bench --table rd --key rec-42
  stop_pid "$cluster_pid"
  cluster_pid=""

  # Three udsfd on one storage, each with its own database connection, which HAProxy's round
  # robin hands to another node.
  shared_ports=()
  for k in 1 2 3; do
    shared_ports[k]=$(free_port)
    start_udsfd "$work/shared$k" "${shared_ports[k]}" "$UDSF_GALERA_PROXY_PORT" "$UDSF_GALERA_USER" "$UDSF_GALERA_PASS"
    shared_pids+=("$started_pid")
  done
  for k in 1 2 3; do
    wait_port "${shared_ports[k]}"
    expect "record write through instance $k" 201 "" -X PUT -H 'Content-Type: application/json' \
      --data "$record_body" "http://127.0.0.1:${shared_ports[k]}/nudsf-dr/v1/bench/shared/records/rec-check-$k"
  done
  [ "$failed" -eq 0 ] || exit 1
  spread=""
  for i in 1 2 3; do
    spread+=" node$i $(node_sql "$i" -N -B -e "SELECT COUNT(*) FROM information_schema.PROCESSLIST
      WHERE USER = '$(sql_text "$UDSF_GALERA_USER")' AND DB = 'bench'")"
  done
  for k in 1 2 3; do
    ( cd "$work/shared$k" && BENCH_DIR=$root/bench BENCH_RECORD_PREFIX=s$k exec wrk \
        -t"$(wrk_threads "$shared_conns")" -c"$shared_conns" -d"${shared_seconds}s" --timeout 5s \
        -s "$root/bench/put_record.lua" "http://127.0.0.1:${shared_ports[k]}/nudsf-dr/v1/bench/shared" \
        >wrk.txt 2>&1 ) &
    wrk_pids+=("$!")
  done
  for k in 1 2 3; do
    wait "${wrk_pids[k - 1]}" || fail "wrk of instance $k: $(cat "$work/shared$k/wrk.txt")"
  done
  wrk_pids=()
  for k in 1 2 3; do
    kill -0 "${shared_pids[k - 1]}" 2>/dev/null || fail "udsfd instance $k is gone"
  done
  # A normal end writes out the log's buffer.
  for pid in "${shared_pids[@]}"; do stop_pid "$pid"; done
  shared_pids=()
  srows=()
  total_rps=0 total_bad=0 total_dead=0 total_other=0 total_ok=0
  for k in 1 2 3; do
    read_wrk "instance $k" "$shared_conns" "$(cat "$work/shared$k/wrk.txt")" 1
    logs=$(cat "$work/shared$k"/UDSF*.log 2>/dev/null || true)
    dead=$(grep -c 'error:Deadlock' <<<"$logs" || true)
    other=$(grep 'mysql_real_query failure' <<<"$logs" | grep -vc 'error:Deadlock' || true)
    note=""
    # The oldest log may have been dropped, and its failure lines with it.
    [ ! -e "$work/shared$k/UDSF.3.log" ] || note=" (or more: the log rotated)"
    requests=$(field requests "$(grep '^WRK ' "$work/shared$k/wrk.txt" || true)")
    total_ok=$(( total_ok + ${requests:-0} - ${non2xx/-/0} ))
    total_rps=$(( total_rps + rps )) total_bad=$(( total_bad + ${non2xx/-/0} ))
    total_dead=$(( total_dead + dead )) total_other=$(( total_other + other ))
    srows+=("$(printf '%-9s %6s %9s %8s %8s %7s %9s%s %14s %8s' "$k" "$shared_conns" "$rps" "$(ms "$p50")" \
      "$(ms "$p99")" "$non2xx" "$dead" "$note" "$other" "$wrk_seconds")")
  done
  srows+=("$(printf '%-9s %6s %9s %8s %8s %7s %9s %14s %8s' total $(( 3 * shared_conns )) "$total_rps" "" "" \
    "$total_bad" "$total_dead" "$total_other" "")")
  stored=""
  for i in 1 2 3; do
    stored+=" node$i $(node_sql "$i" -N -B -e "SET SESSION wsrep_sync_wait = 1; SELECT COUNT(*) FROM bench.shared")"
  done

  echo
  echo "udsfd on one MariaDB (single) and through HAProxy on a 3-node Galera cluster, 16 connections,"
  echo "best of $rounds x ${seconds} s per case; latencies in ms"
  echo "(cl ceiling: the same statements back to back over one connection through HAProxy)"
  printf '%-13s %10s %8s %8s %7s %11s %8s %8s %7s %9s %11s %7s\n' operation "single r/s" p50 p99 \
    non-2xx "cluster r/s" p50 p99 non-2xx "cl/single" "cl ceiling" "cl/ceil"
  printf '%s\n' "${grows[@]}"
  echo
  echo "three udsfd writing one storage through HAProxy at once, ${shared_seconds} s; deadlock = inserts sent"
  echo "again after a deadlock (failure lines with error:Deadlock); other = the other failure lines"
  printf '%-9s %6s %9s %8s %8s %7s %9s %14s %8s\n' instance conns "writes/s" p50 p99 non-2xx deadlock \
    "other failures" seconds
  printf '%s\n' "${srows[@]}"
  echo "database connections of udsfd per node before the load:$spread"
  echo "rows in the storage's table afterwards:$stored; writes answered below 400: $(( total_ok + 3 )) (the 3"
  echo "checks included; wrk does not count the writes still in flight when it stops)"

  [ "$failed" -eq 0 ] || exit 1
  exit 0
fi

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
