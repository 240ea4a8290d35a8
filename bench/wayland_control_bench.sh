#!/usr/bin/env bash
# Control on the Wayland desktops: orvex-sck-mjpeg --control into a GTK 4
# fixture window with a text field, on a headless session of its own (US
# layout): GNOME Shell (through Mutter's remote-desktop service) or KWin
# (through its fake-input protocol and the data-control clipboard).
#
#   bench/wayland_control_bench.sh [gnome|kde]   uses build/ (scripts/build.sh)
#   BUILD_DIR=/path RUNS=10 bench/wayland_control_bench.sh kde
#
# Each case runs RUNS times; medians are reported. As in control_bench.sh a
# preloaded library adds up the sleeps each run asks for, so each run's
# wall time splits into its deliberate pauses and the rest. Typing cases use
# fill (select all, then type), so that the field holds exactly one run's
# text afterwards; it is compared with what was sent, character by
# character.
#
# Texts of 200 characters: all on the layout's keys, and half of them
# outside the layout (runs of five accented letters between runs of five
# plain ones), which go through the clipboard one character at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/bench/lib/paused_runs.sh"
source "$root/scripts/lib/gnome_session.sh"
source "$root/scripts/lib/kde_session.sh"
desktop=${1:-gnome}
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-10}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
for program in "$tool" "$gtk_fixture"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
case $desktop in
  gnome) shell=gnome-shell ;;
  kde) shell=kwin_wayland ;;
  *) echo "usage: bench/wayland_control_bench.sh [gnome|kde]" >&2; exit 2 ;;
esac
for tool_name in "$shell" cc python3; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
if [ "$desktop" = kde ]; then
  ksession_start 1920x1080 "$build"
  version="KWin $("$work/kde/bin/kwin_wayland" --version | awk '{print $2}')"
else
  gsession_start 1920x1080
  version="GNOME Shell $(gnome-shell --version | awk '{print $3}')"
fi
gtk_fixture_start "$gtk_fixture" "$work/field.out" --title "Bench field" --size 800x500 --text
field_fd=$gtk_fixture_fd

python3 -c 'print(("abcde fghij " * 40)[:200], end="")' >"$work/layout.txt"
python3 -c 'print(("abcde" + "éèàçù") * 20, end="")' >"$work/mixed.txt"
: >"$work/empty"
paused_runs_init

# The field's text as the fixture reports it (a JSON string), after the
# previous answers.
field_text() {
  local before
  before=$(grep -c '^text ' "$work/field.out" || true)
  echo text >&"$field_fd"
  for _ in $(seq 100); do
    [ "$(grep -c '^text ' "$work/field.out" || true)" -gt "$before" ] && break
    sleep 0.05
  done
  grep '^text ' "$work/field.out" | tail -n 1 | cut -c6-
}

# How many characters of the expected text arrived in place (a common
# prefix, in characters).
arrived() {  # expected file, JSON string
  python3 -c '
import json, sys
want = open(sys.argv[1], encoding="utf-8").read()
got = json.loads(sys.argv[2])
n = 0
while n < min(len(want), len(got)) and want[n] == got[n]:
    n += 1
print(n if len(got) == len(want) else min(n, len(want) - 1))' "$1" "$2"
}

# Runs a command RUNS times; prints the medians "wall pauses rest" in ms
# and, for typing, the fewest characters that arrived in any run.
measure() {  # stdin file, check (yes/no), command...
  local input=$1 check=$2
  shift 2
  : >"$work/runs"
  local fewest=""
  for _ in $(seq "$runs"); do
    paused_run "$input" "$@"
    if [ "$check" = yes ]; then
      sleep 0.3
      local n
      n=$(arrived "$input" "$(field_text)")
      if [ -z "$fewest" ] || [ "$n" -lt "$fewest" ]; then fewest=$n; fi
    fi
  done
  echo "$(cut -d' ' -f1 "$work/runs" | median) $(cut -d' ' -f2 "$work/runs" | median)" \
    "$(cut -d' ' -f3 "$work/runs" | median) ${fewest:--}"
}

row() {  # label, stdin file, check, command...
  local label=$1
  shift
  local wall pauses rest fewest
  read -r wall pauses rest fewest <<<"$(measure "$@")"
  printf '%-46s %9.1f %9.1f %9.1f %9s\n' "$label" "$wall" "$pauses" "$rest" "$fewest" >&2
  echo "$rest"
}

ours=("$tool" --control --match "Bench field")
echo "Control benchmark on $desktop: $runs runs each, medians in ms ($version)"
echo
printf '%-46s %9s %9s %9s %9s\n' "case" "wall" "pauses" "rest" "arrived" >&2
start_rest=$(row "start-up and window list (no such window)" "$work/empty" no \
  "$tool" --control --match "no window has this name")
press_rest=$(row "--action press --keys a" "$work/empty" no "${ours[@]}" --action press --keys a)
tap_rest=$(row "--action tap" "$work/empty" no "${ours[@]}" --action tap --y 0.9)
layout_rest=$(row "--action fill, 200 layout characters" "$work/layout.txt" yes \
  "${ours[@]}" --action fill)
mixed_rest=$(row "--action fill, 200 mixed (100 pasted)" "$work/mixed.txt" yes \
  "${ours[@]}" --action fill)

echo
# A fill run presses ctrl+a first, which a press run also costs.
awk -v s="$start_rest" -v p="$press_rest" -v t="$tap_rest" -v l="$layout_rest" -v m="$mixed_rest" 'BEGIN {
  printf "start-up and window list: %.1f ms; a key press beyond that: %.1f ms; tap outside its pauses: %.1f ms\n", s, p - s, t
  per = (l - p) / 200
  printf "layout characters beyond the pauses: %.3f ms each (goal: at most 2)\n", per
  printf "pasted characters beyond the pauses: %.1f ms each (a run of five: %.1f ms)\n", (m - p - 100 * per) / 100, 5 * (m - p - 100 * per) / 100
}'
