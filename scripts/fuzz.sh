#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for a
# bounded time on a copy of its seed corpus. Exits non-zero when a target crashes.
#   scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac
build=build-fuzz
targets=(record_fuzz meta_schema_fuzz notification_subscription_fuzz patch_items_fuzz
         search_expression_fuzz from_string_value_fuzz)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUDSF_FUZZ=ON -DUDSF_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >/dev/null

work=$(mktemp -d /tmp/udsf-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets run side by side, one core each; the seeds stay as they are and
# new inputs go to the scratch copies only.
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "$build/crashes/$t"
  cp tests/fuzz/corpus/"$t"/* "$work/$t"/
  dict=()
  [ "$t" != from_string_value_fuzz ] && dict=(-dict=tests/fuzz/json.dict)
  "$build/tests/fuzz/$t" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
    "$work/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
echo "fuzzing ${#targets[@]} targets for ${seconds}s each"

failed=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "== $t: $(grep -E '^#[0-9]+.*DONE' "$work/$t.log" | tail -n 1)"
  else
    echo "== $t: FAILED"
    tail -n 60 "$work/$t.log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found crashes in: ${failed[*]} (inputs in $build/crashes/)" >&2
  exit 1
fi
echo "fuzzing: no crash in ${#targets[@]} targets"
