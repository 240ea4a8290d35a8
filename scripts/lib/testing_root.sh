#!/usr/bin/env bash
# The second desktop generation of the test command: a Debian testing root
# (GNOME Shell and Mutter 50, GCC 16 at the time of writing) made with
# mmdebstrap from this machine's Debian mirror, kept between runs and remade
# when the package list of scripts/install-deps.sh changes. The project's own
# scripts install its packages there, build the tree mounted into it (in
# build-testing/, beside the host's trees) with AddressSanitizer,
# UndefinedBehaviorSanitizer and -Werror, and run every test ctest finds
# there, as scripts/test.sh does on the host.
#
#   scripts/lib/testing_root.sh [ctest arguments...]
#   scripts/lib/testing_root.sh --prepare     only make (or check) the root
#   scripts/lib/testing_root.sh --run CMD...  run CMD from the tree's top in the
#                                             root instead (no build, no tests;
#                                             e.g. a benchmark with its own build)
#
# ORVEX_TESTING_CACHE (default /var/cache/orvex) holds the root; ORVEX_TESTING_SUITE
# (default forky) names the Debian suite; ORVEX_TESTING_MIRROR overrides the
# mirror. Needs root (mmdebstrap, chroot, mount): goes through sudo otherwise.
#
# Every mount lives in a private mount namespace of this script's own, with
# a process namespace whose first process is the script: killed, even with
# SIGKILL, it takes every process of the run with it, and the kernel then
# removes the mounts. Mounts a run left in the machine's own namespace (one
# started some other way) are removed at the next start.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cache=${ORVEX_TESTING_CACHE:-/var/cache/orvex}
suite=${ORVEX_TESTING_SUITE:-forky}
rootfs="$cache/$suite-root"

if [ "$(id -u)" -ne 0 ]; then
  # As install-deps.sh does: through sudo when there is one.
  if command -v sudo >/dev/null; then
    exec sudo --preserve-env=ORVEX_TESTING_CACHE,ORVEX_TESTING_SUITE,ORVEX_TESTING_MIRROR \
      bash "$0" "$@"
  fi
  echo "the $suite test root needs root (mmdebstrap, chroot and mounts): run as root or install sudo" >&2
  exit 1
fi

# The mirror apt uses on this machine: the only outside source.
mirror() {
  local uri
  uri=$(grep -hoE '^(URIs:|deb) +[^ ]*debian/?( |$)' /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | head -n 1 || true)
  echo "${ORVEX_TESTING_MIRROR:-${uri:-http://deb.debian.org/debian}}"
}

# Changes whenever the package list (or the suite) changes; its comments
# and order do not count.
stamp() {
  {
    echo "$suite"
    sed -n '/^packages=(/,/^)/{s/#.*//;p}' "$src/scripts/install-deps.sh" |
      tr -s ' \t' '\n' | grep -vE '^(packages=\(|\)|)$' | sort -u
  } | sha256sum | cut -d' ' -f1
}

# Mount points below $1 in this namespace, deepest first.
mounts_below() {
  awk -v p="$1" '$5 == p || index($5, p "/") == 1 {print $5}' /proc/self/mountinfo | sort -r
}

clear_stale_mounts() {
  local m
  for m in $(mounts_below "$rootfs") $(mounts_below "$rootfs.new"); do
    echo "removing a mount left by an earlier run: $m" >&2
    umount -l "$m"
  done
}

root_current() {
  [ -f "$rootfs/.orvex-stamp" ] && [ "$(cat "$rootfs/.orvex-stamp")" = "$(stamp)" ]
}

make_root() {
  local want new
  want=$(stamp)
  if root_current; then
    return 0
  fi
  echo "making the Debian $suite root in $rootfs (a few minutes; kept for later runs)" >&2
  new="$rootfs.new"
  rm -rf --one-file-system "$new"
  mkdir -p "$cache"
  # The suite's Release file may be older than its validity window against
  # this machine's clock; the signature is still checked. The hooks expand
  # $1 (the new root) in mmdebstrap's shell. Its mounts for the hooks stay
  # in a namespace of their own, which an interrupted run takes with it.
  # shellcheck disable=SC2016
  unshare --mount --propagation private mmdebstrap --variant=apt --components=main \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    --customize-hook="copy-in '$src/scripts/install-deps.sh' /tmp" \
    --customize-hook='chroot "$1" bash /tmp/install-deps.sh' \
    --customize-hook='chroot "$1" apt-get clean' \
    "$suite" "$new" "$(mirror)"
  echo "$want" >"$new/.orvex-stamp"
  if [ -d "$rootfs" ]; then
    [ -z "$(mounts_below "$rootfs")" ] || {
      echo "$rootfs is still mounted on; not replacing it" >&2
      exit 1
    }
    rm -rf --one-file-system "$rootfs"
  fi
  mv "$new" "$rootfs"
}

# Runs in the private namespace: mounts, builds and tests, then leaves the
# mounts to the kernel (and unmounts them anyway for a clean log).
run_inside() {
  local m run=0
  if [ "${1:-}" = --run ]; then
    run=1
    shift
  fi
  trap 'for m in $(mounts_below "$rootfs"); do umount -l "$m"; done' EXIT
  mount --make-rprivate /
  # The process namespace's own list: what a test reads there is its own.
  mount -t proc proc "$rootfs/proc"
  mount --bind /sys "$rootfs/sys"
  mount --bind /dev "$rootfs/dev"
  mount --bind /dev/pts "$rootfs/dev/pts"
  mount --bind /dev/shm "$rootfs/dev/shm"
  # A /tmp of the run's own: concurrent runs do not meet, and whatever a
  # killed test left there goes with the namespace.
  mount -t tmpfs -o mode=1777 tmpfs "$rootfs/tmp"
  mkdir -p "$rootfs$src" "$cache/$suite-ccache" "$rootfs/var/cache/ccache"
  mount --bind "$src" "$rootfs$src"
  mount --bind "$cache/$suite-ccache" "$rootfs/var/cache/ccache"
  # The root's own tools, compiler and libraries; the build tree of its own.
  # shellcheck disable=SC2016 # expanded inside the root
  chroot "$rootfs" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CCACHE_DIR=/var/cache/ccache \
    ORVEX_BUILD_DIR="$src/build-testing" \
    bash -c 'set -euo pipefail
      src=$1 run=$2; shift 2
      bash "$src/scripts/install-deps.sh"
      if [ "$run" = 1 ]; then
        cd "$src"
        exec "$@"
      fi
      bash "$src/scripts/build.sh" --sanitize
      export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
      export LSAN_OPTIONS="suppressions=$src/tests/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
      cd "$src/build-testing"
      ctest --output-on-failure --timeout 600 -j2 --repeat until-pass:2 "$@"' _ "$src" "$run" "$@"
}

mkdir -p "$cache"
if [ "${1:-}" = --inside ]; then
  shift
  run_inside "$@"
  exit
fi

# Shared (the descriptor goes with the namespace): several checkouts may
# test in the root at once, but none may remake it meanwhile. Only a root
# that must be remade waits for the others to finish.
exec 9>>"$cache/$suite.lock"
flock -s 9
clear_stale_mounts
if ! root_current; then
  flock -x 9
  make_root
  flock -s 9
fi
if [ "${1:-}" = --prepare ]; then
  exit 0
fi
echo "== the Debian $suite root: build and tests ($(chroot "$rootfs" gnome-shell --version 2>/dev/null || echo 'no GNOME Shell'))" >&2
exec unshare --mount --propagation private --pid --fork --kill-child bash "$0" --inside "$@"
