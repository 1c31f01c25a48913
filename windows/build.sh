#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Windows leg: quorbel.dll, its .def and import libraries, and the Windows suites, built
# with mingw-w64 against a libcrypto built for mingw64 (kept in a cache directory that later
# builds reuse), then the suites run under wine64, headless, in a prefix of the build directory.
#
#   windows/build.sh [BUILD_DIR]          build and run the suites (BUILD_DIR: build/windows)
#   windows/build.sh --build [BUILD_DIR]  build only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run_tests=1
if [[ ${1:-} == --build ]]; then
  run_tests=0
  shift
fi
build=${1:-$root/build/windows}
cache=${QUORBEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorbel}
jobs=${JOBS:-$(nproc)}

start=$SECONDS
openssl_log=$("$root/windows/build_openssl.sh" "$cache")
openssl=${openssl_log##*$'\n'}
[[ -f $openssl/lib/libcrypto.a ]] || { echo "$openssl_log" >&2; exit 1; }
echo "${openssl_log%$'\n'*}"
echo "== libcrypto for quorbel.dll: OpenSSL $(cat "$openssl/VERSION") from Debian's source package" \
     "($((SECONDS - start)) s)"

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORBEL_WERROR=ON -DOPENSSL_USE_STATIC_LIBS=ON \
  -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_INCLUDE_DIR="$openssl/include" \
  -DLIB_EAY="$openssl/lib/libcrypto.a" -DSSL_EAY="$openssl/lib/libssl.a" >/dev/null
cmake --build "$build" -j "$jobs"
((run_tests)) || exit 0

# Whatever happens to the suites, no wine process of the prefix outlives the leg.
trap '"$root/windows/wine_prefix.sh" stop "$build/wineprefix"' EXIT
cd "$build"
ctest --output-on-failure -j "$jobs"
