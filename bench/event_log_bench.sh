#!/usr/bin/env bash
# Click-to-frame offset of the event log, on an Xvfb of its own: a fixture
# window that switches colour on every press of button 1 is recorded with
# --events while xdotool clicks it CLICKS times (50 by default) with a human
# hold and irregular gaps. For each click the script pairs the "down"
# record's "t" with the presentation time of the first movie frame showing
# the new colour (read back with ffprobe and ffmpeg) and reports the offset
# frame − record: mean, median, 90th percentile and largest magnitude, and
# how many clicks lie within one frame interval (the goal).
#
#   bench/event_log_bench.sh [build-dir]   (default: build/, an optimised build)
#   CLICKS=50 FPS=30 by default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
build=${1:-$root/build}
capture=$build/orvex-capture/orvex-capture
fixture=$build/tests/fixture/orvex-fixture
clicks=${CLICKS:-50}
fps=${FPS:-30}

for tool in "$capture" "$fixture"; do
  [ -x "$tool" ] || { echo "missing $tool: build the orvex-capture and orvex-fixture targets" >&2; exit 1; }
done
for tool in Xvfb xdotool ffprobe ffmpeg jq od awk; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

vscreen_init
vscreen_start_xvfb 1280x800x24 Composite DAMAGE XTEST RANDR
vscreen_start_fixture "$fixture" "$work/fixture.log" --title Clicks --geometry 320x240+100+100 \
  --color 0000ff --click-color ff0000 || { echo "the fixture did not come up" >&2; exit 1; }
window=$(vscreen_first_window "$work/fixture.log")

# The recorder reads its control words from a pipe the script holds open.
mkfifo "$work/control"
"$capture" --window-id "$window" --fps "$fps" --out "$work/clicks.mp4" --events "$work/events.jsonl" \
  <"$work/control" >"$work/status" &
capture_pid=$!
vscreen_track "$capture_pid"
exec 4>"$work/control"
for _ in $(seq 300); do grep -q '"event":"started"' "$work/status" && break; sleep 0.1; done
grep -q '"event":"started"' "$work/status" || { echo "no started line: $(cat "$work/status")" >&2; exit 1; }

xdotool mousemove 260 220
sleep 0.3
for _ in $(seq "$clicks"); do
  xdotool mousedown 1
  sleep 0.0$((60 + RANDOM % 40))       # held 60-99 ms
  xdotool mouseup 1
  sleep 0.$((250 + RANDOM % 250))      # 250-499 ms apart: no phase lock with the frame grid
done
sleep 0.3
echo stop >&4
exec 4>&-
wait "$capture_pid" || true
grep -q '"event":"stopped"' "$work/status" || { echo "no stopped line: $(cat "$work/status")" >&2; exit 1; }

# The "down" times; the frames' times and colours at a corner of the window.
jq -r 'select(.type == "down") | .t' "$work/events.jsonl" >"$work/downs"
ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of json "$work/clicks.mp4" |
  jq -r '.frames[].pts_time' >"$work/times"
ffmpeg -v error -i "$work/clicks.mp4" -vf crop=2:2:20:20 -fps_mode passthrough -f rawvideo \
  -pix_fmt rgb24 - | od -An -v -tu1 -w12 | awk '{ print ($1 > $3) ? "red" : "blue" }' >"$work/colours"
paste -d ' ' "$work/times" "$work/colours" |
  awk 'NR > 1 && $2 != previous { print $1 } { previous = $2 }' >"$work/changes"

downs=$(wc -l <"$work/downs")
changes=$(wc -l <"$work/changes")
echo "$clicks clicks at $fps fps: $downs \"down\" records, $changes colour changes in the movie"
[ "$downs" -eq "$changes" ] || { echo "cannot pair records with frames" >&2; exit 1; }

paste -d ' ' "$work/changes" "$work/downs" | awk '{ printf "%.3f\n", ($1 - $2) * 1000 }' |
  sort -n >"$work/offsets"
awk -v fps="$fps" '
  { offset[NR] = $1; sum += $1; a = $1 < 0 ? -$1 : $1
    if (a > worst) worst = a; if (a <= 1000 / fps) within++ }
  END {
    n = NR
    p10 = int(n * 0.1 + 0.5); if (p10 < 1) p10 = 1
    p90 = int(n * 0.9 + 0.5); if (p90 < 1) p90 = 1
    printf "offset frame - record (ms): mean %.1f, median %.1f, p10 %.1f, p90 %.1f, largest |offset| %.1f\n",
      sum / n, offset[int((n + 1) / 2)], offset[p10], offset[p90], worst
    printf "within one frame interval (%.1f ms): %d of %d\n", 1000 / fps, within, n
  }' "$work/offsets"
