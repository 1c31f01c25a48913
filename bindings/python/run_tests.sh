#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Python binding's tests against a build: run_tests.sh BUILD_DIR SOURCE_DIR [pytest args]
# The package is built as a wheel and installed, with no package index, into a fresh virtual
# environment of Debian's python3 (which sees Debian's pytest); the tests run from there.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd); shift 2
work=$(mktemp -d /tmp/quorbel-python.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# pip builds from a copy, so that the source folder gets no build output.
cp -r "$source/bindings/python" "$work/src"
rm -rf "$work/src/tests"
timeout 60 "$work/venv/bin/python" -m pip wheel -q --no-deps -w "$work/wheel" "$work/src"
timeout 60 "$work/venv/bin/python" -m pip install -q "$work"/wheel/quorbel-*.whl

export QUORBEL_LIBRARY=$build/libquorbel-emu.so QUORBEL_EMULATOR_PROGRAM=$build/quorbel-emulator
export QUORBEL_SOURCE_DIR=$source
status=0
(cd "$work" && "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
   "$source/bindings/python/tests" "$@") || status=$?
# 5: no tests were collected, which here means the suite is broken, not that all is well.
if ((status == 5)); then echo "no tests collected" >&2; exit 1; fi
exit $status
