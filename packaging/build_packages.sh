#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Debian source package and its binary packages, as a Debian maintainer builds them: the
# source tree as the upstream tarball, packaging/debian as its debian/ folder, build
# dependencies checked by dpkg-checkbuilddeps, dpkg-buildpackage -us -uc, and lintian over
# the .changes (source, binaries and dbgsym), failing on any error or warning.
#   packaging/build_packages.sh OUT_DIR      (JOBS=n builds n at a time; LINTIAN=0 leaves it out)
# Everything is written inside OUT_DIR, which is emptied first. The tarball's times are the
# changelog's, so two builds of one tree give the same packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: build_packages.sh OUT_DIR}
jobs=${JOBS:-$(nproc)}

changelog=$root/packaging/debian/changelog
version=$(dpkg-parsechangelog -l "$changelog" -SVersion)
upstream=${version%-*}
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -STimestamp)
export SOURCE_DATE_EPOCH

# Emptied only when it is a folder of this script's own (or new).
if [[ -e $out && ! -e $out/.quorbel-packages ]] && [[ -n $(ls -A "$out") ]]; then
  echo "build_packages.sh: $out is not empty and not a folder of packages made here" >&2
  exit 2
fi
rm -rf "$out"
mkdir -p "$out"
touch "$out/.quorbel-packages"
out=$(cd "$out" && pwd)
tree=$out/quorbel-$upstream

# The tracked files (and new ones not ignored) of a git checkout; all but build folders else.
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    xargs -0 -r ls -d 2>/dev/null >"$out/files" || true
else
  find . -path './build*' -prune -o \( -type f -o -type l \) -print | sed 's|^\./||' >"$out/files"
fi
tar --create --file=- --files-from="$out/files" --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
  --clamp-mtime --owner=0 --group=0 --numeric-owner --mode='u+rw,go=rX' \
  --transform="s|^|quorbel-$upstream/|" | gzip -9n >"$out/quorbel_$upstream.orig.tar.gz"
rm "$out/files"

mkdir "$tree"
tar -xzf "$out/quorbel_$upstream.orig.tar.gz" -C "$out"
cp -a "$root/packaging/debian" "$tree/debian"

cd "$tree"
dpkg-checkbuilddeps
echo "== dpkg-buildpackage quorbel $version"
# The system's programs only (a Python of the user's own has none of Debian's modules).
PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg-buildpackage -us -uc -j"$jobs" >"$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log" >&2; echo "dpkg-buildpackage failed: $out/build.log" >&2; exit 1; }
cd "$out"
ls -1 ./*.deb ./*.dsc ./*.changes | sed 's|^\./|   |'

if [[ ${LINTIAN:-1} != 0 ]]; then
  echo "== lintian -EviIL +pedantic"
  # lintian leaves folders of its own in TMPDIR: keep them in ours.
  mkdir -p "$out/lintian-tmp"
  TMPDIR=$out/lintian-tmp lintian -EviIL +pedantic --fail-on error,warning \
    "quorbel_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes" | tee "$out/lintian.log"
  rm -rf "$out/lintian-tmp"
fi
