#!/usr/bin/env bash
# HAProxy's external check for one Galera node: exits 0 only when the node is in the
# primary component and Synced, so a node that is joining, donating or cut off gets no client.
#   galera-check.sh CNF [proxy_addr proxy_port server_addr server_port]
# CNF is a client option file holding the check account (HAProxy runs the check with an
# environment of its own, so the file comes as an argument from a wrapper in the cluster folder).
# HAProxy passes the server's address and port as arguments and in HAPROXY_SERVER_ADDR/PORT.
set -uo pipefail

cnf=${1:?usage: galera-check.sh CNF [proxy_addr proxy_port server_addr server_port]}
host=${HAPROXY_SERVER_ADDR:-${4:-127.0.0.1}}
port=${HAPROXY_SERVER_PORT:-${5:-3306}}

# The password stays in the file: nothing of it shows on a command line. SHOW STATUS is
# allowed on a node outside the primary component, where most other statements are refused.
out=$(mariadb --defaults-file="$cnf" --protocol=tcp -h "$host" -P "$port" \
  --connect-timeout=1 -N -B \
  -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_local_state', 'wsrep_cluster_status')" \
  2>/dev/null) || exit 1

state="" status=""
while read -r name value; do
  case "$name" in
    wsrep_local_state) state=$value ;;
    wsrep_cluster_status) status=$value ;;
  esac
done <<<"$out"

[ "$state" = 4 ] && [ "$status" = Primary ]
