#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks built ELF files for the hardening every build gives them: bound at load (BIND_NOW),
# a read-only GOT (GNU_RELRO), the stack protector (__stack_chk_fail imported), FORTIFY's
# checked calls (some __*_chk imported) when FORTIFY is 1, and PIE for programs (those with an
# interpreter). Every fault found is reported; any fails the check.
#   elf_hardening_check.sh FORTIFY FILE...
#   elf_hardening_check.sh --self-test    builds a program without any of it and expects every
#                                         fault to be reported
set -euo pipefail

check() {
  local fortify=$1 file status=0; shift
  for file in "$@"; do
    local dynamic headers symbols
    dynamic=$(readelf -dW "$file") headers=$(readelf -hlW "$file") symbols=$(nm -D "$file")
    bad() { echo "$file: $*"; status=1; }
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || bad "not BIND_NOW (-z now)"
    grep -q GNU_RELRO <<<"$headers" || bad "no GNU_RELRO (-z relro)"
    grep -Eq ' U __stack_chk_fail(@|$)' <<<"$symbols" || bad "no stack protector"
    if ((fortify)); then
      grep -Eq ' U __[a-z_]+_chk(@|$)' <<<"$symbols" || bad "no FORTIFY checked calls"
    fi
    if grep -q 'Requesting program interpreter' <<<"$headers"; then
      grep -Eq 'Type: +DYN' <<<"$headers" || bad "a program that is not PIE"
    fi
  done
  return $status
}

if [[ ${1:-} == --self-test ]]; then
  work=$(mktemp -d /tmp/quorbel-elf-check.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  # A stack buffer and a copy into it of unknown length: what the protector and FORTIFY guard.
  cat >"$work/bare.c" <<'EOF'
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
  char buffer[64];
  strcpy(buffer, argc > 1 ? argv[1] : "");
  puts(buffer);
  return 0;
}
EOF
  cc -O2 -U_FORTIFY_SOURCE -fno-stack-protector -fno-pie -no-pie -Wl,-z,norelro -Wl,-z,lazy \
    -o "$work/bare" "$work/bare.c"
  report=$(check 1 "$work/bare") && { echo "FAIL: the unhardened program passed"; exit 1; }
  echo "$report"
  for fault in "not BIND_NOW" "no GNU_RELRO" "no stack protector" "no FORTIFY" "not PIE"; do
    grep -q "$fault" <<<"$report" || { echo "FAIL: '$fault' not reported"; exit 1; }
  done
  echo "PASS: every fault reported"
  exit 0
fi

fortify=${1:?usage: elf_hardening_check.sh FORTIFY FILE...}
shift
check "$fortify" "$@"
echo "PASS: $# files"
