#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs shellcheck over the project's shell scripts: every tracked *.sh and the CI entry point.
# Warnings and errors fail; style notes do not.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -e .git ]]; then
  mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
else
  mapfile -t scripts < <(find . -name '*.sh' -not -path './build*' -print; echo .ci/run)
fi
echo "== shellcheck: ${#scripts[@]} scripts"
shellcheck --severity=warning --external-sources "${scripts[@]}"
