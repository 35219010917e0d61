#!/usr/bin/env bash
# A private three-node MariaDB Galera cluster with HAProxy in front, on 127.0.0.1 only, for udsfd's tests.
#   scripts/galera.sh start          start the three nodes and HAProxy, wait until all are Synced and UP,
#                                    print the export lines
#   scripts/galera.sh stop           stop HAProxy and every node still running (safe to run twice)
#   scripts/galera.sh env            print the export lines again
#   scripts/galera.sh start-node N   start node N (1-3) again after it was killed (kill -9); it rejoins
#                                    the running cluster by IST and is waited for until Synced and UP
#   scripts/galera.sh status         one line per node and HAProxy's view of the servers; exits 1 unless
#                                    every node is Synced and ready in a primary component of 3 and UP
# Settings: UDSF_GALERA_DIR (start: a new /tmp/udsf-galera-XXXXXX; the other commands need it),
#           UDSF_GALERA_USER (udsf), UDSF_GALERA_PASS (udsf-test-pass): an account with every right,
#           taken at the first start in a folder and kept there for env and later starts.
# Every port is picked free and kept in $UDSF_GALERA_DIR/ports. HAProxy sends clients only to nodes
# that are in the primary component and Synced (scripts/galera-check.sh), and closes the sessions
# of a node as soon as it marks it down. A start in a folder whose cluster was stopped starts it
# again with its data. Runs the servers as user mysql when run as root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}

if [ "$cmd" = start ] && [ -z "${UDSF_GALERA_DIR:-}" ]; then
  dir=$(mktemp -d /tmp/udsf-galera-XXXXXX)
else
  dir=${UDSF_GALERA_DIR:-}
  [ -n "$dir" ] || { echo "UDSF_GALERA_DIR is not set" >&2; exit 2; }
  [ "$cmd" = start ] && mkdir -p "$dir"
  if [ ! -d "$dir" ]; then
    # Nothing to stop in a folder that is gone.
    [ "$cmd" = stop ] && exit 0
    echo "no cluster folder $dir" >&2; exit 1
  fi
fi
dir=$(cd "$dir" && pwd)

nodes=(1 2 3)
check_user=udsf_galera_check
provider=/usr/lib/galera/libgalera_smm.so
# Ports held by cluster folders on this machine, one symbolic link per port to its folder. The IST
# and SST ports are bound only during a state transfer, so a look at the sockets alone would hand
# them to a second cluster started meanwhile.
claims=/tmp/udsf-galera-ports.d

run_as=()
[ "$(id -u)" -eq 0 ] && run_as=(--user=mysql)

ndir() { echo "$dir/node$1"; }
sock() { echo "$dir/node$1/mysqld.sock"; }
pidfile() { echo "$dir/node$1/mysqld.pid"; }
errlog() { echo "$dir/node$1/mysqld.err"; }

die() { echo "galera: $*" >&2; exit 1; }

# Root over the node's socket: socket authentication, no password anywhere.
sql() { local i=$1; shift; mariadb --no-defaults --socket="$(sock "$i")" -u"$(id -un)" --connect-timeout=2 "$@"; }

# Filled from the ports file: HAProxy's port, and each node's SQL, group, IST and SST ports.
proxy_port=""
sql_port=() gcomm_port=() ist_port=() sst_port=()

load_ports() {
  [ -f "$dir/ports" ] || die "no cluster in $dir (no ports file)"
  # shellcheck source=/dev/null
  . "$dir/ports"
}

# --- ports ---------------------------------------------------------------------------------

# Below the kernel's ephemeral range, so no outgoing connection of the nodes takes one of them.
port_range() {
  local low
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  port_lo=20000
  port_hi=$(( low > 25000 ? low : 32768 ))
}

claim_port() {
  local link=$claims/$1
  # -T: a claim held by another folder fails, rather than gaining a link inside that folder.
  ln -sT "$dir" "$link" 2>/dev/null && return 0
  [ "$(readlink "$link" 2>/dev/null)" = "$dir" ] && return 0
  # A claim whose folder was removed is free again.
  if [ ! -e "$link" ]; then
    rm -f "$link" 2>/dev/null && ln -sT "$dir" "$link" 2>/dev/null && return 0
  fi
  return 1
}

