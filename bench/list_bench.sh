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

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the screen and its window manager ----------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension Composite +extension DAMAGE \
  +extension XTEST +extension RANDR -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=("$!")
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# ---- the windows ----------------------------------------------------------------
# openbox drops map requests made while it is still starting, so a fixture
# that is not ready soon is started again.
args=()
for i in $(seq "$windows"); do
  [ "$i" -gt 1 ] && args+=(--window)
  args+=(--title "Window $i" --class "bench,Bench$((i % 7))"
    --geometry "200x150+$(((i * 37) % 1700))+$(((i * 23) % 900))")
done
ready=""
for attempt in 1 2 3; do
  "$fixture" "${args[@]}" >"$work/fixture.out" 2>/dev/null &
  fixture_pid=$!
  for _ in $(seq 300); do grep -q "^all ready" "$work/fixture.out" && break; sleep 0.05; done
  if grep -q "^all ready" "$work/fixture.out"; then
    pids+=("$fixture_pid")
    ready=yes
    break
  fi
  kill "$fixture_pid" 2>/dev/null || true
  wait "$fixture_pid" 2>/dev/null || true
done
[ -n "$ready" ] || { echo "the fixture did not start" >&2; exit 1; }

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
