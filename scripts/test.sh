#!/usr/bin/env bash
# Installs what is missing, builds udsfd and its tests, starts a private MariaDB and runs every test.
#   scripts/test.sh              plain build (build/)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sanitize=OFF
build=build
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=ON; build=build-asan ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUDSF_SANITIZE="$sanitize" -DUDSF_TESTS=ON -DUDSF_TEST_DIRS=
cmake --build "$build" -j "$jobs"

# A port of its own, so a developer's server on the default port is left alone. It is
# picked above the ports the system hands to outgoing connections (and below them when
# that range reaches the top), free when picked, and picked again if another process
# takes it before the server binds it.
free_port() {
  local low high p
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  for _ in $(seq 1 200); do
    if [ "$high" -lt 64000 ]; then p=$(( high + 1 + RANDOM % (65535 - high) ))
    else p=$(( 20000 + RANDOM % (low - 20000) )); fi
    [ -n "$(ss -Htan "sport = :$p")" ] || { echo "$p"; return 0; }
  done
  return 1
}
export UDSF_DB_DIR=${UDSF_DB_DIR:-$(mktemp -d /tmp/udsf-testdb-XXXXXX)}
trap '"$root/scripts/mariadb.sh" stop || true; rm -rf "$UDSF_DB_DIR"' EXIT
given_port=${UDSF_DB_PORT:-}
for attempt in 1 2 3; do
  export UDSF_DB_PORT=${given_port:-$(free_port)}
  db_env=$(scripts/mariadb.sh start) && break
  if [ -n "$given_port" ] || [ "$attempt" = 3 ]; then
    echo "the private MariaDB did not start" >&2
    exit 1
  fi
done
eval "$db_env"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$(( jobs > 8 ? 8 : jobs ))" --timeout 600
