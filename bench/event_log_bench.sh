#!/usr/bin/env bash
# Click-to-frame offset of the event log, on an Xvfb of its own: a fixture
# window that switches colour on every press of button 1 is recorded with
# --events while xdotool clicks it CLICKS times, twice:
#
#   held:    mousedown, a human hold of 60-99 ms, mouseup;
#   no hold: xdotool click (press and release posted back to back).
#
# Clicks are 250-499 ms apart, so they do not lock onto the frame grid. For
# each click the script pairs the "down" record's "t" with the presentation
# time of the first movie frame showing the new colour (read back with
# ffprobe and ffmpeg) and reports the offset frame - record: mean, median,
# 10th and 90th percentile, its spread (largest - smallest) against the
# frame interval, and how many clicks lie within one frame interval; and
# how many "down" and "up" records each run logged.
#
#   bench/event_log_bench.sh [build-dir]   (default: build/, an optimised build)
#   CLICKS=50 FPS=60 by default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
build=${1:-$root/build}
capture=$build/orvex-capture/orvex-capture
fixture=$build/tests/fixture/orvex-fixture
clicks=${CLICKS:-50}
fps=${FPS:-60}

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

# One recording of CLICKS clicks; $1 names the run ("held" or "nohold").
run() {
  local name=$1 dir="$work/$1"
  mkdir -p "$dir"
  # The recorder reads its control words from a pipe the script holds open.
  mkfifo "$dir/control"
  "$capture" --window-id "$window" --fps "$fps" --out "$dir/clicks.mp4" --events "$dir/events.jsonl" \
    <"$dir/control" >"$dir/status" &
  local capture_pid=$!
  vscreen_track "$capture_pid"
  exec 4>"$dir/control"
  for _ in $(seq 300); do grep -q '"event":"started"' "$dir/status" && break; sleep 0.1; done
  grep -q '"event":"started"' "$dir/status" || { echo "no started line: $(cat "$dir/status")" >&2; exit 1; }

  xdotool mousemove 260 220
  sleep 0.3
  for _ in $(seq "$clicks"); do
    if [ "$name" = held ]; then
      xdotool mousedown 1
      sleep 0.0$((60 + RANDOM % 40))   # held 60-99 ms
      xdotool mouseup 1
    else
      xdotool click 1
    fi
    sleep 0.$((250 + RANDOM % 250))    # 250-499 ms apart: no phase lock with the frame grid
  done
  sleep 0.3
  echo stop >&4
  exec 4>&-
  wait "$capture_pid" || true
  grep -q '"event":"stopped"' "$dir/status" || { echo "no stopped line: $(cat "$dir/status")" >&2; exit 1; }

  # The "down" times; the frames' times and colours at a corner of the window.
  jq -r 'select(.type == "down") | .t' "$dir/events.jsonl" >"$dir/downs"
  local ups
  ups=$(jq -r 'select(.type == "up") | .t' "$dir/events.jsonl" | wc -l)
  ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of json "$dir/clicks.mp4" |
    jq -r '.frames[].pts_time' >"$dir/times"
  ffmpeg -v error -i "$dir/clicks.mp4" -vf crop=2:2:20:20 -fps_mode passthrough -f rawvideo \
    -pix_fmt rgb24 - | od -An -v -tu1 -w12 | awk '{ print ($1 > $3) ? "red" : "blue" }' >"$dir/colours"
  paste -d ' ' "$dir/times" "$dir/colours" |
    awk 'NR > 1 && $2 != previous { print $1 } { previous = $2 }' >"$dir/changes"

  local downs changes
  downs=$(wc -l <"$dir/downs")
  changes=$(wc -l <"$dir/changes")
  echo "== $name: $clicks clicks at $fps fps: $downs \"down\" and $ups \"up\" records logged" \
    "(goal $clicks and $clicks), $changes colour changes in the movie"
  [ "$downs" -eq "$changes" ] || { echo "cannot pair records with frames" >&2; return; }

  paste -d ' ' "$dir/changes" "$dir/downs" | awk '{ printf "%.3f\n", ($1 - $2) * 1000 }' |
    sort -n >"$dir/offsets"
  awk -v fps="$fps" '
    { offset[NR] = $1; sum += $1; a = $1 < 0 ? -$1 : $1
      if (a > worst) worst = a; if (a <= 1000 / fps) within++ }
    END {
      n = NR
      p10 = int(n * 0.1 + 0.5); if (p10 < 1) p10 = 1
      p90 = int(n * 0.9 + 0.5); if (p90 < 1) p90 = 1
      printf "offset frame - record (ms): mean %.1f, median %.1f, p10 %.1f, p90 %.1f, largest |offset| %.1f\n",
        sum / n, offset[int((n + 1) / 2)], offset[p10], offset[p90], worst
      printf "spread (largest - smallest): %.1f ms against a frame interval of %.1f ms\n",
        offset[n] - offset[1], 1000 / fps
      printf "within one frame interval (%.1f ms): %d of %d\n", 1000 / fps, within, n
    }' "$dir/offsets"
}

run held
run nohold