release_ports() {
  local link
  [ -d "$claims" ] || return 0
  for link in "$claims"/*; do
    [ -L "$link" ] && [ "$(readlink "$link")" = "$dir" ] && rm -f "$link"
  done
  return 0
}

lock_claims() {
  mkdir -p "$claims"
  chmod 1777 "$claims" 2>/dev/null || true
  [ -e "$claims/.lock" ] || : >"$claims/.lock"
  exec 9<"$claims/.lock"
  flock 9
}

# Picks 13 free ports (4 per node, 1 for HAProxy) and writes them to the ports file.
pick_ports() {
  local taken=" " p i n=0 want=13 got=()
  port_range
  lock_claims
  for _ in $(seq 1 2000); do
    [ "$n" -lt "$want" ] || break
    p=$(( port_lo + RANDOM % (port_hi - port_lo) ))
    case "$taken" in *" $p "*) continue ;; esac
    [ -z "$(ss -Htan "sport = :$p")" ] || continue
    claim_port "$p" || continue
    taken="$taken$p "
    got+=("$p")
    n=$(( n + 1 ))
  done
  exec 9<&-
  [ "$n" -eq "$want" ] || die "found only $n free ports"
  {
    echo "proxy_port=${got[0]}"
    for i in "${nodes[@]}"; do
      echo "sql_port[$i]=${got[$(( 4 * i - 3 ))]}"
      echo "gcomm_port[$i]=${got[$(( 4 * i - 2 ))]}"
      echo "ist_port[$i]=${got[$(( 4 * i - 1 ))]}"
      echo "sst_port[$i]=${got[$(( 4 * i ))]}"
    done
  } >"$dir/ports.new"
  mv "$dir/ports.new" "$dir/ports"
}

# A restart in the same folder takes its ports back, or fails when another folder holds one.
reclaim_ports() {
  local i p
  lock_claims
  for p in "$proxy_port" "${sql_port[@]}" "${gcomm_port[@]}" "${ist_port[@]}" "${sst_port[@]}"; do
    claim_port "$p" || { exec 9<&-; die "port $p of $dir is held by another cluster folder"; }
  done
  exec 9<&-
}

# --- processes -----------------------------------------------------------------------------

# Whether pid is still the process with that mark on its command line (see live_pid).
is_ours() {
  local args
  # Read whole first: grep -q closing a pipe early would fail the pipeline now and then.
  args=$(tr '\0' '\n' 2>/dev/null <"/proc/$1/cmdline") || return 1
  grep -qxF -- "$2" <<<"$args"
}

# The pid in a pid file, only while that process is still the one started here: its command line
# names this folder's file. A stale file's pid may belong to anything by now.
live_pid() {
  local file=$1 mark=$2 pid
  [ -s "$file" ] || return 1
  pid=$(tr -dc 0-9 <"$file")
  [ -n "$pid" ] || return 1
  is_ours "$pid" "$mark" || return 1
  echo "$pid"
}

# What marks each server's own process: its data folder, or HAProxy's config file.
server_mark() { if [ "$1" = proxy ]; then echo "$dir/haproxy.cfg"; else echo "--datadir=$(ndir "$1")/data"; fi; }
server_pid() { if [ "$1" = proxy ]; then proxy_pid; else node_pid "$1"; fi; }
node_pid() { live_pid "$(pidfile "$1")" "$(server_mark "$1")"; }
proxy_pid() { live_pid "$dir/haproxy.pid" "$(server_mark proxy)"; }

# Orderly stop (SIGTERM) of the given servers (node numbers, or "proxy"), then SIGKILL of those
# still there after $bound s. The pids come from the pid files before the first signal (a server
# removes its file while it shuts down), and each is checked anew before each signal, so a pid
# that meanwhile went to another process is left alone.
stop_servers() {
  local bound=$1 s pid left pids=() marks=() k
  shift
  for s in "$@"; do
    if pid=$(server_pid "$s"); then pids+=("$pid"); marks+=("$(server_mark "$s")"); kill -TERM "$pid" 2>/dev/null || true; fi
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  for _ in $(seq 1 $(( bound * 10 ))); do
    left=0
    for k in "${!pids[@]}"; do is_ours "${pids[$k]}" "${marks[$k]}" && left=1; done
    [ "$left" = 0 ] && return 0
    sleep 0.1
  done
  for k in "${!pids[@]}"; do
    if is_ours "${pids[$k]}" "${marks[$k]}"; then
      echo "galera: pid ${pids[$k]} did not stop within ${bound}s, killing it" >&2
      kill -KILL "${pids[$k]}" 2>/dev/null || true
    fi
  done
  return 0
}

# --- nodes ---------------------------------------------------------------------------------

node_args() {
  local i=$1 nd
  nd=$(ndir "$i")
  args=(--no-defaults "${run_as[@]}" --datadir="$nd/data" --tmpdir="$nd/tmp"
    --socket="$nd/mysqld.sock" --port="${sql_port[$i]}" --bind-address=127.0.0.1
    --pid-file="$nd/mysqld.pid" --log-error="$nd/mysqld.err"
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci
    --skip-name-resolve --max-connections=200 --innodb-buffer-pool-size=64M
    --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=2
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2
    --wsrep-on=ON --wsrep-provider="$provider"
    # A name of its own: a node of another cluster that reached one of these ports is refused.
    --wsrep-cluster-name="udsf-$(basename "$dir")" --wsrep-node-name="node$i"
    --wsrep-cluster-address="gcomm://127.0.0.1:${gcomm_port[1]},127.0.0.1:${gcomm_port[2]},127.0.0.1:${gcomm_port[3]}"
    --wsrep-node-address="127.0.0.1:${gcomm_port[$i]}"
    --wsrep-node-incoming-address="127.0.0.1:${sql_port[$i]}"
    --wsrep-provider-options="base_port=${gcomm_port[$i]};gmcast.listen_addr=tcp://127.0.0.1:${gcomm_port[$i]};ist.recv_addr=127.0.0.1:${ist_port[$i]};gcache.size=64M"
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${sst_port[$i]}")
}

prepare_node() {
  local i=$1 nd
  nd=$(ndir "$i")
  # Temporary files of its own: servers side by side in a shared /tmp have lost each other's.
  mkdir -p "$nd/data" "$nd/tmp"
  [ "$(id -u)" -eq 0 ] && chown -R mysql:mysql "$nd"
  return 0
}

# Starts node i's server in the background with extra options; the pid file is written at once,
# as the server itself writes it only after a state transfer.
launch_node() {
  local i=$1 pid
  shift
  node_args "$i"
  mariadbd "${args[@]}" "$@" </dev/null >/dev/null 2>&1 &
  pid=$!
  echo "$pid" >"$(pidfile "$i")"
  [ "$(id -u)" -eq 0 ] && chown mysql:mysql "$(pidfile "$i")"
  return 0
}

# "state size status ready" of node i, e.g. "4 3 Primary ON"; fails when it does not answer.
wsrep_view() {
  local out name value state='?' size='?' status='?' ready='?'
  out=$(sql "$1" -N -B -e "SHOW GLOBAL STATUS WHERE Variable_name IN
    ('wsrep_local_state', 'wsrep_cluster_size', 'wsrep_cluster_status', 'wsrep_ready')" 2>/dev/null) || return 1
  while read -r name value; do
    case "$name" in
      wsrep_local_state) state=$value ;;
      wsrep_cluster_size) size=$value ;;
      wsrep_cluster_status) status=$value ;;
      wsrep_ready) ready=$value ;;
    esac
  done <<<"$out"
  echo "$state $size $status $ready"
}

# Synced and taking statements in a primary component of $2 nodes (3 when not given).
is_synced() { [ "$(wsrep_view "$1" 2>/dev/null)" = "4 ${2:-3} Primary ON" ]; }

# Waits until node i is Synced in a primary component of size nodes; fails at once if its server died.
wait_synced() {
  local i=$1 bound=$2 size=${3:-3}
  for _ in $(seq 1 $(( bound * 5 ))); do
    is_synced "$i" "$size" && return 0
    node_pid "$i" >/dev/null || { show_log "$i"; die "node$i stopped while starting; see $(errlog "$i")"; }
    sleep 0.2
  done
  show_log "$i"
  die "node$i was not Synced within ${bound}s; see $(errlog "$i")"
}

show_log() { echo "--- last lines of $(errlog "$1") ---" >&2; tail -n 20 "$(errlog "$1")" >&2 2>/dev/null || true; }

# The position a node killed without shutdown had reached, read from its InnoDB logs by a run of
# the server that stops right after recovery; empty when it cannot tell.
recover_position() {
  local i=$1 nd pos
  nd=$(ndir "$i")
  node_args "$i"
  rm -f "$nd/recover.err"
  mariadbd "${args[@]}" --wsrep-recover --skip-networking --socket="$nd/recover.sock" \
    --pid-file="$nd/recover.pid" --log-error="$nd/recover.err" </dev/null >/dev/null 2>&1 || true
  pos=$(sed -n 's/.*WSREP: Recovered position: *\([0-9a-f-]*:[0-9-]*\).*/\1/p' "$nd/recover.err" 2>/dev/null | tail -n 1)
  case "$pos" in *:-1|"") echo "" ;; *) echo "$pos" ;; esac
}

