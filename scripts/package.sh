#!/usr/bin/env bash
# Builds the Debian packages (orvex, orvex-gnome, orvex-kde) from an optimised build
# without sanitizers and without the tests, and prints their paths, one a
# line, as the last lines (orvex first).
#   scripts/package.sh
#   apt install ./build-package/orvex_<version>_amd64.deb [./build-package/orvex-gnome_<version>_amd64.deb]
#     [./build-package/orvex-kde_<version>_amd64.deb]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-package"

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_SANITIZE=OFF \
  -DORVEX_WERROR=ON -DORVEX_TESTS=OFF -DORVEX_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
# Build output goes to standard error: standard output is the path alone.
cmake --build "$dir" -j"$(nproc)" >&2
rm -f "$dir"/orvex*_*.deb
(cd "$dir" && cpack -G DEB >&2)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
for package in orvex orvex-gnome orvex-kde; do
  ls "$dir/${package}_${version}_"*.deb
done
