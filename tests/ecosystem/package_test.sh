#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Debian packages as a user gets them: built from the tree twice (packaging/
# build_packages.sh, lintian included), the two builds' .debs compared byte for byte, their
# fields and contents checked, then installed with apt-get in a fresh debootstrap'ed bookworm
# minbase chroot, where a user who is not root runs `quorbel demo`, builds the examples against
# libquorbel-dev with pkg-config and CMake and runs them and the Python binding against the
# packaged emulator, and reads `man 3 SM2Sign`; dpkg --verify must be clean and apt-get purge
# must leave nothing of the packages behind.
#   package_test.sh SOURCE_DIR
# Exits 77 (skipped), saying why, where the machine cannot: not root, no debootstrap or
# build dependencies, no Debian mirror in the apt sources.
set -euo pipefail
source=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/ecosystem/examples_against_daemon.sh
source "$here/examples_against_daemon.sh"
skip() { echo "SKIPPED: $*"; exit 77; }
jobs=${QUORBEL_PACKAGE_JOBS:-4}

[[ $(id -u) -eq 0 ]] || skip "debootstrap and chroot need root"
command -v debootstrap >/dev/null ||
  skip "debootstrap is not installed (./build.sh packages package lists what is needed)"
command -v unshare >/dev/null || skip "unshare is not installed"
missing=$(cd "$source/packaging" && dpkg-checkbuilddeps debian/control 2>&1) ||
  skip "build dependencies missing: $missing"

# The first Debian bookworm mirror of this machine's apt sources (one-line or deb822 form).
shopt -s nullglob
sources=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
shopt -u nullglob
mirror=
for f in "${sources[@]}"; do
  [[ -f $f ]] || continue
  mirror=$(awk '
    function found() {
      if (!said && uris != "" && suites ~ /[: ]bookworm( |$)/) { print uris; said = 1; exit }
    }
    $1 == "deb" { for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) {
                    if ($(i + 1) == "bookworm") { print $i; exit } else break } }
    /^URIs:/ { uris = $2 } /^Suites:/ { suites = $0 }
    /^[ \t]*$/ { found(); uris = ""; suites = "" }
    END { found() }' "$f")
  [[ -n $mirror ]] && break
done
[[ -n $mirror ]] || skip "no Debian bookworm mirror in /etc/apt/sources.list*"

begin_scratch package
root=$work/chroot

echo "== debootstrap --variant=minbase bookworm (beside the first build)"
(rc=0
 timeout 900 debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
   rc=$?
 echo $rc >"$work/debootstrap.rc") &
chroot_maker=$!

echo "== the packages, twice, from two folders"
JOBS=$jobs timeout 1200 "$source/packaging/build_packages.sh" "$work/one" ||
  fail "the first build (lintian included)"
JOBS=$jobs LINTIAN=0 timeout 1200 "$source/packaging/build_packages.sh" "$work/two" >/dev/null ||
  fail "the second build"
