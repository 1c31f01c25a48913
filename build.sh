#!/usr/bin/env bash
# One entry point for building and checking Quorbel on Debian 12.
#   ./build.sh demo    install what is missing, build, run `quorbel demo`
#   ./build.sh test    install what is missing, build, run every suite (ends with ctest's summary)
#   ./build.sh build   install what is missing and build
#   ./build.sh bench   build and run the benchmarks, writing docs/performance.md
#   ./build.sh package build the Debian packages into build-package/packages, check them with lintian
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

# Debian packages the build and the suites need, by the command or file that shows they are there.
PACKAGES=(
  "cmake:cmake" "g++:g++" "clang++-14:clang-14" "pkg-config:pkg-config"
  "/usr/include/openssl/evp.h:libssl-dev"
  "/usr/include/gtest/gtest.h:libgtest-dev" "/usr/include/gmock/gmock.h:libgmock-dev"
  "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
  "/usr/include/CLI/CLI.hpp:libcli11-dev" "/usr/include/nlohmann/json.hpp:nlohmann-json3-dev"
  "mkfs.fat:dosfstools" "gnuplot:gnuplot-nox" "/usr/include/valgrind/memcheck.h:valgrind"
  # the Windows leg: mingw-w64, wine64, llvm-dlltool, OpenSSL's source package, GoogleTest's source
  "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix" "/usr/lib/wine/wine64:wine64" "wine:wine"
  "llvm-dlltool-14:llvm-14" "dpkg-source:dpkg-dev" "/usr/src/googletest/CMakeLists.txt:googletest"
  # the bindings' tests: Debian's pytest, and mono for the C# sample
  "/usr/lib/python3/dist-packages/pytest/__init__.py:python3-pytest"
  "mcs:mono-mcs" "mono:mono-runtime"
  # the man pages, made from the programs' --help; the packages and their check
  "help2man:help2man" "man:man-db" "lintian:lintian" "fakeroot:fakeroot"
  "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev"
)

install_missing() {
  local missing=() entry probe pkg
  for entry in "${PACKAGES[@]}" "$@"; do
    probe=${entry%%:*}; pkg=${entry#*:}
    if [[ $probe == /* ]]; then [[ -e $probe ]] && continue
    else command -v "$probe" >/dev/null 2>&1 && continue; fi
    missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  echo "== installing: ${missing[*]}"
  local sudo=""; [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORBEL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

cmd=${1:-test}
case $cmd in
  build)
    install_missing
    configure_and_build build
    ;;
  test)
    install_missing
    configure_and_build build
    status=0
    failed=()
    # The Windows leg: quorbel.dll cross-built, its suites under wine.
    windows/build.sh "$ROOT/build/windows" || { status=1; failed+=(windows); }
    # Every suite again under AddressSanitizer and UBSan, leaks included; any report fails.
    # (Preloading libquorbel-emu into an instrumented program puts it before the runtime.)
    configure_and_build build-asan -DQUORBEL_SANITIZE=ON
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j "$JOBS") ||
      { status=1; failed+=(sanitizers); }
    # Every fuzz target for a bounded time over its seed corpus.
    if [[ -x fuzz/run.sh ]]; then fuzz/run.sh || { status=1; failed+=(fuzzing); }; fi
    ((${#failed[@]})) && echo "== failed legs: ${failed[*]}"
    # The main suites last, so that the run ends with their summary.
    (cd build && ctest --output-on-failure -j "$JOBS") || status=1
    exit $status
    ;;
  demo)
    install_missing
    configure_and_build build
    exec build/quorbel demo
    ;;
  bench)
    install_missing
    configure_and_build build
    [[ -x bench/run.sh ]] && exec bench/run.sh build
    echo "no benchmarks yet" >&2; exit 1
    ;;
  package)
    install_missing
    # A build of its own for /usr (the multiarch library folder, plain pkg-config paths),
    # without the suites, so that nothing of the test build ends up in a package.
    configure_and_build build-package -DCMAKE_INSTALL_PREFIX=/usr -DQUORBEL_TESTS=OFF \
      -DCMAKE_INSTALL_DOCDIR=share/doc/libquorbel-dev
    rm -rf build-package/packages
    (cd build-package && cpack -G DEB -B "$ROOT/build-package/packages" >/dev/null)
    rm -rf build-package/packages/_CPack_Packages
    ls -1 build-package/packages
    echo "== lintian"
    lintian --fail-on error \
      build-package/packages/*.deb
    ;;
  *)
    echo "usage: $0 {test|demo|build|bench|package}" >&2; exit 2
    ;;
esac
