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

# A port of its own, so a developer's server on the default port is left alone.
export UDSF_DB_PORT=${UDSF_DB_PORT:-$(( 20000 + RANDOM % 20000 ))}
export UDSF_DB_DIR=${UDSF_DB_DIR:-$(mktemp -d /tmp/udsf-testdb-XXXXXX)}
trap '"$root/scripts/mariadb.sh" stop || true; rm -rf "$UDSF_DB_DIR"' EXIT
eval "$(scripts/mariadb.sh start)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$(( jobs > 8 ? 8 : jobs ))" --timeout 600
