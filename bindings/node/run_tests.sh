#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Node.js binding's tests against a build: run_tests.sh BUILD_DIR SOURCE_DIR [node --test args]
# koffi comes from the npm registry, checked against package-lock.json's integrity, into an
# npm cache in this run's own folder; the package made by `npm pack` is then installed from
# that cache alone (--offline) into a scratch application, whose copy of the tests and the
# sample run against libquorbel-emu. Exit 77 (a skip) when node is too old or the registry
# cannot be reached.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd); shift 2
here=$source/bindings/node
work=$(mktemp -d /tmp/quorbel-node.XXXXXX)
daemon=
cleanup() {
  if [[ -n $daemon ]]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

node=${NODE:-node}
major=$("$node" -p 'process.versions.node.split(".")[0]' 2>/dev/null) ||
  { echo "SKIP: no node program ($node)"; exit 77; }
if ((major < 18)); then echo "SKIP: node $major is older than 18"; exit 77; fi

# npm reads its configuration and cache from this run's folder only, and runs no package's
# install scripts (koffi's prebuilt module is in its registry package).
touch "$work/npmrc"
export npm_config_cache=$work/npm-cache npm_config_userconfig=$work/npmrc
export npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false
export npm_config_ignore_scripts=true npm_config_loglevel=warn

cp -r "$here" "$work/src"
rm -rf "$work/src/test" "$work/src/node_modules"
# npm ci fetches the locked tarball; the cache then needs koffi's registry entry as well, which
# the offline install below resolves the dependency with.
koffi=$(cd "$here" && "$node" -p 'require("./package-lock.json").packages["node_modules/koffi"].version')
if ! (cd "$work/src" && timeout 120 npm ci && timeout 60 npm cache add "koffi@$koffi") \
     >"$work/npm-ci.log" 2>&1; then
  # No network, or none this machine trusts (a chroot without the host's certificate store):
  # nothing was fetched, so nothing unchecked runs.
  if grep -Eq 'E(NOTFOUND|AI_AGAIN|CONNREFUSED|CONNRESET|TIMEDOUT|NETUNREACH|HOSTUNREACH)|ETIMEDOUT|network|SELF_SIGNED_CERT|UNABLE_TO_(GET_ISSUER|VERIFY_LEAF)|CERT_(HAS_EXPIRED|UNTRUSTED)' "$work/npm-ci.log"; then
    echo "SKIP: the npm registry cannot be reached (or its certificate is not trusted here) to fetch koffi:"
    grep -m 3 -E '^npm error (code|errno|request)' "$work/npm-ci.log" || tail -n 3 "$work/npm-ci.log"
    exit 77
  fi
  cat "$work/npm-ci.log" >&2
  exit 1
fi
(cd "$work/src" && timeout 60 npm pack --silent --pack-destination "$work" >/dev/null)
mkdir "$work/app"
echo '{"name": "quorbel-scratch", "version": "0.0.0", "private": true}' >"$work/app/package.json"
(cd "$work/app" && timeout 60 npm install --offline --no-package-lock "$work"/quorbel-*.tgz)
cp -r "$here/test" "$work/app/test"

export QUORBEL_LIBRARY=$build/libquorbel-emu.so.6 QUORBEL_EMULATOR_PROGRAM=$build/quorbel-emulator
export QUORBEL_SOURCE_DIR=$source
status=0
(cd "$work/app" && timeout 100 "$node" --test "$@" test/*.test.js) || status=$?

# The sample, as README.md gives it, from the installed package against a daemon of its own.
mkfifo "$work/out"
"$build/quorbel-emulator" --socket "$work/sock" >"$work/out" &
daemon=$!
read -r -t 10 _ <"$work/out" || { echo "the emulator did not start" >&2; exit 1; }
(cd "$work/app" && QUORBEL_EMULATOR=$work/sock timeout 30 "$node" node_modules/quorbel/sample.js) ||
  status=1
exit $status
