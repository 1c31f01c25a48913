#!/usr/bin/env bash
# Builds OpenSSL's libcrypto for the x86_64-w64-mingw32 target from Debian's own OpenSSL source
# package, into a cache directory that later builds reuse.
#
#   windows/build_openssl.sh CACHE_DIR
#
# The source lines are made from the machine's own apt sources (their deb lines, as deb-src) in
# a temporary list with its own state directory, signatures checked against the machine's own
# keyrings; the machine's apt configuration is not touched.
set -euo pipefail
cache=${1:?usage: build_openssl.sh CACHE_DIR}
prefix=$cache/openssl-mingw64
# The build's options; a cached copy built with others is built again.
# The DSO layer stays in (with nothing to load: no engines, no modules) because it is what makes
# libcrypto pin the DLL it is linked into on first use: its exit-time cleanup then still has its
# code when an application has unloaded the DLL before it exits.
options="mingw64 no-shared no-tests no-ssl no-engine no-module no-legacy -static"
if [[ -f $prefix/lib/libcrypto.a && "$(cat "$prefix/OPTIONS" 2>/dev/null)" == "$options" ]]; then
  echo "libcrypto for mingw64 already in $prefix"
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$cache"
work=$(mktemp -d "$cache/openssl-src.XXXXXX")
trap 'rm -rf "$work"' EXIT

# deb-src lines from the machine's deb822 and one-line sources.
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
           if (uris != "" && uris !~ /^https?:\/\/[^ ]*(nodesource|google)/) {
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
orig=$(ls "$work"/openssl_*.orig.tar.* | head -n1)
mkdir -p "$work/src"
tar -xf "$orig" -C "$work/src" --strip-components=1

cd "$work/src"
# shellcheck disable=SC2086 # the options are words
./Configure $options --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
  --libdir=lib >/dev/null
make -j"$(nproc)" build_libs >/dev/null
make install_dev >/dev/null
echo "$src" > "$prefix/VERSION"
echo "$options" > "$prefix/OPTIONS"
echo "== libcrypto $src for mingw64 in $prefix"
