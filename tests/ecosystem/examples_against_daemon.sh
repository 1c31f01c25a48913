# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=bash
# What install_test.sh and package_test.sh share, sourced by both: a scratch folder of the
# test's own, the emulator daemon of an installed tree on a socket in it, and the examples built
# against that tree, run against it.

fail() { echo "FAIL: $*" >&2; exit 1; }

# begin_scratch NAME: a folder of the test's own in $work (NAME in its name), removed when the
# script ends, the daemon stopped first if one was started.
begin_scratch() {
  work=$(mktemp -d "/tmp/quorbel-$1.XXXXXX")
  daemon=
  trap cleanup EXIT
}
cleanup() {
  # A daemon that dies of the signal, or has died already, leaves no folder behind either.
  if [[ -n $daemon ]]; then kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}

# start_daemon EMULATOR: starts it on $work/sock, to be stopped by cleanup, and points the
# programs run after it at it.
start_daemon() {
  mkfifo "$work/out"
  "$1" --socket "$work/sock" >"$work/out" &
  daemon=$!
  local first
  read -r -t 10 first <"$work/out" || fail "the daemon did not start"
  [[ $first == "quorbel-emulator listening on $work/sock" ]] || fail "daemon said: $first"
  export QUORBEL_EMULATOR=$work/sock
  export QUORBEL_READ_PASSWORD=FFFFFFFF:FFFFFFFF QUORBEL_WRITE_PASSWORD=FFFFFFFF:FFFFFFFF
  export QUORBEL_PIN=0000000000000000
}

run() {  # run LABEL LIBRARY_PATH PROGRAM ARGS...
  local label=$1 path=$2; shift 2
  echo "-- $label: $(basename "$1") ${*:2}"
  timeout 30 env LD_LIBRARY_PATH="$path" "$@" || fail "$label: $* exited with $?"
}

# run_examples LIBDIR WHAT: the examples in $work/cmake (linked to libquorbel) reach
# libquorbel-emu through the redirect folder LIBDIR/quorbel-emu, those in $work/pc (linked to
# libquorbel-emu) from LIBDIR itself; WHAT names the test in what they sign.
run_examples() {
  local libdir=$1 what=$2 dir path
  for dir in cmake pc; do
    if [[ $dir == cmake ]]; then path=$libdir/quorbel-emu; else path=$libdir; fi
    run "$dir" "$path" "$work/$dir/list_keys"
    run "$dir" "$path" "$work/$dir/memory_round_trip" 100
    run "$dir" "$path" "$work/$dir/sign_verify" --generate "signed in the $what test"
  done
}