# --- HAProxy -------------------------------------------------------------------------------

write_proxy_config() {
  # HAProxy gives an external check an environment of its own; this wrapper hands the check the
  # option file with the check account.
  cat >"$dir/haproxy-check" <<SH
#!/bin/sh
exec '$here/galera-check.sh' '$dir/check.cnf' "\$@"
SH
  chmod 700 "$dir/haproxy-check"
  cat >"$dir/haproxy.cfg" <<CFG
global
    # The Galera check is a program that HAProxy forks, which it allows only with these two.
    external-check
    insecure-fork-wanted
    log stdout format iso local0 info
    maxconn 2000

defaults
    mode tcp
    timeout connect 2s
    timeout client 1h
    timeout server 1h
    timeout check 3s
    # A connection refused by a dead node is tried again on another server at once.
    retries 3
    option redispatch 1

listen galera
    bind 127.0.0.1:$proxy_port
    log global
    option tcplog
    option dontlognull
    balance roundrobin
    option external-check
    external-check path "/usr/bin:/bin"
    external-check command $dir/haproxy-check
    # Once a check has failed (or passed on a down server), the next one comes sooner.
    default-server inter 1s fastinter 250ms fall 2 rise 2 on-marked-down shutdown-sessions
    server node1 127.0.0.1:${sql_port[1]} check
    server node2 127.0.0.1:${sql_port[2]} check
    server node3 127.0.0.1:${sql_port[3]} check

# HAProxy's view of the servers, over a socket in this folder only.
listen stats
    mode http
    bind unix@$dir/haproxy-stats.sock mode 600
    timeout client 5s
    stats enable
    stats uri /
CFG
}

