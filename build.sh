#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# One entry point for building and checking Quorbel on Debian 12.
#   ./build.sh demo    install what the library and the tool need, build them, run `quorbel demo`
#   ./build.sh test    install what is missing, build, run every suite (ends with ctest's summary)
#   ./build.sh build   install what is missing and build
#   ./build.sh bench   build and run the benchmarks, writing docs/performance.md
#   ./build.sh package build the Debian source and binary packages into build-package/ (from the
#                      tree and packaging/debian, by dpkg-buildpackage), check them with lintian
# JOBS=n builds and tests n at a time (default: every core). QUORBEL_CHECK_FORMAT=0 leaves the
# test leg's check of the C/C++ files against .clang-format out.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
CHECK_FORMAT=${QUORBEL_CHECK_FORMAT:-1}

# Debian packages, each as the command or file that shows it is there and the package.
# The library, the daemon and the tool: what `demo` installs.
PACKAGES_LIBRARY=(
  "cmake:cmake" "make:make" "g++:g++"
  "/usr/include/openssl/evp.h:libssl-dev"
  "/usr/include/CLI/CLI.hpp:libcli11-dev" "/usr/include/nlohmann/json.hpp:nlohmann-json3-dev"
)
# The suites, the benchmarks (built with them, so they keep compiling) and the checks.
PACKAGES_TEST=(
  "clang++-14:clang-14" "pkg-config:pkg-config"
  "/usr/include/gtest/gtest.h:libgtest-dev" "/usr/include/gmock/gmock.h:libgmock-dev"
  "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
  # the checks list the tracked files with git
  "git:git" "mkfs.fat:dosfstools" "shellcheck:shellcheck" "clang-tidy-14:clang-tidy-14" "zsh:zsh"
  "/usr/include/valgrind/memcheck.h:valgrind"
  # the tool's file digests are checked against openssl dgst -sm3
  "openssl:openssl"
  # the Windows leg: mingw-w64, wine64, llvm-dlltool, OpenSSL's source package, GoogleTest's source
  "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix" "/usr/lib/wine/wine64:wine64" "wine:wine"
  "llvm-dlltool-14:llvm-14" "dpkg-source:dpkg-dev" "/usr/src/googletest/CMakeLists.txt:googletest"
  # the bindings' tests: Debian's pytest and venv, and mono for the C# sample
  "/usr/lib/python3/dist-packages/pytest/__init__.py:python3-pytest"
  # venv's pip (Debian splits ensurepip out of python3), for the binding's install test
  "/usr/lib/python3.11/ensurepip/__init__.py:python3-venv"
  "mcs:mono-mcs" "mono:mono-runtime"
  # the Node.js binding (koffi comes from the npm registry at test time) and the Java one
  "node:nodejs" "npm:npm" "javac:default-jdk-headless" "/usr/share/java/jna.jar:libjna-java"
  "/usr/share/java/junit-platform-console-standalone.jar:junit5"
  # the man pages, made from the programs' --help; the packages and their check
  "help2man:help2man" "man:man-db" "lintian:lintian" "fakeroot:fakeroot"
  # the fuzz targets
  "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev"
)
# The Debian source package's build dependencies and its check (packaging/debian/control),
# and the chroot of the packages' test.
PACKAGES_PACKAGE=(
  "dh:debhelper" "pybuild:dh-python" "dpkg-buildpackage:dpkg-dev" "fakeroot:fakeroot"
  "/usr/share/dh-python/dhpython/build/plugin_pyproject.py:pybuild-plugin-pyproject"
  "/usr/share/doc/python3-all/copyright:python3-all" "help2man:help2man" "lintian:lintian"
  "debootstrap:debootstrap"
)
PACKAGES_FORMAT=("clang-format-14:clang-format-14")
PACKAGES_BENCH=("/usr/include/benchmark/benchmark.h:libbenchmark-dev" "gnuplot:gnuplot-nox")

