#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs a program of the Windows build under wine64, headless, in the build's own prefix, with a
# bounded time so that a hung program cannot hold up the suites.
#   wine_run.sh PREFIX PROGRAM [ARGUMENTS...]
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
exec timeout -k 10 "${QUORBEL_WINE_TIMEOUT:-300}" wine "$@"