# "node1 UP PROCOK" for each server: its state and the result of its last check.
proxy_view() {
  curl -fsS --max-time 2 --unix-socket "$dir/haproxy-stats.sock" 'http://localhost/;csv' 2>/dev/null |
    awk -F, 'NR == 1 { for (f = 1; f <= NF; f++) col[$f] = f; next }
             $1 == "galera" && $2 ~ /^node/ { print $2, $col["status"], $col["check_status"] }'
}

# Waits until HAProxy has run a passing check on each given server and marks it UP.
wait_proxy_up() {
  local bound=$1 view s ok
  shift
  for _ in $(seq 1 $(( bound * 5 ))); do
    view=$(proxy_view) || view=""
    ok=1
    for s in "$@"; do
      grep -qx "node$s UP PROCOK" <<<"$view" || ok=0
    done
    [ "$ok" = 1 ] && return 0
    proxy_pid >/dev/null || { tail -n 20 "$dir/haproxy.log" >&2 || true; die "haproxy stopped; see $dir/haproxy.log"; }
    sleep 0.2
  done
  echo "$view" >&2
  die "haproxy did not mark node(s) $* UP within ${bound}s"
}

start_proxy() {
  write_proxy_config
  haproxy -c -q -f "$dir/haproxy.cfg" >>"$dir/haproxy.log" 2>&1 || { tail -n 20 "$dir/haproxy.log" >&2; die "bad haproxy config"; }
  haproxy -db -f "$dir/haproxy.cfg" </dev/null >>"$dir/haproxy.log" 2>&1 &
  echo $! >"$dir/haproxy.pid"
}

# --- commands ------------------------------------------------------------------------------

print_env() {
  local i
  printf 'export UDSF_GALERA_DIR=%q\n' "$dir"
  printf 'export UDSF_GALERA_PROXY_PORT=%q\n' "$proxy_port"
  for i in "${nodes[@]}"; do
    printf 'export UDSF_GALERA_NODE%s_PORT=%q\n' "$i" "${sql_port[$i]}"
    printf 'export UDSF_GALERA_NODE%s_SOCKET=%q\n' "$i" "$(sock "$i")"
    printf 'export UDSF_GALERA_NODE%s_PIDFILE=%q\n' "$i" "$(pidfile "$i")"
  done
  cat "$dir/account.env"
}

all_running() {
  local i
  for i in "${nodes[@]}"; do node_pid "$i" >/dev/null || return 1; done
  proxy_pid >/dev/null
}

