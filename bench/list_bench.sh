#!/usr/bin/env bash
# Listing benchmark: orvex-sck-mjpeg --list beside wmctrl -lG and
# xdotool search --name . with 100 windows open, side by side in one run.
#
#   bench/list_bench.sh            uses build/ (scripts/build.sh)
#   BUILD_DIR=/path bench/list_bench.sh
#   WINDOWS=100 RUNS=100 bench/list_bench.sh
#
# One virtual screen with openbox (wmctrl needs a window manager's client
# list) and one fixture process holding WINDOWS titled windows. Each command
# runs RUNS times after a warm-up, interleaved with the others; reported:
# the median wall time of each and the ratio of ours to each reference.
# Goal: orvex-sck-mjpeg --list no slower than wmctrl -lG.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
build=${BUILD_DIR:-$root/build}
windows=${WINDOWS:-100}
runs=${RUNS:-100}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
fixture=$build/tests/fixture/orvex-fixture
for program in "$tool" "$fixture"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in Xvfb openbox wmctrl xdotool xprop jq bc; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init

# ---- the screen and its window manager ----------------------------------------
vscreen_start_xvfb 1920x1080x24 Composite DAMAGE XTEST RANDR
vscreen_start_openbox

# ---- the windows ----------------------------------------------------------------
args=()
for i in $(seq "$windows"); do
  [ "$i" -gt 1 ] && args+=(--window)
  args+=(--title "Window $i" --class "bench,Bench$((i % 7))"
    --geometry "200x150+$(((i * 37) % 1700))+$(((i * 23) % 900))")
done
vscreen_start_fixture "$fixture" "$work/fixture.out" "${args[@]}" ||
  { echo "the fixture did not start" >&2; exit 1; }

# All three must see the windows, or the comparison means nothing.
ours=$("$tool" --list | jq length)
theirs=$(wmctrl -lG | wc -l)
found=$(xdotool search --name . | wc -l)
echo "windows: $windows open; orvex-sck-mjpeg lists $ours, wmctrl $theirs, xdotool finds $found"
[ "$ours" -ge "$windows" ] && [ "$theirs" -ge "$windows" ] ||
  { echo "a lister misses windows" >&2; exit 1; }

# ---- the measurement ------------------------------------------------------------
# Rounds run the three commands one after the other, in a rotating order,
# so that a busy machine slows all three alike. Wall time of each run from
# fork to exit, output discarded; the first rounds warm the caches and are
# not counted.
names=("orvex-sck-mjpeg --list" "wmctrl -lG" "xdotool search --name .")
run() {
  case $1 in
    0) "$tool" --list ;;
    1) wmctrl -lG ;;
    2) xdotool search --name . ;;
  esac >/dev/null
}
warmup=10
for round in $(seq $((runs + warmup))); do
  for step in 0 1 2; do
    k=$(((round + step) % 3))
    start=${EPOCHREALTIME/./}
    run "$k"
    end=${EPOCHREALTIME/./}
    [ "$round" -gt "$warmup" ] && echo "$((end - start))" >>"$work/times-$k"
  done
done

median_us() { sort -n "$work/times-$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
printf '%-26s %12s   (%s runs each)\n' "command" "median (ms)" "$runs"
for k in 0 1 2; do
  printf '%-26s %12.2f\n' "${names[$k]}" "$(echo "$(median_us "$k") / 1000" | bc -l)"
done
echo
printf 'ratio orvex-sck-mjpeg / wmctrl -lG:              %.2f (goal: at most 1)\n' \
  "$(echo "$(median_us 0) / $(median_us 1)" | bc -l)"
printf 'ratio orvex-sck-mjpeg / xdotool search --name .: %.2f\n' \
  "$(echo "$(median_us 0) / $(median_us 2)" | bc -l)"