# missing_packages ENTRY...: the packages of those entries that are not there, one a line.
missing_packages() {
  local entry probe pkg
  for entry in "$@"; do
    probe=${entry%%:*}; pkg=${entry#*:}
    if [[ $probe == /* ]]; then [[ -e $probe ]] && continue
    else command -v "$probe" >/dev/null 2>&1 && continue; fi
    echo "$pkg"
  done
}

# install_missing ENTRY...
install_missing() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]})) || return 0
  echo "== installing: ${missing[*]}"
  local sudo=""; [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure DIR CMAKE_OPTION...: every option that a leg depends on is given each time, so that
# a folder configured by one command builds as the next command needs.
configure() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORBEL_WERROR=ON "$@" >/dev/null
}

configure_and_build() {
  local dir=$1; shift
  configure "$dir" -DQUORBEL_TESTS=ON -DQUORBEL_BENCH=ON -DQUORBEL_EXAMPLES=ON "$@"
  cmake --build "$dir" -j "$JOBS"
}

# run_suites DIR CTEST_OPTION...: a test without a timeout of its own gets two minutes.
run_suites() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 120 "$@")
}

cmd=${1:-test}
case $cmd in
  build)
    install_missing "${PACKAGES_LIBRARY[@]}" "${PACKAGES_TEST[@]}"
    configure_and_build build
    ;;
  test)
    packages=("${PACKAGES_LIBRARY[@]}" "${PACKAGES_TEST[@]}" "${PACKAGES_PACKAGE[@]}")
    ((CHECK_FORMAT)) && packages+=("${PACKAGES_FORMAT[@]}")
    install_missing "${packages[@]}"
    status=0
    failed=()
    # The scripts, the licence line of every source file, and the C/C++ files' layout.
    tools/dev/check-shell.sh || { status=1; failed+=(shellcheck); }
    tools/dev/check-spdx.sh || { status=1; failed+=(spdx); }
    if ((CHECK_FORMAT)); then tools/dev/check-format.sh || { status=1; failed+=(format); }; fi
    configure_and_build build
    # clang-tidy over the files the build compiles.
    tools/dev/check-tidy.sh build || { status=1; failed+=(clang-tidy); }
    # The Windows leg: quorbel.dll cross-built, its suites under wine.
    windows/build.sh "$ROOT/build/windows" || { status=1; failed+=(windows); }
    # The other compiler, as a packager builds: clang in Release, the suites but the stress runs.
    CC=clang-14 CXX=clang++-14 configure_and_build build-clang -DCMAKE_BUILD_TYPE=Release
    run_suites build-clang -LE '^slow$' || { status=1; failed+=(clang); }
    # Every suite again under AddressSanitizer and UBSan, leaks included; any report fails.
    # (Preloading libquorbel-emu into an instrumented program puts it before the runtime.)
    configure_and_build build-asan -DQUORBEL_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_suites build-asan ||
      { status=1; failed+=(sanitizers); }
    # Every fuzz target for a bounded time over its seed corpus.
    if [[ -x fuzz/run.sh ]]; then
      FUZZ_JOBS=${FUZZ_JOBS:-$JOBS} fuzz/run.sh || { status=1; failed+=(fuzzing); }
    fi
    ((${#failed[@]})) && echo "== failed legs: ${failed[*]}"
    # The main suites last, so that the run ends with their summary.
    run_suites build || status=1
    exit $status
    ;;
  demo)
    install_missing "${PACKAGES_LIBRARY[@]}"
    # Only what the demo runs: the tool, the daemon it starts, and the two libraries.
    configure build -DQUORBEL_TESTS=OFF -DQUORBEL_BENCH=OFF -DQUORBEL_EXAMPLES=OFF
    cmake --build build -j "$JOBS" --target quorbel_tool quorbel-emulator quorbel quorbel-emu
    status=0
    build/quorbel demo || status=$?
    cat <<EOF
== built:
   the tool                  $ROOT/build/quorbel
   the emulator daemon       $ROOT/build/quorbel-emulator
   the library               $ROOT/build/libquorbel.so
   the library on emulators  $ROOT/build/libquorbel-emu.so
   (LD_LIBRARY_PATH=$ROOT/build/emu runs an application built against libquorbel.so on the daemon)
EOF
    exit $status
    ;;
  packages)
    # The packages `./build.sh demo`, `test` or `package` needs, and those of them missing here.
    case ${2:-test} in
      demo) entries=("${PACKAGES_LIBRARY[@]}") ;;
      test) entries=("${PACKAGES_LIBRARY[@]}" "${PACKAGES_TEST[@]}" "${PACKAGES_PACKAGE[@]}") ;;
      package) entries=("${PACKAGES_LIBRARY[@]}" "${PACKAGES_PACKAGE[@]}") ;;
      *) echo "usage: $0 packages {demo|test|package}" >&2; exit 2 ;;
    esac
    echo "needs:   $(for e in "${entries[@]}"; do printf '%s ' "${e#*:}"; done)"
    echo "missing: $(missing_packages "${entries[@]}" | tr '\n' ' ')"
    ;;
  bench)
    install_missing "${PACKAGES_LIBRARY[@]}" "${PACKAGES_TEST[@]}" "${PACKAGES_BENCH[@]}"
    configure_and_build build
    [[ -x bench/run.sh ]] && exec bench/run.sh build
    echo "no benchmarks yet" >&2; exit 1
    ;;
  package)
    install_missing "${PACKAGES_LIBRARY[@]}" "${PACKAGES_PACKAGE[@]}"
    JOBS=$JOBS packaging/build_packages.sh build-package
    ;;
  *)
    echo "usage: $0 {test|demo|build|bench|package|packages demo|packages test|packages package}" >&2
    exit 2
    ;;
esac
