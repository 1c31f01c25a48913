#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the fuzz targets with clang and runs each for a bounded time over its seed corpus.
#   fuzz/run.sh [seconds per target]     (default 20; FUZZ_JOBS=n runs n targets at once)
# New inputs go to a scratch corpus in the build tree, so the seeds in fuzz/corpus stay as
# committed; a crash leaves its input as <build>/findings/<target>/crash-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
SECONDS_EACH=${1:-20}
JOBS=${FUZZ_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_target() {
  local target=$1 seeds=$ROOT/fuzz/corpus/${1#fuzz_}
  local scratch=$BUILD/corpus/$target findings=$BUILD/findings/$target
  mkdir -p "$scratch" "$findings" "$seeds"
  "$BUILD/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$scratch" "$seeds" \
    >"$BUILD/$target.log" 2>&1
}

targets=()
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  [[ $name == fuzz_support ]] || targets+=("$name")
done

status=0
pids=()
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= JOBS)); do sleep 0.2; done
  run_target "$target" & pids+=($!)
done
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/$target.log" | grep -o '[0-9]*$' || echo 0)
  cov=$(grep -o 'cov: [0-9]*' "$BUILD/$target.log" | tail -1 | grep -o '[0-9]*' || echo 0)
  printf '== fuzz %-22s %-6s executions %-10s coverage %s\n' "$target" "$result" "$runs" "$cov"
  [[ $result == ok ]] || tail -n 40 "$BUILD/$target.log"
done
exit $status
