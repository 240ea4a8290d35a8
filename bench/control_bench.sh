#!/usr/bin/env bash
# Control benchmark: orvex-sck-mjpeg --control beside xdotool on one virtual
# screen, posting to the same fixture window.
#
#   bench/control_bench.sh            uses build/ (scripts/build.sh)
#   BUILD_DIR=/path bench/control_bench.sh
#   RUNS=20 bench/control_bench.sh
#
# Each case runs RUNS times; medians are reported. Our control actions
# pause on purpose (the activation pause, the human-like move, the random
# press and typing pauses): a small preloaded library adds up the sleeps
# each run of ours asks for, so that its wall time splits exactly into the
# deliberate pauses and the rest (start-up, window list, posting, waiting
# for the window to take the keys; a sleep's overshoot counts as rest).
# xdotool's cases with --delay 0 have no pauses of their own.
#
# Before each run the pointer is parked at the screen's corner, so every tap
# makes its whole move. The fixture window answers _NET_WM_PING, as toolkit
# windows do.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the screen and the window ------------------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 +extension XTEST -nolisten tcp -noreset \
  >"$work/xvfb.log" 2>&1 &
pids+=("$!")
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY

"$fixture" --answer-ping --title "Bench" --geometry 600x400+100+100 >"$work/fixture.out" 2>/dev/null &
pids+=("$!")
for _ in $(seq 200); do grep -q "^all ready" "$work/fixture.out" && break; sleep 0.05; done
window=$(sed -n 's/^ready \([0-9]*\)$/\1/p' "$work/fixture.out" | head -n 1)
[ -n "$window" ] || { echo "the fixture did not start" >&2; exit 1; }

# 200 characters, ASCII and accented mixed.
text=$(python3 -c '
s = "Grüße aus Köln, déjà vu à la française: ñandú, smørbrød, Ærø, İstanbul, Łódź. "
print((s * 4)[:200], end="")')
printf '%s' "$text" >"$work/text"
: >"$work/empty"

# Adds up the time every nanosleep() asks for and writes it (nanoseconds)
# to $SLEEP_TOTAL_FILE at exit.
cat >"$work/sleeps.c" <<'END'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static long long total;
int nanosleep(const struct timespec* request, struct timespec* remaining) {
  static int (*real)(const struct timespec*, struct timespec*);
  if (!real) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  __atomic_add_fetch(&total, request->tv_sec * 1000000000LL + request->tv_nsec, __ATOMIC_RELAXED);
  return real(request, remaining);
}
__attribute__((destructor)) static void report(void) {
  const char* path = getenv("SLEEP_TOTAL_FILE");
  FILE* file = path ? fopen(path, "w") : NULL;
  if (file) {
    fprintf(file, "%lld\n", total);
    fclose(file);
  }
}
END
cc -O2 -shared -fPIC -o "$work/sleeps.so" "$work/sleeps.c" -ldl

now_ns() { date +%s%N; }

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One run of ours: "wall pauses rest" in milliseconds.
ours_once() {  # stdin file, control options...
  local input=$1
  shift
  local t0 t1
  xdotool mousemove 0 0
  rm -f "$work/slept"
  t0=$(now_ns)
  SLEEP_TOTAL_FILE="$work/slept" LD_PRELOAD="$work/sleeps.so" \
    "$tool" --control --window-id "$window" "$@" <"$input" >/dev/null
  t1=$(now_ns)
  awk -v w="$(( t1 - t0 ))" -v p="$(cat "$work/slept")" \
    'BEGIN { printf "%.3f %.3f %.3f\n", w / 1e6, p / 1e6, (w - p) / 1e6 }'
}

# Medians over the runs: "wall pauses rest".
ours() {
  local input=$1
  shift
  : >"$work/runs"
  for _ in $(seq "$runs"); do ours_once "$input" "$@" >>"$work/runs"; done
  echo "$(cut -d' ' -f1 "$work/runs" | median) $(cut -d' ' -f2 "$work/runs" | median)" \
    "$(cut -d' ' -f3 "$work/runs" | median)"
}

# Median wall time of a command, in milliseconds.
theirs() {
  : >"$work/runs"
  for _ in $(seq "$runs"); do
    local t0 t1
    xdotool mousemove 0 0
    t0=$(now_ns)
    "$@" >/dev/null
    t1=$(now_ns)
    awk -v w="$(( t1 - t0 ))" 'BEGIN { printf "%.3f\n", w / 1e6 }' >>"$work/runs"
  done
  median <"$work/runs"
}

centre_x=400
centre_y=300

echo "Control benchmark: $runs runs each, medians in ms (display $DISPLAY)"
echo

read -r press_wall press_pauses press_rest <<<"$(ours "$work/empty" --action press --keys a)"
xdo_key=$(theirs xdotool key a)
xdo_key0=$(theirs xdotool key --delay 0 a)
printf '%-44s %9s %9s %9s\n' "case" "wall" "pauses" "rest"
printf '%-44s %9.1f %9.1f %9.1f\n' "ours: --action press --keys a" "$press_wall" "$press_pauses" "$press_rest"
printf '%-44s %9.1f %9s %9s\n' "xdotool key a" "$xdo_key" "" ""
printf '%-44s %9.1f %9s %9.1f\n' "xdotool key --delay 0 a" "$xdo_key0" "0" "$xdo_key0"

read -r tap_wall tap_pauses tap_rest <<<"$(ours "$work/empty" --action tap)"
xdo_tap=$(theirs xdotool mousemove "$centre_x" "$centre_y" click 1)
xdo_tap0=$(theirs xdotool mousemove "$centre_x" "$centre_y" click --delay 0 1)
printf '%-44s %9.1f %9.1f %9.1f\n' "ours: --action tap" "$tap_wall" "$tap_pauses" "$tap_rest"
printf '%-44s %9.1f %9s %9s\n' "xdotool mousemove $centre_x $centre_y click 1" "$xdo_tap" "" ""
printf '%-44s %9.1f %9s %9.1f\n' "xdotool mousemove ... click --delay 0 1" "$xdo_tap0" "0" "$xdo_tap0"

read -r type_wall type_pauses type_rest <<<"$(ours "$work/text" --action type)"
xdo_type=$(theirs xdotool type "$text")
xdo_type0=$(theirs xdotool type --delay 0 "$text")
printf '%-44s %9.1f %9.1f %9.1f\n' "ours: --action type (200 characters)" "$type_wall" "$type_pauses" "$type_rest"
printf '%-44s %9.1f %9s %9s\n' "xdotool type (200 characters)" "$xdo_type" "" ""
printf '%-44s %9.1f %9s %9.1f\n' "xdotool type --delay 0 (200 characters)" "$xdo_type0" "0" "$xdo_type0"

echo
# The start-up of a typing run is about that of a press run; what typing
# adds beyond its pauses is the cost of its 200 characters.
awk -v t="$type_rest" -v p="$press_rest" -v x="$xdo_type0" 'BEGIN {
  printf "typing beyond its pauses: %.3f ms per character (goal: under 2); xdotool type --delay 0: %.3f ms per character\n", (t - p) / 200, x / 200
}'
