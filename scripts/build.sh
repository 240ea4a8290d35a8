#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh            optimised build in build/
#   scripts/build.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=OFF
dir="$root/build"
type=RelWithDebInfo
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON
  dir="$root/build-asan"
  type=Debug
fi

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DORVEX_SANITIZE="$sanitize" -DORVEX_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