running_nodes() {
  local i n=0
  for i in "${nodes[@]}"; do node_pid "$i" >/dev/null && n=$(( n + 1 )); done
  echo "$n"
}

any_running() {
  local i
  for i in "${nodes[@]}"; do node_pid "$i" >/dev/null && return 0; done
  proxy_pid >/dev/null
}

# A string as an SQL literal's content: quote and backslash doubled.
sql_text() { local t=${1//\\/\\\\}; echo "${t//\'/\'\'}"; }

# The test account (every right, granting too: a test makes the production account) and the
# check's own account (USAGE only). Run at every start, as a start that
# failed half-way may have made none; the passwords go to the server over its socket only.
make_accounts() {
  local user pass check_pass
  user=$(sql_text "$(sed -n 's/^user=//p' "$dir/account.cnf")")
  pass=$(sql_text "$(sed -n 's/^password=//p' "$dir/account.cnf")")
  check_pass=$(sed -n 's/^password=//p' "$dir/check.cnf")
  sql 1 <<SQL
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$pass';
CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$pass';
CREATE USER IF NOT EXISTS '$user'@'%' IDENTIFIED BY '$pass';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'%' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS '$check_user'@'127.0.0.1' IDENTIFIED BY '$check_pass';
SQL
}

# The accounts' files, mode 600: account.env holds the export lines of the test account, account.cnf
# its name and password as they are, check.cnf the check's client options. Made once; a start
# again keeps them.
write_account_files() {
  local user=${UDSF_GALERA_USER:-udsf} pass=${UDSF_GALERA_PASS:-udsf-test-pass} check_pass
  [ -f "$dir/account.env" ] && [ -f "$dir/check.cnf" ] && return 0
  check_pass=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  case "$user$pass" in *$'\n'*) die "UDSF_GALERA_USER and UDSF_GALERA_PASS may not hold a newline" ;; esac
  (
    umask 077
    printf 'export UDSF_GALERA_USER=%q\nexport UDSF_GALERA_PASS=%q\n' "$user" "$pass" >"$dir/account.env"
    printf '[client]\nuser=%s\npassword=%s\n' "$user" "$pass" >"$dir/account.cnf"
    printf '[client]\nuser=%s\npassword=%s\n' "$check_user" "$check_pass" >"$dir/check.cnf"
  )
}

start() {
  local i state=$dir/node1/data/grastate.dat
  fresh=0
  [ -d "$dir/node1/data/mysql" ] || fresh=1
  # A start that fails half-way stops what it started and gives its ports back. The data of a
  # first start that failed is dropped (the logs stay), so that a start again begins afresh.
  trap 'rc=$?; if [ $rc -ne 0 ]; then stop >/dev/null 2>&1 || true; if [ "$fresh" = 1 ]; then rm -rf "$dir"/node[123]/data; fi; fi' EXIT
  if [ -f "$dir/ports" ]; then
    load_ports
    if all_running && is_synced 1 && is_synced 2 && is_synced 3; then trap - EXIT; print_env; return 0; fi
    if any_running; then trap - EXIT; die "the cluster in $dir is partly running: use start-node N, or stop first"; fi
    # Started again in its folder: node 1 starts the cluster from its data, which must then be the
    # newest; stop stops it last for that. The others catch up by IST from their stop position.
    if [ -f "$state" ] && ! grep -q '^safe_to_bootstrap: *1' "$state"; then
      die "node1 of $dir was not the last node stopped, so it cannot start the cluster again safely; remove $dir to start afresh"
    fi
    reclaim_ports
  else
    pick_ports
    load_ports
  fi
  write_account_files

  # The top folder holds the account files: the servers' user may only pass through it.
  chmod 711 "$dir"
  for i in "${nodes[@]}"; do prepare_node "$i"; done
  if [ "$fresh" = 1 ]; then
    # Only the first node gets system tables: the others receive the whole data folder by SST.
    mariadb-install-db --no-defaults "${run_as[@]}" --datadir="$(ndir 1)/data" --tmpdir="$(ndir 1)/tmp" \
      --auth-root-authentication-method=socket --skip-test-db --innodb-log-file-size=16M \
      >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; die "mariadb-install-db failed"; }
  fi

  launch_node 1 --wsrep-new-cluster
  wait_synced 1 60 1
  make_accounts

  # One joiner at a time: two that join together slow the group's membership down by seconds.
  for i in 2 3; do
    launch_node "$i"
    wait_synced "$i" 120 "$i"
  done

  start_proxy
  wait_proxy_up 30 "${nodes[@]}"
  trap - EXIT
  print_env
}

