#!/usr/bin/env bash
# Installs what is missing, builds udsfd, starts a private MariaDB with a demo realm and
# runs udsfd on 127.0.0.1:8080 (UDSF_PORT), logging to standard output. Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target udsfd

eval "$(scripts/mariadb.sh start)"
trap '"$root/scripts/mariadb.sh" stop || true' EXIT
# The realm of the README's example; udsfd never creates a realm's database itself.
mariadb --no-defaults --socket="$UDSF_TEST_DB_SOCKET" -uroot -e 'CREATE DATABASE IF NOT EXISTS `demo`'

mkdir -p .local
umask 077
cat > .local/udsf.conf <<CONF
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
    MYSQL_USER = "$UDSF_TEST_DB_USER";
    MYSQL_PASS = "$UDSF_TEST_DB_PASS";
    MYSQL_DB = "demo";
    MYSQL_PORT = $UDSF_TEST_DB_PORT;
  };
};
CONF
cd .local
../build/udsfd -c udsf.conf -o