for deb in "$work"/one/*.deb; do
  cmp -s "$deb" "$work/two/${deb##*/}" || fail "${deb##*/} differs between two builds"
done
echo "   the same $(ls "$work"/one/*.deb | wc -l) .debs"

cd "$work/one"
field() { dpkg-deb -f "$(ls "$1"_*.deb)" "$2"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
echo "== fields"
# The -dev package needs both libraries and not the daemon; the tool loads libquorbel.so.6 at
# run time, which dpkg-shlibdeps cannot see.
[[ $(field libquorbel-dev Depends) == *"libquorbel6 (= "*"libquorbel-emu6 (= "* ||
   $(field libquorbel-dev Depends) == *"libquorbel-emu6 (= "*"libquorbel6 (= "* ]] ||
  fail "libquorbel-dev: $(field libquorbel-dev Depends)"
[[ $(field libquorbel-dev Depends) != *quorbel-emulator* ]] ||
  fail "libquorbel-dev needs the daemon"
[[ $(field quorbel-tools Depends) == *"libquorbel6 (= "* ]] ||
  fail "quorbel-tools: $(field quorbel-tools Depends)"
for p in libquorbel6 libquorbel-emu6 quorbel-emulator; do
  [[ $(field $p Depends) == *libssl3* ]] || fail "$p does not depend on libssl3"
done
for p in libquorbel6 libquorbel-emu6 libquorbel-license1 libquorbel-dev; do
  [[ $(field $p Multi-Arch) == same ]] || fail "$p is not Multi-Arch: same"
done
[[ $(field python3-quorbel Architecture) == all ]] || fail "python3-quorbel is not arch all"
echo "== contents"
# The libraries' packages hold nothing but the libraries (and their documents).
for p in libquorbel6 libquorbel-emu6 libquorbel-license1; do
  others=$(dpkg-deb -c ${p}_*.deb | awk '{print $6}' | grep -v '/$' |
    grep -Ev "^\./usr/lib/$multiarch/(quorbel-emu/)?lib[a-z-]+\.so\.[0-9]|^\./usr/share/(doc|lintian)/" ||
    true)
  [[ -z $others ]] || fail "$p holds $others"
done
for f in lib/udev/rules.d/70-quorbel.rules usr/lib/tmpfiles.d/quorbel.conf; do
  dpkg-deb -c libquorbel-udev_*.deb | grep -q "\./$f\$" || fail "$f is not in libquorbel-udev"
done
for deb in ./*.deb; do
  dpkg-deb -x "$deb" "$work/unpacked"
done
"$source/tests/elf_hardening_check.sh" 1 "$work/unpacked/usr/lib/$multiarch/libquorbel.so.6" \
  "$work/unpacked/usr/lib/$multiarch/libquorbel-emu.so.6" "$work/unpacked/usr/bin/quorbel" \
  "$work/unpacked/usr/bin/quorbel-emulator" "$work/unpacked/usr/lib/$multiarch/libquorbel-license.so.1" ||
  fail "the packaged files lack hardening"
id=$(readelf -n "$work/unpacked/usr/bin/quorbel" | awk '/Build ID/ {print $3}')
[[ -f $work/unpacked/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug ]] ||
  fail "quorbel's debug information is not in quorbel-tools-dbgsym"

wait "$chroot_maker"
[[ $(cat "$work/debootstrap.rc") == 0 ]] ||
  { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap"; }

# Every command in the chroot runs in mount and PID namespaces of its own, so that its /proc,
# its /dev/shm (where the key locks live) and any process left over go when it ends.
in_root() {
  timeout 600 unshare --mount --pid --fork --mount-proc="$root/proc" \
    sh -c 'mount -t tmpfs -o mode=1777 shm "$0/dev/shm" && exec chroot "$0" "$@"' "$root" "$@"
}
as_user() {
  in_root runuser -u tester -- env -i HOME=/home/tester PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}

echo "== apt-get install ./*.deb (and the examples' compilers, man)"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/debs"
cp ./*.deb "$root/debs/"
in_root apt-get update -qq >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get update"; }
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  gcc libc6-dev make pkg-config cmake man-db dpkg-dev /debs/*.deb' >>"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; fail "apt-get install"; }
mapfile -t ours < <(for deb in ./*.deb; do dpkg-deb -f "$deb" Package; done)
in_root dpkg --verify "${ours[@]}" >"$work/verify" 2>&1 || true
[[ ! -s $work/verify ]] || { cat "$work/verify" >&2; fail "dpkg --verify"; }

echo "== as a user: the demo, the examples, Python, man 3"
in_root useradd --create-home tester
mkdir "$root/home/tester/src"
cp -r "$source/examples" "$here/examples_against_daemon.sh" "$root/home/tester/src/"
in_root chown -R tester: /home/tester/src
cat >"$root/home/tester/src/run.sh" <<EOF
#!/bin/bash
set -euo pipefail
source ~/src/examples_against_daemon.sh
begin_scratch user
timeout 120 quorbel demo >"\$work/demo.log" 2>&1 ||
  { tail -20 "\$work/demo.log" >&2; fail "quorbel demo"; }
tail -2 "\$work/demo.log"
make -s -C ~/src/examples OUT="\$work/pc" LIBRARY=quorbel-emu
cmake -S ~/src/examples -B "\$work/cmake" >/dev/null && cmake --build "\$work/cmake" >/dev/null ||
  fail "the examples do not build with CMake"
# A program linked against the packaged library gets its package from the symbols file.
mkdir "\$work/debian"
printf 'Source: x\n\nPackage: x\nArchitecture: any\n' >"\$work/debian/control"
# (The licensing kit's example, built against its packaged header and link library.)
cc -std=c11 -Wall -Werror -o "\$work/licensed_app" ~/src/examples/licensed_app.c -lquorbel-license
deps=\$(cd "\$work" && dpkg-shlibdeps -O "\$work/pc/sign_verify" "\$work/cmake/sign_verify" \
  "\$work/licensed_app" 2>&1)
for dep in libquorbel6 libquorbel-emu6 libquorbel-license1; do
  [[ \$deps == *"\$dep (>= 6.0.0.1)"* ]] || fail "dpkg-shlibdeps: \$deps"
done
start_daemon /usr/bin/quorbel-emulator
run_examples /usr/lib/$multiarch package
QUORBEL_LIBRARY=/usr/lib/$multiarch/libquorbel-emu.so.6 timeout 30 python3 -c '
import quorbel
keys = quorbel.hid_keys()
assert keys, "no key"
print("-- python:", quorbel.__version__, "key", quorbel.Key(keys[0]).chip_id())'
MANPAGER=cat MANWIDTH=80 man 3 SM2Sign | grep -q "int SM2Sign(" || fail "man 3 SM2Sign"
echo "-- man 3 SM2Sign: \$(MANPAGER=cat man -w 3 SM2Sign)"
EOF
chmod +x "$root/home/tester/src/run.sh"
as_user /home/tester/src/run.sh || fail "the user's checks"

echo "== apt-get purge"
in_root sh -c 'for p in "$@"; do dpkg -L "$p"; done' _ "${ours[@]}" | sort -u >"$work/files"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${ours[@]}" \
  >>"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; fail "apt-get purge"; }
left=$(in_root dpkg -l | awk '$2 ~ /quorbel/ {print $1, $2}')
[[ -z $left ]] || fail "still known to dpkg: $left"
while read -r f; do
  [[ -e $root$f && ! -d $root$f ]] && fail "$f is left after purge"
done <"$work/files"
left=$(in_root sh -c 'find / -xdev -iname "*quorbel*" -not -path "/debs/*" -not -path "/home/*" \
  -not -path "/var/cache/*" -not -path "/tmp/*"')
[[ -z $left ]] || fail "left after purge: $left"
in_root ldconfig -p | grep -q quorbel && fail "ld.so's cache still names the libraries"
echo "PASS"
