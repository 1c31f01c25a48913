#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The wine prefix the Windows suites run in.
#   wine_prefix.sh start PREFIX STAND_IN_DIR   make the prefix (once) and start its session,
#                                              then put the stand-in hid.dll and setupapi.dll
#                                              into its system32
#   wine_prefix.sh stop PREFIX                 end every process of the prefix
# The stand-ins replace wine's placeholder files; wine still loads its own builtin DLLs for
# every process except those started with WINEDLLOVERRIDES="hid,setupapi=n".
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
case $action in
  start)
    # A fresh prefix for every run, so that nothing a suite left behind reaches the next run.
    # Only a prefix this script made (it carries the marker) is removed.
    if [[ -e $WINEPREFIX/.quorbel-prefix ]]; then
      timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
      rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$WINEPREFIX"
    touch "$WINEPREFIX/.quorbel-prefix"
    timeout -k 10 240 wine wineboot -i >/dev/null 2>&1
    system32=$WINEPREFIX/drive_c/windows/system32
    [[ -d $system32 ]] || { echo "no system32 in $WINEPREFIX" >&2; exit 1; }
    cp "$3/hid.dll" "$3/setupapi.dll" "$system32/"
    ;;
  stop)
    timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine_prefix.sh start PREFIX STAND_IN_DIR | stop PREFIX" >&2
    exit 2
    ;;
esac
