#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes the Debian packages from a build (cpack, as ./build.sh package does), checks them with
# lintian and by their contents, unpacks them into a scratch root (nothing is installed on the
# machine), runs the packaged `quorbel demo`, and builds and runs the examples against the
# packaged development files, with pkg-config and with CMake.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
# shellcheck source=tests/ecosystem/examples_against_daemon.sh
source "$(dirname "${BASH_SOURCE[0]}")/examples_against_daemon.sh"
begin_scratch package
root=$work/root

echo "== cpack"
timeout 200 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
cd "$work/packages"
for p in libquorbel6 libquorbel-dev quorbel-tools quorbel-emulator; do
  deb=$(ls "$p"_*.deb 2>/dev/null) || fail "no $p package"
  dpkg-deb -x "$deb" "$root"
done
for p in libquorbel6 quorbel-tools quorbel-emulator; do  # those with programs or libraries
  ls "$p"-dbgsym_*.ddeb >/dev/null 2>&1 || fail "no debug symbols package for $p"
done

echo "== lintian"
if command -v lintian >/dev/null; then
  # lintian leaves folders of its own in TMPDIR: keep them in ours.
  mkdir "$work/lintian-tmp"
  TMPDIR=$work/lintian-tmp timeout 120 lintian --fail-on error ./*.deb || fail "lintian reports errors"
else
  echo "lintian is not installed: skipped"
fi

echo "== dependencies"
depends() { dpkg-deb -f "$(ls "$1"_*.deb)" Depends; }
[[ $(depends libquorbel6) == *libssl3* ]] || fail "libquorbel6 does not depend on libssl3"
# The tool loads libquorbel.so.6 at run time, where dpkg-shlibdeps cannot see it.
[[ $(depends quorbel-tools) == *"libquorbel6 (= "* ]] || fail "quorbel-tools: $(depends quorbel-tools)"
[[ $(depends quorbel-emulator) == *libssl3* ]] || fail "quorbel-emulator does not depend on libssl3"
[[ $(depends libquorbel-dev) == *"libquorbel6 (= "* ]] || fail "libquorbel-dev: $(depends libquorbel-dev)"
[[ $(dpkg-deb -f quorbel-tools_*.deb Recommends Depends) == *quorbel-emulator* ]] ||
  fail "quorbel-tools neither depends on nor recommends quorbel-emulator"

echo "== contents"
libdir=$(cd "$root/usr" && dirname "$(find lib -name 'libquorbel.so.6' -not -path '*/quorbel-emu/*' -print -quit)")
[[ $libdir == lib* ]] || fail "libquorbel.so.6 is not packaged"
for f in usr/bin/quorbel usr/bin/quorbel-emulator "usr/$libdir/libquorbel-emu.so.6" \
         "usr/$libdir/quorbel-emu/libquorbel.so.6" "usr/$libdir/libquorbel.so" usr/include/quorbel.h \
         "usr/$libdir/pkgconfig/quorbel.pc" "usr/$libdir/cmake/Quorbel/QuorbelConfig.cmake" \
         lib/udev/rules.d/70-quorbel.rules usr/share/man/man1/quorbel.1.gz \
         usr/share/man/man1/quorbel-emulator.1.gz usr/share/man/man3/libquorbel.3.gz \
         usr/share/bash-completion/completions/quorbel usr/share/zsh/vendor-completions/_quorbel \
         usr/share/doc/libquorbel6/copyright; do
  [[ -e $root/$f ]] || fail "$f is not in the packages"
done
# Stripped, with the debug information in the dbgsym package under the same build ID.
for f in usr/bin/quorbel usr/bin/quorbel-emulator "usr/$libdir/libquorbel.so.6"; do
  readelf -S "$root/$f" | grep -q '\.debug_info' && fail "$f is not stripped"
done
size=$(stat -c %s "$root/usr/bin/quorbel")
((size < 2000000)) || fail "the packaged quorbel is $size bytes"
id=$(readelf -n "$root/usr/bin/quorbel" | awk '/Build ID/ {print $3}')
dpkg-deb -c quorbel-tools-dbgsym_*.ddeb | grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ||
  fail "quorbel's debug information is not in quorbel-tools-dbgsym"
grep -qx 'prefix=/usr' "$root/usr/$libdir/pkgconfig/quorbel.pc" ||
  fail "quorbel.pc does not name /usr: $(head -3 "$root/usr/$libdir/pkgconfig/quorbel.pc")"
# The completion of the packaged tool knows its commands.
completion=$(bash -c 'source "$1"; COMP_WORDS=(quorbel ""); COMP_CWORD=1; _quorbel; echo "${COMPREPLY[*]}"' \
  _ "$root/usr/share/bash-completion/completions/quorbel")
[[ " $completion " == *" demo "* ]] || fail "the completion offers '$completion'"

# The programs' private files (sockets, state) go here, not to the machine's shared folders.
mkdir -m 700 "$work/run" "$work/home" "$work/tmp"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home TMPDIR=$work/tmp
unset QUORBEL_EMULATOR

echo "== the packaged quorbel demo"
timeout 120 "$root/usr/bin/quorbel" demo >"$work/demo.log" 2>&1 ||
  { tail -20 "$work/demo.log" >&2; fail "quorbel demo exited with $?"; }
tail -3 "$work/demo.log"
# It ran its own daemon in a folder of its own and took both away.
[[ -z $(ls -A "$work/tmp") ]] || fail "quorbel demo left $(ls -A "$work/tmp") behind"

echo "== examples with pkg-config, against the packaged libquorbel-emu"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/$libdir/pkgconfig
make -s -C "$source/examples" OUT="$work/pc" LIBRARY=quorbel-emu
echo "== examples with CMake (find_package), against the packaged libquorbel"
(unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
 cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null &&
   cmake --build "$work/cmake" >/dev/null) || fail "the examples do not build with CMake"

echo "== the packaged emulator daemon"
start_daemon "$root/usr/bin/quorbel-emulator"
run_examples "$root/usr/$libdir" package
echo "PASS"
