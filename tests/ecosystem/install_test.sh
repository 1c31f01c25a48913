#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a temporary prefix, builds the examples against the installed package
# with CMake and with pkg-config, and runs them against libquorbel-emu and an emulator daemon
# started from the prefix on a socket of its own.
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR   (LIBDIR relative to the prefix, e.g. lib)
set -euo pipefail
build=$1 source=$2 libdir=$3
# shellcheck source=tests/ecosystem/examples_against_daemon.sh
source "$(dirname "${BASH_SOURCE[0]}")/examples_against_daemon.sh"
begin_scratch install
prefix=$work/prefix

echo "== cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/quorbel.h "$libdir/libquorbel.so" include/quorbel_result_codes.h bin/quorbel bin/quorbel-emulator \
         "$libdir/libquorbel.so.6" "$libdir/libquorbel-emu.so.6" "$libdir/quorbel-emu/libquorbel.so.6" \
         "$libdir/cmake/Quorbel/QuorbelConfig.cmake" "$libdir/cmake/Quorbel/QuorbelConfigVersion.cmake" \
         "$libdir/pkgconfig/quorbel.pc" "$libdir/pkgconfig/quorbel-emu.pc" share/quorbel/70-quorbel.rules \
         share/quorbel/python/quorbel/__init__.py share/quorbel/dotnet/Quorbel.cs; do
  [[ -e $prefix/$f ]] || fail "$f is not installed"
done
# What only the packages hold (copyright files, udev's own folder) stays out of a prefix.
[[ ! -e $prefix/share/doc/libquorbel6 && ! -e $prefix/lib/udev ]] || fail "package-only files installed"
# The man pages and the completion, generated from the programs' own help.
for f in share/man/man1/quorbel.1.gz share/man/man1/quorbel-emulator.1.gz share/man/man3/libquorbel.3.gz \
         share/bash-completion/completions/quorbel share/zsh/vendor-completions/_quorbel; do
  [[ -e $prefix/$f ]] || fail "$f is not installed"
done
for page in quorbel quorbel-emulator libquorbel; do
  MANPATH=$prefix/share/man timeout 30 man -P cat "$page" 2>/dev/null | grep -q . || fail "man $page shows nothing"
done
MANPATH=$prefix/share/man timeout 30 man -P cat quorbel 2>/dev/null | grep -q "quorbel sm2 sign" ||
  fail "quorbel(1) lacks the subcommands' help"
completion=$(bash -c 'source "$1"; COMP_WORDS=(quorbel sm2 ""); COMP_CWORD=2; _quorbel; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/quorbel")
[[ " $completion " == *" sign "* && " $completion " == *" keygen "* ]] ||
  fail "the completion of 'quorbel sm2' offers '$completion'"
soname=$(objdump -p "$prefix/$libdir/libquorbel.so" | awk '/SONAME/ {print $2}')
[[ $soname == libquorbel.so.6 ]] || fail "libquorbel.so has soname '$soname'"

echo "== examples with CMake (find_package), against libquorbel.so"
cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
echo "== examples with pkg-config, against libquorbel-emu.so"
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig make -s -C "$source/examples" OUT="$work/pc" LIBRARY=quorbel-emu

echo "== emulator daemon"
start_daemon "$prefix/bin/quorbel-emulator"
run_examples "$prefix/$libdir" install
# The installed Python binding finds the library by its soname, here the emulated one.
echo "-- python: the installed binding"
PYTHONPATH=$prefix/share/quorbel/python LD_LIBRARY_PATH=$prefix/$libdir/quorbel-emu \
  timeout 30 /usr/bin/python3 -B -c 'import quorbel; assert quorbel.Key().id_words()[0] == 0x5152424C' ||
  fail "the installed Python binding"
echo "PASS"
