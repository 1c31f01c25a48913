#!/usr/bin/env bash
# The Python binding's tests against a build: run_tests.sh BUILD_DIR SOURCE_DIR [pytest args]
# Debian's own interpreter and pytest (python3-pytest), whatever python3 comes first on PATH.
set -euo pipefail
build=$1 source=$2; shift 2
export QUORBEL_LIBRARY=$build/libquorbel-emu.so QUORBEL_EMULATOR_PROGRAM=$build/quorbel-emulator
export QUORBEL_SOURCE_DIR=$source PYTHONDONTWRITEBYTECODE=1
status=0
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$source/bindings/python/tests" "$@" || status=$?
# 5: no tests were collected, which here means the suite is broken, not that all is well.
if ((status == 5)); then echo "no tests collected" >&2; exit 1; fi
exit $status
