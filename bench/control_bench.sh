#!/usr/bin/env bash
# Control benchmark: orvex-sck-mjpeg --control beside xdotool on one virtual
# screen, posting to the same fixture window.
#
#   bench/control_bench.sh            uses build/ (scripts/build.sh)
#   BUILD_DIR=/path bench/control_bench.sh
#   RUNS=20 bench/control_bench.sh
#
# Each case runs RUNS times; medians are reported. Both programs pause on
# purpose: ours for the activation pause, the human-like move and the
# random press and typing pauses, xdotool for its --delay. A small preloaded
# library adds up the sleeps each run asks for (nanosleep and usleep), so
# that every run's wall time splits exactly into its deliberate pauses and
# the rest: start-up, window list, posting, waiting for the window to take
# the keys, and each sleep's overshoot (waking up takes time on a busy
# machine; a program that never sleeps never pays it).
#
# Before each run the pointer is parked at the screen's corner, so every tap
# makes its whole move. The fixture window answers _NET_WM_PING, as toolkit
# windows do.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/bench/lib/paused_runs.sh"
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-20}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
fixture=$build/tests/fixture/orvex-fixture
for program in "$tool" "$fixture"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in Xvfb xdotool cc python3; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init

# ---- the screen and the window ------------------------------------------------
vscreen_start_xvfb 1280x800x24 XTEST
vscreen_start_fixture "$fixture" "$work/fixture.out" --answer-ping --title "Bench" \
  --geometry 600x400+100+100 || { echo "the fixture did not start" >&2; exit 1; }
window=$(vscreen_first_window "$work/fixture.out")
centre_x=400
centre_y=300

# 200 characters, ASCII and accented mixed.
text=$(python3 -c '
s = "Grüße aus Köln, déjà vu à la française: ñandú, smørbrød, Ærø, İstanbul, Łódź. "
print((s * 4)[:200], end="")')
printf '%s' "$text" >"$work/text"
: >"$work/empty"

# ---- the sleep counter ------------------------------------------------------------
paused_runs_init

# Runs a command RUNS times with its standard input from a file; prints the
# medians of "wall pauses rest" in milliseconds. A failing run is fine: the
# start-up case fails on purpose.
measure() {  # stdin file, command...
  local input=$1
  shift
  : >"$work/runs"
  for _ in $(seq "$runs"); do
    xdotool mousemove 0 0
    paused_run "$input" "$@"
  done
  echo "$(cut -d' ' -f1 "$work/runs" | median) $(cut -d' ' -f2 "$work/runs" | median)" \
    "$(cut -d' ' -f3 "$work/runs" | median)"
}

row() {  # label, input, command...
  local label=$1
  shift
  local wall pauses rest
  read -r wall pauses rest <<<"$(measure "$@")"
  printf '%-50s %9.1f %9.1f %9.1f\n' "$label" "$wall" "$pauses" "$rest" >&2
  echo "$rest"
}

ours=("$tool" --control --window-id "$window")
echo "Control benchmark: $runs runs each, medians in ms (display $DISPLAY)"
echo
printf '%-50s %9s %9s %9s\n' "case" "wall" "pauses" "rest"
start_rest=$(row "ours: start-up and window list (no such window)" "$work/empty" \
  "$tool" --control --match "no window has this name")
press_rest=$(row "ours: --action press --keys a" "$work/empty" "${ours[@]}" --action press --keys a)
row "xdotool key a" "$work/empty" xdotool key a >/dev/null
row "xdotool key --delay 0 a" "$work/empty" xdotool key --delay 0 a >/dev/null
row "ours: --action tap" "$work/empty" "${ours[@]}" --action tap >/dev/null
row "xdotool mousemove $centre_x $centre_y click 1" "$work/empty" \
  xdotool mousemove "$centre_x" "$centre_y" click 1 >/dev/null
row "xdotool mousemove $centre_x $centre_y click --delay 0 1" "$work/empty" \
  xdotool mousemove "$centre_x" "$centre_y" click --delay 0 1 >/dev/null
type_rest=$(row "ours: --action type (200 characters)" "$work/text" "${ours[@]}" --action type)
xdo_type_rest=$(row "xdotool type (200 characters)" "$work/empty" xdotool type "$text")
xdo_type0_rest=$(row "xdotool type --delay 0 (200 characters)" "$work/empty" \
  xdotool type --delay 0 "$text")

echo
# A typing run starts up like a press run; what it adds beyond its pauses
# is the cost of its 200 characters.
awk -v s="$start_rest" -v p="$press_rest" -v t="$type_rest" -v x="$xdo_type_rest" \
  -v x0="$xdo_type0_rest" 'BEGIN {
  printf "ours, start-up and window list: %.1f ms; posting a key press beyond that: %.1f ms\n", s, p - s
  printf "typing beyond the pauses, per character: ours %.3f ms (goal: under 2)\n", (t - p) / 200
  printf "  xdotool type: %.3f ms; xdotool type --delay 0 (no sleeps at all): %.3f ms\n", x / 200, x0 / 200
}'
