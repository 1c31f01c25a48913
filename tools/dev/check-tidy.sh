#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# clang-tidy (.clang-tidy at the root) over every file a configured build compiles, from its
# compile_commands.json; any finding fails.
#   tools/dev/check-tidy.sh BUILD_DIR [FILE_REGEX]     (JOBS=n files at a time)
set -euo pipefail
build=${1:?usage: check-tidy.sh BUILD_DIR [FILE_REGEX]}
filter=${2:-.*}
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ -f $build/compile_commands.json ]] || { echo "no $build/compile_commands.json" >&2; exit 1; }
echo "== clang-tidy over $build/compile_commands.json"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy-14 -p "$build" -j "${JOBS:-$(nproc)}" -quiet "$root/.*$filter" >"$log" 2>&1 || status=1
# Only the findings and what they point at, not the per-file banners.
grep -vE '^(clang-tidy-14 |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed |Use -header-filter|$)' \
  "$log" || true
exit $status
