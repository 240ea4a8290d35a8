#!/usr/bin/env bash
# Installs what is missing, builds the Debian package and, once, everything
# with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test,
# unit and end to end, the package's check among them; then builds and runs
# them again inside a Debian testing root (scripts/lib/testing_root.sh), the
# newest desktops, unless ORVEX_SKIP_TESTING_ROOT=1.
# Each X11 end-to-end test starts (and stops) its own Xvfb; each GNOME test
# file its own headless GNOME Shell session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
# The Debian packages (orvex, orvex-gnome, orvex-kde), from an optimised build without
# sanitizers; checking them is one of the tests.
debs=$(bash "$root/scripts/package.sh" | tail -n 3 | paste -sd ';')
ORVEX_CMAKE_ARGS="-DORVEX_PACKAGE_DEB=$debs" bash "$root/scripts/build.sh" --sanitize

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The tests must not reach the desktop of whoever runs them.
unset DISPLAY WAYLAND_DISPLAY

cd "$root/build-asan"
status=0
# A test that fails is run once more before the run fails: the end-to-end
# tests share two loaded cores with desktops of their own. The first
# failure's output stays in the log.
ctest --output-on-failure --timeout 600 -j2 --repeat until-pass:2 "$@" || status=$?
if [ "${ORVEX_SKIP_TESTING_ROOT:-0}" != 1 ]; then
  bash "$root/scripts/lib/testing_root.sh" "$@" || status=$?
fi
exit "$status"
