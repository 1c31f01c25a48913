#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds OpenSSL's libcrypto for the x86_64-w64-mingw32 target from Debian's own OpenSSL source
# package, into a cache directory that later builds reuse.
#
#   windows/build_openssl.sh CACHE_DIR   prints the installed prefix on its last line
#
# The source lines are made from the machine's own apt sources (their deb lines, as deb-src) in
# a temporary list with its own state directory, signatures checked against the machine's own
# keyrings; the machine's apt configuration is not touched. The newest source version the
# archive serves is taken (a fixed one would stop building once the archive drops it) and
# recorded in the prefix's VERSION.
set -euo pipefail
cache=${1:?usage: build_openssl.sh CACHE_DIR}
jobs=${JOBS:-$(nproc)}
# libcrypto reads no configuration and loads no module or engine: no configuration is loaded
# by default, and every directory it could look in names the NUL device, where nobody can put
# a file. Applications set their own environment, so OPENSSL_CONF, OPENSSL_MODULES and
# OPENSSL_ENGINES then lead nowhere either.
# Each function in a section of its own, so that the DLL's link can leave out what it never
# calls: libcrypto's fatal-error dialog and event-log report among them.
nowhere=//./NUL
options="mingw64 no-shared no-tests no-ssl no-engine no-module no-legacy no-autoload-config"
options+=" -static -ffunction-sections -fdata-sections --openssldir=$nowhere"
make_vars=("ENGINESDIR=$nowhere" "MODULESDIR=$nowhere")
# One prefix per set of options, so that builds with other options (other checkouts on the
# same machine) keep theirs.
key=$(printf '%s\n' "$options" "${make_vars[@]}" | sha256sum | cut -c1-12)
prefix=$cache/openssl-mingw64-$key
if [[ -f $prefix/lib/libcrypto.a && -f $prefix/VERSION ]]; then
  echo "libcrypto $(cat "$prefix/VERSION") for mingw64 already in $prefix"
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/openssl-src.XXXXXX")
trap 'rm -rf "$work"' EXIT

# deb-src lines from the machine's deb822 sources signed by Debian's own archive keyring (other
# repositories serve no OpenSSL source of Debian's) and from its one-line sources.
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk 'BEGIN{RS=""; FS="\n"} /Types:[^\n]*deb/ {
           uris=""; suites=""; comps=""; key="";
           for (i=1;i<=NF;i++) {
             if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); uris=$i }
             if ($i ~ /^Suites:/) { sub(/^Suites:[ \t]*/, "", $i); suites=$i }
             if ($i ~ /^Components:/) { sub(/^Components:[ \t]*/, "", $i); comps=$i }
             if ($i ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", $i); key=$i }
           }
           if (uris != "" && key ~ /\/debian-archive-keyring\.gpg$/) {
             n=split(suites, s, " ");
             for (j=1;j<=n;j++) print "deb-src " (key != "" ? "[signed-by=" key "] " : "") uris " " s[j] " " comps
           }
         }' "$f"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list
  fi
} > "$work/sources.list"
echo "== source lines:"; sed 's/^/   /' "$work/sources.list"

mkdir -p "$work/lists/partial" "$work/archives/partial"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
          -o "APT::Get::List-Cleanup=0")
apt-get "${apt_opts[@]}" update -qq

# The newest version first, then older ones, until one downloads.
mapfile -t versions < <(apt-cache "${apt_opts[@]}" showsrc openssl 2>/dev/null |
                        sed -n 's/^Version: //p' | sort -Vru)
src=""
for v in "${versions[@]}"; do
  echo "== trying openssl $v"
  if (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "openssl=$v" >/dev/null 2>&1); then
    src=$v; break
  fi
done
[[ -n $src ]] || { echo "no OpenSSL source package could be downloaded" >&2; exit 1; }
upstream=${src#*:}
upstream=${upstream%-*}
orig=""
for f in "$work"/openssl_"$upstream".orig.tar.*; do
  [[ $f == *.asc ]] || orig=$f
done
[[ -n $orig ]] || { echo "no upstream tarball of openssl $src" >&2; exit 1; }
mkdir -p "$work/src"
tar -xf "$orig" -C "$work/src" --strip-components=1

cd "$work/src"
# Installed beside the final prefix and moved there whole, so that a build running at the same
# time never sees half a prefix.
stage=$work/prefix
# shellcheck disable=SC2086 # the options are words
./Configure $options --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$stage" \
  --libdir=lib >/dev/null
make -j"$jobs" "${make_vars[@]}" build_libs >/dev/null
make "${make_vars[@]}" install_dev >/dev/null
echo "$src" > "$stage/VERSION"
printf '%s\n' "$options" "${make_vars[@]}" > "$stage/OPTIONS"
if ! mv -T "$stage" "$prefix" 2>/dev/null; then
  [[ -f $prefix/lib/libcrypto.a ]] || { echo "cannot install into $prefix" >&2; exit 1; }
fi
echo "== libcrypto $src for mingw64 in $prefix"
echo "$prefix"
