#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The tracked C/C++ files against .clang-format, with clang-format-14; lists each file that
# differs and fails if any does. tools/dev/check-format.sh --fix rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [[ ${1:-} == --fix ]]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
echo "== clang-format: ${#files[@]} files"
differ=()
for f in "${files[@]}"; do
  clang-format-14 --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if ((${#differ[@]})); then
  printf '   differs from .clang-format: %s\n' "${differ[@]}"
  echo "== ${#differ[@]} of ${#files[@]} files differ (tools/dev/check-format.sh --fix)"
  exit 1
fi
