#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Compiles the declarations, the sample and the buffer-size check with mcs and runs them under
# mono against libquorbel-emu and an emulator daemon on a socket of its own:
#   run_sample.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$source/bindings/dotnet
work=$(mktemp -d /tmp/quorbel-dotnet.XXXXXX)
daemon=
cleanup() {
  [[ -n $daemon ]] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mcs -nologo -warnaserror -target:library -out:"$work/Quorbel.dll" "$here/Quorbel.cs" "$here/ResultCodes.cs" \
  "$here/Key.cs"
cp "$here/Quorbel.dll.config" "$work/"
mcs -nologo -warnaserror -out:"$work/Sample.exe" -r:"$work/Quorbel.dll" "$here/Sample.cs"
mcs -nologo -warnaserror -out:"$work/BufferSizes.exe" -r:"$work/Quorbel.dll" "$here/tests/BufferSizes.cs"

mkfifo "$work/out"
"$build/quorbel-emulator" --socket "$work/sock" >"$work/out" &
daemon=$!
read -r -t 10 _ <"$work/out" || { echo "the emulator did not start" >&2; exit 1; }

# As README.md gives it: on the emulator the sample needs no passwords or PIN.
(cd "$work" && QUORBEL_EMULATOR=$work/sock LD_LIBRARY_PATH=$build/emu timeout 60 mono Sample.exe --generate)
# And with them given, as for a real key.
export QUORBEL_EMULATOR=$work/sock LD_LIBRARY_PATH=$build/emu
export QUORBEL_READ_PASSWORD=FFFFFFFF:FFFFFFFF QUORBEL_WRITE_PASSWORD=FFFFFFFF:FFFFFFFF
export QUORBEL_PIN=0000000000000000
timeout 60 mono "$work/Sample.exe"
# Every output size under guard bytes, on the key the sample left with a key pair.
timeout 60 mono "$work/BufferSizes.exe"
