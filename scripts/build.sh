#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh              optimised build in build/
#   scripts/build.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/build.sh --programs   optimised build of the two programs and the
#                                 fixture windows (X11, GTK) only (what the demo runs)
# ORVEX_CMAKE_ARGS adds arguments to the configure step; ORVEX_BUILD_DIR puts
# the tree elsewhere (the Debian testing root builds in build-testing/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=OFF
dir="$root/build"
type=RelWithDebInfo
targets=()
case "${1:-}" in
  --sanitize)
    sanitize=ON
    dir="$root/build-asan"
    type=Debug
    ;;
  --programs)
    targets=(--target orvex-sck-mjpeg orvex-capture orvex-fixture orvex-gtk-fixture)
    ;;
  "") ;;
  *)
    echo "usage: scripts/build.sh [--sanitize | --programs]" >&2
    exit 2
    ;;
esac
dir=${ORVEX_BUILD_DIR:-$dir}

# The cache is keyed on paths relative to the tree, so every checkout on this
# machine shares it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# shellcheck disable=SC2086 # ORVEX_CMAKE_ARGS holds several arguments
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DORVEX_SANITIZE="$sanitize" \
  -DORVEX_WERROR=ON ${ORVEX_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
