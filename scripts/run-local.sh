#!/usr/bin/env bash
# Installs what is missing, builds udsfd, starts a private MariaDB with a demo realm and
# runs udsfd on 127.0.0.1:8080 (UDSF_PORT), logging to standard output. Ctrl-C stops both.
# The database keeps its data in UDSF_DB_DIR (/tmp/udsf-mariadb-13306) between runs,
# with the account's password beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target udsfd

# No account with every right: udsfd gets one of its own below.
export UDSF_DB_ACCOUNT=0
# Another checkout's run may have started this MariaDB already: it is then
# shared, and left running for that run when this one stops.
started_db=1
scripts/mariadb.sh status >/dev/null 2>&1 && started_db=0
eval "$(scripts/mariadb.sh start)"
watcher=""
on_exit() {
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  [ "$started_db" = 0 ] || "$root/scripts/mariadb.sh" stop || true
}
trap on_exit EXIT

mkdir -p .local
umask 077
# The account's password is made once and kept with the database it belongs to,
# so every checkout that shares this MariaDB uses the same one.
pass_file=$UDSF_TEST_DB_DIR/udsf_demo.pass
if [ ! -s "$pass_file" ]; then
  head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$pass_file"
fi
db_user=udsf_demo
db_pass=$(cat "$pass_file")

# The realm of the README's example and its block database; udsfd never creates a
# database itself. The account may write records into the realm and only read the
# block layout ("\_" escapes the wildcard "_" of a grant's database name).
mariadb --no-defaults --socket="$UDSF_TEST_DB_SOCKET" -uroot <<SQL
CREATE DATABASE IF NOT EXISTS \`demo\`;
CREATE DATABASE IF NOT EXISTS \`_demo\`;
CREATE USER IF NOT EXISTS '$db_user'@'127.0.0.1' IDENTIFIED BY '$db_pass';
ALTER USER '$db_user'@'127.0.0.1' IDENTIFIED BY '$db_pass';
GRANT SELECT, INSERT, CREATE ON \`demo\`.* TO '$db_user'@'127.0.0.1';
GRANT SELECT ON \`\\_demo\`.* TO '$db_user'@'127.0.0.1';
SQL

cat >.local/udsf.conf <<CONF
UDSF = {
  INSTANCE_ID = 1;
  PID_DIRECTORY = "/var/run";
  INTERFACES = {
    SBI = {
      INTERFACE_NAME = "lo";
      IPV4_ADDRESS = "127.0.0.1";
      PORT = ${UDSF_PORT:-8080};
    };
  };
  MYSQL = {
    MYSQL_SERVER = "127.0.0.1";
    MYSQL_USER = "$db_user";
    MYSQL_PASS = "$db_pass";
    MYSQL_DB = "demo";
    MYSQL_PORT = $UDSF_TEST_DB_PORT;
  };
};
CONF

# udsfd prints no line when it is ready. It is once its own process (a child of
# this shell: another process may hold the port) listens; the watch is given up
# after a minute.
port=${UDSF_PORT:-8080}
script_pid=$$
(
  for _ in $(seq 1 600); do
    for pid in $(ss -Hltnp "sport = :$port" | grep -o 'pid=[0-9]*' | cut -d= -f2); do
      if [ "$(ps -o ppid= -p "$pid" | tr -d ' ')" = "$script_pid" ]; then
        echo "udsfd listens on http://127.0.0.1:$port"
        exit 0
      fi
    done
    sleep 0.1
  done
  echo "udsfd does not listen on 127.0.0.1:$port after 60 s" >&2
) &
watcher=$!
cd .local
../build/udsfd -c udsf.conf -o
