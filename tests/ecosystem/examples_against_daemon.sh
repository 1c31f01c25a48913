# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=bash disable=SC2034,SC2154  # $work and $daemon are the sourcing script's
# Sourced by install_test.sh and package_test.sh (which give $work, $daemon and fail()): the
# emulator daemon of an installed tree, on a socket of the test's own, and the examples built
# against that tree, run against it.

# start_daemon EMULATOR: starts it on $work/sock, its pid in $daemon for the caller's cleanup,
# and points the programs run after it at it.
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
