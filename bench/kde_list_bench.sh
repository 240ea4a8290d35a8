#!/usr/bin/env bash
# KDE listing benchmark: orvex-sck-mjpeg --list on a headless KWin beside a
# KWin script listing the same windows over D-Bus (orvex-kwin-script-list:
# the way a program without KWin's grant lists windows), side by side in
# one run.
#
#   bench/kde_list_bench.sh            uses build/ (scripts/build.sh)
#   BUILD_DIR=/path bench/kde_list_bench.sh
#   WINDOWS=10 RUNS=50 bench/kde_list_bench.sh
#
# One headless KWin (1920x1080) with the grants for the build's programs and
# WINDOWS GTK 4 fixture windows. Each command runs RUNS times after a
# warm-up, interleaved with the other; reported: the median wall time of
# each, from fork to exit, and their ratio.
# Goal: orvex-sck-mjpeg --list faster than the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
source "$root/scripts/lib/kde_session.sh"
build=${BUILD_DIR:-$root/build}
windows=${WINDOWS:-10}
runs=${RUNS:-50}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
script_list=$build/bench/orvex-kwin-script-list
for program in "$tool" "$gtk_fixture" "$script_list"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in kwin_wayland dbus-run-session jq bc; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
ksession_start 1920x1080 "$build"
echo "KWin $("$work/kde/bin/kwin_wayland" --version | awk '{print $2}') on $WAYLAND_DISPLAY"

for i in $(seq "$windows"); do
  gtk_fixture_start "$gtk_fixture" "$work/fixture-$i.out" --title "Window $i" \
    --app-id "org.orvex.Bench$i" --size "$((200 + i * 10))x$((150 + i * 5))"
done

# Both must see the windows, or the comparison means nothing.
for _ in $(seq 100); do
  [ "$("$tool" --list | jq length)" -ge "$windows" ] && break
  sleep 0.1
done
ours=$("$tool" --list | jq length)
theirs=$("$script_list" | jq length)
echo "windows: $windows open; orvex-sck-mjpeg lists $ours, the KWin script $theirs"
[ "$ours" -ge "$windows" ] && [ "$theirs" -ge "$windows" ] ||
  { echo "a lister misses windows" >&2; exit 1; }

names=("orvex-sck-mjpeg --list" "KWin script over D-Bus")
run() {
  case $1 in
    0) "$tool" --list ;;
    1) "$script_list" ;;
  esac >/dev/null
}
warmup=5
for round in $(seq $((runs + warmup))); do
  for step in 0 1; do
    k=$(((round + step) % 2))
    start=${EPOCHREALTIME/./}
    run "$k"
    end=${EPOCHREALTIME/./}
    [ "$round" -gt "$warmup" ] && echo "$((end - start))" >>"$work/times-$k"
  done
done

median_us() { sort -n "$work/times-$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
printf '%-26s %12s   (%s runs each)\n' "command" "median (ms)" "$runs"
for k in 0 1; do
  printf '%-26s %12.2f\n' "${names[$k]}" "$(echo "$(median_us "$k") / 1000" | bc -l)"
done
echo
printf 'ratio orvex-sck-mjpeg / KWin script: %.2f (goal: below 1)\n' \
  "$(echo "$(median_us 0) / $(median_us 1)" | bc -l)"
