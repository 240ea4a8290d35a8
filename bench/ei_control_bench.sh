#!/usr/bin/env bash
# Input on GNOME Shell 46 and later: libei through Mutter's EIS socket beside
# the remote-desktop Notify* calls the GNOME backend makes, on one headless
# session of their own (US layout), into a GTK 4 fixture window whose input
# log tells what arrived and when. Needs a shell whose Mutter offers
# ConnectToEIS and a build with libei (orvex-ei-control), e.g. an optimised
# tree of its own in the Debian testing root:
#
#   scripts/lib/testing_root.sh --run bash -c 'ORVEX_BUILD_DIR=$PWD/build-forky \
#     scripts/build.sh && BUILD_DIR=$PWD/build-forky bench/ei_control_bench.sh'
#   BUILD_DIR=/path RUNS=5 SEATS=3 bench/ei_control_bench.sh
#
# OUT names the file of results (one JSON object a case); KEEP_DIR, when
# set, receives the fixture's input logs and the shell's log of each session.
#
# Part 1, RUNS rounds on one session, the two ways alternating which goes
# first: 200 layout characters back to back, a tap, 10 wheel clicks (8 ms
# apart, as the backend spaces them); each through orvex-ei-control, which
# opens its own session per case. Beside them the real orvex-sck-mjpeg
# actions (type, tap, scroll --dy 500), with their deliberate pauses counted
# by the preloaded sleep counter of control_bench.sh.
# Part 2, SEATS fresh sessions whose seat has no keyboard or pointer: "first"
# typed the moment the input is ready, by each way in turn (the order
# rotating with the session), and by orvex-sck-mjpeg --action type; whether
# the seat had devices before each is checked, and what arrived is kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/bench/lib/paused_runs.sh"
source "$root/scripts/lib/gnome_session.sh"
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-5}
seats=${SEATS:-3}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
poster=$build/bench/orvex-ei-control
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
for program in "$tool" "$poster" "$gtk_fixture"; do
  [ -x "$program" ] || { echo "missing $program: build with libei first" >&2; exit 1; }
done
for tool_name in gnome-shell cc python3 gdbus; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
out=${OUT:-$work/results.jsonl}
: >"$out"
paused_runs_init
python3 -c 'print(("abcde fghij " * 40)[:200], end="")' >"$work/layout.txt"
printf first >"$work/first.txt"


# The fixture window's id and frame from the window list: "id x y width
# height".
window_frame() {
  "$tool" --list | python3 -c '
import json, sys
for w in json.load(sys.stdin):
    if w["title"] == "Bench field":
        print(w["id"], w["x"], w["y"], w["width"], w["height"])
        break'
}

seat_devices() {
  gdbus call --session -d org.orvex.Shell -o /org/orvex/Shell -m org.orvex.Shell.GetInputDevices
}

# What reached the log after byte offset $2 once it has been quiet for a
# moment: a JSON object with the typed text, clicks and wheel steps.
log_since() {  # log, offset
  local size=-1 now
  for _ in $(seq 100); do
    now=$(stat -c %s "$1")
    [ "$now" = "$size" ] && break
    size=$now
    sleep 0.3
  done
  python3 -c '
import json, sys
f = open(sys.argv[1], "rb"); f.seek(int(sys.argv[2]))
typed, clicks, steps, events, exact = "", 0, 0.0, 0, True
mods = {"Shift_L", "Control_L", "Alt_L", "ISO_Level3_Shift"}
for line in f.read().decode().splitlines():
    e = json.loads(line)
    if e["type"] == "keyPress" and e["name"] not in mods:
        typed += e["text"]
    elif e["type"] == "buttonRelease":
        clicks += 1
    elif e["type"] == "scroll":
        events += 1; steps += e["dy"]; exact = exact and e["dy"] == 1 and e["dx"] == 0
print(json.dumps({"typed": typed, "clicks": clicks, "wheel_events": events,
                  "wheel_steps": steps, "one_step_each": exact}))' "$1" "$2"
}

# Runs orvex-sck-mjpeg once; appends its line: wall, pauses and the rest in
# ms, with what arrived.
program_case() {  # case, stdin, arguments...
  local kase=$1 input=$2 offset t0 t1
  shift 2
  offset=$(stat -c %s "$log")
  echo 0 >"$work/slept"
  t0=$(now_ns)
  SLEEP_TOTAL_FILE="$work/slept" LD_PRELOAD="$work/sleeps.so" \
    "$tool" --control --match "Bench field" "$@" <"$input" >/dev/null 2>"$work/program.err" ||
    echo "orvex-sck-mjpeg failed: $(cat "$work/program.err")" >&2
  t1=$(now_ns)
  python3 -c '
import json, sys
r = json.loads(sys.argv[5])
r.update({"via": "program", "case": sys.argv[1], "wall_ms": int(sys.argv[2]) / 1e6,
          "pauses_ms": int(sys.argv[3]) / 1e6, "rest_ms": (int(sys.argv[2]) - int(sys.argv[3])) / 1e6,
          "devices_before": sys.argv[4]})
print(json.dumps(r))' "$kase" "$(( t1 - t0 ))" "$(cat "$work/slept")" "$(seat_devices)" \
    "$(log_since "$log" "$offset")" >>"$out"
}

