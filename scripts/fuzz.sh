#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz preset for a bounded time, side by side.
# Fails on any crash, sanitizer report, leak, input slower than 10 s or memory blow-up.
# Usage: scripts/fuzz.sh [seconds per target, default 120] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
shift || true
build=build/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    [[ -x $build/fuzz/${name}_fuzz ]] && targets+=("$name")
  done
fi

# A smaller quarantine than the default keeps the resident size of a long run flat (renders
# free grids of tens of megabytes) while recent frees are still caught.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for name in "${targets[@]}"; do
  # New inputs go to a scratch directory; the seed corpus in the repo is only read.
  work=$build/run/$name
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
  "$build/fuzz/${name}_fuzz" "$work/corpus" "fuzz/corpus/$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/run/$name/log" | grep -o '[0-9]*$') runs)"
  else
    status=1
    echo "fuzz $name: FAILED; reproducer in $build/run/$name/artifacts/"
    ls "$build/run/$name/artifacts/" || true
    tail -n 60 "$build/run/$name/log"
  fi
done
exit $status
