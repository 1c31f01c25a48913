#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs ./build.sh on a fresh Debian 12 made by debootstrap, as a packager's build chroot or a new
# machine would: a clean clone of this tree's HEAD, nothing installed before but what
# debootstrap --variant=minbase gives. As root:
#   tools/dev/chroot-test.sh [--mounted] [--keep] DIR [BUILD_SH_ARGS...]   (default: test)
# DIR is made with debootstrap when it holds no system yet; the mirror is $QUORBEL_MIRROR, else
# the first Debian archive that this machine's apt sources name. The clone goes to DIR/src.
# Without --mounted the chroot's / is a plain folder, not a mount point (as in sbuild or
# pbuilder); with --mounted it is bound onto itself first, so that / is a mount point as on a
# booted machine or in a container. Every mount is made in a mount namespace of the run's
# own, so none outlives it or reaches the host. --keep keeps DIR/src from an earlier run.
set -euo pipefail
mounted=0 keep=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --mounted) mounted=1; shift ;;
    --keep) keep=1; shift ;;
    *) break ;;
  esac
done
if [[ $# -lt 1 ]]; then
  echo "usage: $0 [--mounted] [--keep] DIR [BUILD_SH_ARGS...]" >&2
  exit 2
fi
dir=$(realpath -m "$1"); shift
(($#)) || set -- test
root=$(cd "$(dirname "$0")/../.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "$0: debootstrap, mount and chroot need root" >&2; exit 2; }

# The Debian archive this machine installs from: a one-line "deb URI suite..." or a deb822
# "URIs:" field, the first that is not the security archive.
host_mirror() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -r $file ]] || continue
    awk '/^[[:space:]]*#/ { next }
         /^deb[[:space:]]/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; break } }
         /^URIs:/ { print $2 }' "$file"
  done | grep -v -- '-security' | head -n 1
}

if [[ ! -e $dir/etc/debian_version ]]; then
  mirror=${QUORBEL_MIRROR:-$(host_mirror)}
  [[ -n $mirror ]] || { echo "$0: no Debian archive in /etc/apt; set QUORBEL_MIRROR" >&2; exit 2; }
  debootstrap --variant=minbase bookworm "$dir" "$mirror"
fi

if ((!keep)) || [[ ! -d $dir/src ]]; then
  rm -rf "$dir/src"
  git clone --quiet --no-hardlinks "$root" "$dir/src"
  git -C "$dir/src" checkout --quiet --detach "$(git -C "$root" rev-parse HEAD)"
fi

# Inside the namespace: the kernel's file systems, the host's devices (for /dev/null, the
# terminals the progress tests open), and a /dev/shm of the run's own, so that its lock files
# meet no other run's.
inner=$(cat <<'EOF'
set -euo pipefail
dir=$1 mounted=$2; shift 2
if ((mounted)); then mount --bind "$dir" "$dir"; fi
mount -t proc proc "$dir/proc"
mount -t sysfs sysfs "$dir/sys"
mount --rbind /dev "$dir/dev"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$dir/dev/shm"
exec chroot "$dir" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
  TERM="${TERM:-dumb}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  JOBS="${JOBS:-}" /bin/bash -c 'cd /src && exec ./build.sh "$@"' build.sh "$@"
EOF
)
echo "== $(date -u +%FT%TZ) ./build.sh $* in $dir ($( ((mounted)) && echo "/ a mount point" || echo "/ not a mount point"))"
start=$SECONDS
status=0
unshare --mount --propagation private bash -c "$inner" inner "$dir" "$mounted" "$@" || status=$?
echo "== $(date -u +%FT%TZ) exit $status after $((SECONDS - start)) s"
exit $status