poster_case() {  # via, arguments...
  local via=$1 devices
  shift
  devices=$(seat_devices)
  "$poster" --via "$via" --log "$log" "$@" |
    python3 -c 'import json, sys; r = json.loads(sys.stdin.read()); r["devices_before"] = sys.argv[1]; print(json.dumps(r))' \
      "$devices" >>"$out" || echo "orvex-ei-control --via $via $* failed" >&2
  # Without a holder, the session's devices leave the seat before the next
  # case.
  [ -n "${holder:-}" ] && return 0
  for _ in $(seq 50); do [ "$(seat_devices)" = "(false, false)" ] && break; sleep 0.1; done
}

start_field() {
  log=$work/input-$1.log
  : >"$log"
  # No text field: it would take the keys before the window's log sees them.
  gtk_fixture_start "$gtk_fixture" "$work/field-$1.out" --title "Bench field" --size 800x500 \
    --log "$log"
  local frame=
  for _ in $(seq 100); do
    frame=$(window_frame)
    [ -n "$frame" ] && break
    sleep 0.1
  done
  [ -n "$frame" ] || { echo "the fixture window is not listed" >&2; exit 1; }
  read -r fid fx fy fw fh <<<"$frame"
  # Out of the Overview the shell starts in, and the window focused, through
  # the extension alone: no input session touches the seat.
  gdbus call --session -d org.orvex.Shell -o /org/orvex/Shell -m org.orvex.Shell.ActivateWindow \
    "uint64 $fid" >/dev/null
  for _ in $(seq 100); do
    [ "$(gdbus call --session -d org.orvex.Shell -o /org/orvex/Shell \
      -m org.orvex.Shell.GetOverviewVisible)" = "(false,)" ] && break
    sleep 0.1
  done
  tap_x=$(( fx + fw / 2 )) tap_y=$(( fy + fh * 3 / 4 ))
}

# The fixture, then the session; the next session starts in a clean
# directory (its bus address file would otherwise be taken for the new one).
end_session() {
  [ -z "${KEEP_DIR:-}" ] || cp "$work"/field-*.out "$work"/field-*.err "$work"/input-*.log "$work/gnome/shell.log" "$KEEP_DIR/" 2>/dev/null || true
  vscreen_stop "$gtk_fixture_pid"
  exec {gtk_fixture_fd}>&-
  gsession_stop
  rm -rf "$work/gnome"
}

gsession_start 1920x1080
version="GNOME Shell $(gnome-shell --version | awk '{print $3}')"
echo "libei against Notify* on $version: $runs rounds, $seats fresh seats" >&2
start_field speed
# The speed cases run on a seat that keeps a keyboard and a pointer, as the
# control tests' sessions do: what they measure is the posting, not a new
# device's binding (part 2 measures that).
"$poster" --hold &
holder=$!
pids+=("$holder")
for _ in $(seq 100); do [ "$(seat_devices)" = "(true, true)" ] && break; sleep 0.1; done
# The pointer reached no window for a few seconds after the shell's start on
# GNOME 50, whichever way it was moved: taps until one arrives, unmeasured.
for _ in $(seq 10); do
  "$poster" --via notify --log "$log" --tap "$tap_x" "$tap_y" | grep -q '"clicks":1' && break
done
for round in $(seq "$runs"); do
  order=(ei notify)
  [ $(( round % 2 )) -eq 0 ] && order=(notify ei)
  for via in "${order[@]}"; do
    poster_case "$via" --type 200
    poster_case "$via" --tap "$tap_x" "$tap_y"
    poster_case "$via" --wheel 10 "$tap_x" "$tap_y"
  done
  program_case type "$work/layout.txt" --action type
  program_case tap /dev/null --action tap --y 0.75
  program_case wheel /dev/null --action scroll --dy 500
done
vscreen_stop "$holder"
holder=
end_session

ways=(ei notify program)
for seat in $(seq "$seats"); do
  gsession_start 1920x1080
  start_field "seat$seat"
  for i in 0 1 2; do
    via=${ways[$(( (seat - 1 + i) % 3 ))]}
    if [ "$via" = program ]; then
      program_case first "$work/first.txt" --action type
    else
      poster_case "$via" --first first
    fi
    sed -i '$ s/}$/, "seat": '"$seat"', "place": '"$i"'}/' "$out"
  done
  end_session
done

python3 "$root/bench/tools/ei_control_summary.py" "$out" "$version"
