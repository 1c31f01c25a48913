#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the Java binding with the JDK's own tools and Debian's JNA, no Maven, offline:
#   build.sh OUT_DIR    OUT_DIR/quorbel.jar, OUT_DIR/javadoc/, OUT_DIR/test-classes/,
#                       OUT_DIR/sample/ (the tests' classes need Debian's junit5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
jna=${QUORBEL_JNA_JAR:-/usr/share/java/jna.jar}
junit=${QUORBEL_JUNIT_JAR:-/usr/share/java/junit-platform-console-standalone.jar}
version=$(sed -n 's/^project(quorbel VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")

rm -rf "$out/classes" "$out/test-classes" "$out/sample" "$out/javadoc"
mkdir -p "$out/classes" "$out/test-classes" "$out/sample"
javac --release 17 -Xlint:all -Werror -encoding UTF-8 -d "$out/classes" -cp "$jna" \
  "$here"/src/quorbel/*.java
# Debian's way: the manifest names the JNA jar it was built against.
cat >"$out/MANIFEST.MF" <<MANIFEST
Implementation-Title: quorbel
Implementation-Version: $version
Class-Path: $jna
MANIFEST
jar --create --file "$out/quorbel.jar" --manifest "$out/MANIFEST.MF" -C "$out/classes" .
javadoc -quiet -Xdoclint:all,-missing -Werror -encoding UTF-8 -d "$out/javadoc" -cp "$jna" \
  "$here"/src/quorbel/*.java >/dev/null
javac --release 17 -Xlint:all -encoding UTF-8 -d "$out/sample" -cp "$out/quorbel.jar" \
  "$here"/sample/Sample.java
if [[ -f $junit ]]; then
  javac --release 17 -encoding UTF-8 -d "$out/test-classes" -cp "$out/quorbel.jar:$jna:$junit" \
    "$here"/test/quorbel/*.java
fi
