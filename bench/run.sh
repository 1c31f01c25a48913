#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the benchmarks of an already built tree and writes docs/performance.md and
# docs/performance.png from that one run.
#   bench/run.sh [build-dir]     (default: build)
# BENCH_MIN_TIME and BENCH_REPETITIONS shorten or lengthen the run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
[[ $BUILD == /* ]] || BUILD=$ROOT/$BUILD
BIN=$BUILD/bench/quorbel_bench
[[ -x $BIN ]] || { echo "no benchmark binary at $BIN: build first" >&2; exit 1; }

OUT=$BUILD/bench-results
mkdir -p "$OUT"
# One pinned core (BENCH_CPU, default the last one) and many short repetitions in random order:
# both columns of a figure share whatever else the machine is doing. The JSON keeps every
# repetition; the report gives the best of them beside the median.
CPU_CORE=${BENCH_CPU:-$(($(nproc) - 1))}
taskset -c "$CPU_CORE" "$BIN" --benchmark_out="$OUT/results.json" --benchmark_out_format=json \
  --benchmark_repetitions="${BENCH_REPETITIONS:-15}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=false --benchmark_min_time="${BENCH_MIN_TIME:-0.1}" \
  --benchmark_display_aggregates_only=true ${BENCH_FILTER:+--benchmark_filter="$BENCH_FILTER"}

CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
CPU=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
python3 "$ROOT/bench/report.py" --results "$OUT/results.json" --docs "$ROOT/docs" \
  --work "$OUT" --cpu "$CPU" --cores "$(nproc)" --compiler "$("${CXX:-c++}" --version | head -1)" \
  --flags "$(grep -o 'avx2\|bmi2\|adx' /proc/cpuinfo | sort -u | tr '\n' ' ')" --core "$CPU_CORE"
echo "wrote $ROOT/docs/performance.md and $ROOT/docs/performance.png"