stop() {
  local i
  if [ -f "$dir/ports" ]; then
    load_ports
    stop_servers 10 proxy
    # Node 1 goes last, so it is the one safe to start the cluster again in this folder.
    stop_servers 30 3 2
    stop_servers 30 1
    rm -f "$dir/haproxy.pid"
    for i in "${nodes[@]}"; do rm -f "$(pidfile "$i")"; done
  fi
  release_ports
}

start_node() {
  local i=$1 other="" j pos log_size
  case "$i" in 1|2|3) ;; *) die "start-node takes a node number, 1 to 3" ;; esac
  load_ports
  # Right after a kill -9 the process may not be gone yet: it no longer answers, so wait for it.
  for _ in $(seq 1 50); do
    if node_pid "$i" >/dev/null && ! wsrep_view "$i" >/dev/null 2>&1; then sleep 0.1; else break; fi
  done
  if node_pid "$i" >/dev/null; then
    wait_synced "$i" 120 "$(running_nodes)"
  else
    for j in "${nodes[@]}"; do
      [ "$j" != "$i" ] && [ "$(wsrep_view "$j" 2>/dev/null | cut -d' ' -f3)" = Primary ] && { other=$j; break; }
    done
    [ -n "$other" ] || die "no node of the cluster is running in a primary component: stop, then start"
    # Killed without shutdown, the node's state file has no position and it would be sent a full
    # copy of the data (SST). A recovery run reads the last committed position from InnoDB, so
    # the node asks only for the write sets it missed (IST), from the donor's write-set cache.
    pos=$(recover_position "$i")
    # A node that comes back while the others still count its killed self as a member makes the
    # group's membership churn for some 15 s; once they have dropped it (after evs.suspect_timeout,
    # 5 s), it joins at once.
    for _ in $(seq 1 150); do
      [ "$(wsrep_view "$other" 2>/dev/null | cut -d' ' -f2,3)" = "$(running_nodes) Primary" ] && break
      sleep 0.2
    done
    log_size=$(stat -c %s "$(errlog "$i")" 2>/dev/null || echo 0)
    if [ -n "$pos" ]; then
      launch_node "$i" --wsrep-start-position="$pos"
    else
      launch_node "$i"
    fi
    wait_synced "$i" 120 "$(running_nodes)"
    # The rsync script runs for both kinds of transfer and says which one it did.
    if [ "$(tail -c +"$(( log_size + 1 ))" "$(errlog "$i")" | grep -c 'rsync IST completed on joiner')" -gt 0 ]; then
      echo "galera: node$i rejoined with an incremental state transfer (IST) from ${pos:-?}" >&2
    else
      echo "galera: node$i rejoined with a full state transfer (SST)" >&2
    fi
  fi
  proxy_pid >/dev/null && wait_proxy_up 30 "$i"
  return 0
}

status() {
  local i pid view state size cstatus ready proxy rc=0
  load_ports
  for i in "${nodes[@]}"; do
    if pid=$(node_pid "$i"); then
      view=$(wsrep_view "$i") || view="? ? not-answering ?"
      [ "$view" = "4 3 Primary ON" ] || rc=1
      read -r state size cstatus ready <<<"$view"
      case "$state" in 0) state=Initialized ;; 1) state=Joining ;; 2) state=Donor/Desynced ;; 3) state=Joined ;; 4) state=Synced ;; esac
      echo "node$i pid $pid port ${sql_port[$i]} $state (cluster size $size, $cstatus, ready $ready)"
    else
      echo "node$i not running"; rc=1
    fi
  done
  if pid=$(proxy_pid); then
    proxy=$(proxy_view) || proxy=""
    for i in "${nodes[@]}"; do grep -qx "node$i UP PROCOK" <<<"$proxy" || rc=1; done
    echo "haproxy pid $pid port $proxy_port: $(awk '{ printf "%s%s %s %s", (NR > 1 ? ", " : ""), $1, $2, $3 }' <<<"$proxy")"
  else
    echo "haproxy not running"; rc=1
  fi
  return "$rc"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  env) load_ports; print_env ;;
  start-node) start_node "${2:-}" ;;
  status) status ;;
  *) echo "usage: $0 start|stop|env|start-node N|status" >&2; exit 2 ;;
esac
