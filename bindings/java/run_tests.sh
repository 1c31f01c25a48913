#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Java binding's tests against a build: run_tests.sh BUILD_DIR SOURCE_DIR
# Builds the jar with build.sh into this run's own folder, runs Debian's JUnit 5 console
# launcher over the tests against libquorbel-emu and a daemon of the run's own (the library
# reads QUORBEL_EMULATOR once per process, and a JVM cannot set it, so the daemon is started
# here), then the sample against a second daemon. Exit 77 (a skip) without a JDK, JNA or JUnit.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$source/bindings/java
jna=${QUORBEL_JNA_JAR:-/usr/share/java/jna.jar}
junit=${QUORBEL_JUNIT_JAR:-/usr/share/java/junit-platform-console-standalone.jar}
for need in javac java jar javadoc; do
  command -v "$need" >/dev/null || { echo "SKIP: no $need (Debian: default-jdk-headless)"; exit 77; }
done
[[ -f $jna ]] || { echo "SKIP: no $jna (Debian: libjna-java)"; exit 77; }
[[ -f $junit ]] || { echo "SKIP: no $junit (Debian: junit5)"; exit 77; }

work=$(mktemp -d /tmp/quorbel-java.XXXXXX)
daemons=()
cleanup() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_daemon NAME [MACHINE]: a daemon on $work/NAME.sock, once it listens.
start_daemon() {
  local name=$1; shift
  mkfifo "$work/$name.out"
  "$build/quorbel-emulator" --socket "$work/$name.sock" "$@" >"$work/$name.out" 2>/dev/null &
  daemons+=($!)
  read -r -t 10 _ <"$work/$name.out" || { echo "the emulator did not start" >&2; exit 1; }
}

timeout 120 "$here/build.sh" "$work/out"
# Two keys: key0 with its HID face and a key disk at E:, and a second HID key.
echo '{"keys": [{"name": "key0"}, {"name": "spare"}], "hid": [{"key": "key0"}, {"key": "spare"}],
       "drives": [{"letter": "E", "key": "key0"}]}' >"$work/machine.json"
start_daemon tests --machine "$work/machine.json"

export QUORBEL_LIBRARY=$build/libquorbel-emu.so.6 QUORBEL_SOURCE_DIR=$source
status=0
(cd "$work" && QUORBEL_EMULATOR=$work/tests.sock timeout 120 java -jar "$junit" \
   --disable-banner --fail-if-no-tests --details=summary --details-theme=ascii \
   --class-path "$work/out/quorbel.jar:$work/out/test-classes:$jna" --select-package quorbel) ||
  status=$?

# The sample, as README.md gives it, against a daemon of the emulator's default machine.
start_daemon sample
(cd "$work" && QUORBEL_EMULATOR=$work/sample.sock timeout 60 \
   java -cp "$work/out/quorbel.jar:$work/out/sample" Sample) || status=1
exit $status
