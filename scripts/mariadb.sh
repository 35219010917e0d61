#!/usr/bin/env bash
# A private MariaDB server for udsfd: its own data folder, port and socket, on 127.0.0.1 only.
#   scripts/mariadb.sh start|stop|status|env
# Settings: UDSF_DB_PORT (13306), UDSF_DB_DIR (/tmp/udsf-mariadb-<port>),
#           UDSF_DB_USER (udsf), UDSF_DB_PASS (udsf-test-pass),
#           UDSF_DB_ACCOUNT (1: make that account with every right, as the tests need;
#           0: make none, the caller makes its own through the root socket).
set -euo pipefail

port=${UDSF_DB_PORT:-13306}
dir=${UDSF_DB_DIR:-/tmp/udsf-mariadb-$port}
user=${UDSF_DB_USER:-udsf}
pass=${UDSF_DB_PASS:-udsf-test-pass}
account=${UDSF_DB_ACCOUNT:-1}
data=$dir/data
sock=$dir/mysqld.sock
pidfile=$dir/mysqld.pid
logfile=$dir/mysqld.err

admin() { mariadb-admin --no-defaults --socket="$sock" -uroot "$@"; }

is_up() { admin ping >/dev/null 2>&1; }

print_env() {
  cat <<ENV
export UDSF_TEST_DB_HOST=127.0.0.1
export UDSF_TEST_DB_PORT=$port
export UDSF_TEST_DB_USER=$user
export UDSF_TEST_DB_PASS=$pass
export UDSF_TEST_DB_SOCKET=$sock
export UDSF_TEST_DB_DIR=$dir
ENV
}

start() {
  if is_up; then print_env; return 0; fi
  # Temporary files of its own: servers set up side by side in a shared /tmp have
  # been seen to lose each other's.
  mkdir -p "$dir/tmp"
  local run_as=()
  if [ "$(id -u)" -eq 0 ]; then
    run_as=(--user=mysql)
    chown mysql:mysql "$dir" "$dir/tmp"
  fi
  if [ ! -d "$data/mysql" ]; then
    mariadb-install-db --no-defaults "${run_as[@]}" --datadir="$data" --tmpdir="$dir/tmp" \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; exit 1; }
  fi
  mariadbd --no-defaults "${run_as[@]}" --datadir="$data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" \
    --bind-address=127.0.0.1 --pid-file="$pidfile" --log-error="$logfile" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --skip-name-resolve --max-connections=500 --innodb-buffer-pool-size=256M \
    --innodb-flush-log-at-trx-commit=2 </dev/null >/dev/null 2>&1 &
  local server=$!
  for _ in $(seq 1 300); do
    is_up && break
    # A server that has exited (a taken port, say) will never answer.
    if ! kill -0 "$server" 2>/dev/null; then
      echo "mariadb exited while starting; see $logfile" >&2
      tail -n 20 "$logfile" >&2 || true
      exit 1
    fi
    sleep 0.1
  done
  if ! is_up; then
    echo "mariadb did not start; see $logfile" >&2
    tail -n 20 "$logfile" >&2 || true
    exit 1
  fi
  # The password goes over the socket to the server only; it is never echoed.
  [ "$account" = 1 ] && mariadb --no-defaults --socket="$sock" -uroot <<SQL
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$pass';
CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$pass';
CREATE USER IF NOT EXISTS '$user'@'%' IDENTIFIED BY '$pass';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'%';
SQL
  print_env
}

stop() {
  if is_up; then
    admin shutdown >/dev/null 2>&1 || true
  fi
  for _ in $(seq 1 100); do
    [ -f "$pidfile" ] || break
    sleep 0.1
  done
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) if is_up; then echo "running on 127.0.0.1:$port ($dir)"; else echo "stopped"; exit 1; fi ;;
  env) print_env ;;
  *) echo "usage: $0 start|stop|status|env" >&2; exit 2 ;;
esac
