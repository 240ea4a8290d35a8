#!/usr/bin/env bash
# Builds the Debian package from an optimised build without sanitizers and
# without the tests, and prints the package's path as the last line.
#   scripts/package.sh
#   apt install ./build-package/orvex_<version>_amd64.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-package"

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_SANITIZE=OFF \
  -DORVEX_WERROR=ON -DORVEX_TESTS=OFF -DORVEX_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
# Build output goes to standard error: standard output is the path alone.
cmake --build "$dir" -j"$(nproc)" >&2
(cd "$dir" && cpack -G DEB >&2)
ls -1t "$dir"/orvex_*_*.deb | head -n 1
