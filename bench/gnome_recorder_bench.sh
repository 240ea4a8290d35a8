#!/usr/bin/env bash
# Recording on GNOME Shell (Wayland): orvex-capture recording the display
# against the pipeline a GNOME user would build on the same monitor's screen
# cast,
#   gst-launch-1.0 -e pipewiresrc path=NODE ! videoconvert ! x264enc speed-preset=ultrafast tune=zerolatency ! mp4mux ! filesink
# side by side in one run, on a headless GNOME Shell session of its own.
#
#   bench/gnome_recorder_bench.sh                  uses build/ (scripts/build.sh)
#   BUILD_DIR=/path RUN_SECONDS=30 STILL_SECONDS=10 bench/gnome_recorder_bench.sh
#
# A maximized GTK 4 fixture window on the 1920x1080 virtual monitor paints a
# new colour at every frame it may draw (asked for 60 a second). Each side
# records the monitor at 60 fps for RUN_SECONDS (ultrafast: the recorder's
# own preset). Reported: pictures the fixture drew (each one a picture the
# shell produced for the monitor) against frames written (ffprobe counts
# them; the share lost, goal at most 1 %), CPU seconds per recorded second
# (goal: at most GStreamer's), peak RSS, and the recorder's CPU on a still
# screen (goal: under 3 % of a core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
build=${BUILD_DIR:-$root/build}
capture=$build/orvex-capture/orvex-capture
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
node_tool=$build/bench/orvex-screencast-node
run_seconds=${RUN_SECONDS:-30}
still_seconds=${STILL_SECONDS:-10}
for program in "$capture" "$gtk_fixture" "$node_tool"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in gnome-shell gst-launch-1.0 ffprobe ffmpeg python3 /usr/bin/time bc; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done
gst-inspect-1.0 x264enc >/dev/null 2>&1 ||
  { echo "missing GStreamer's x264enc (gstreamer1.0-plugins-ugly)" >&2; exit 1; }

vscreen_init
gsession_start 1920x1080
display=$("$capture" --list | sed -n 's/.*"displays":\[{[^}]*"id":\([0-9]*\).*/\1/p')
[ -n "$display" ] || { echo "no display listed" >&2; exit 1; }

gtk_fixture_start "$gtk_fixture" "$work/fixture.out" --title "Bench window" \
  --app-id org.orvex.Bench --maximize --animate 60
sleep 2

mkfifo "$work/hold"
exec {hold_fd}<>"$work/hold"

source "$root/bench/lib/recorder_steps.sh"

echo "GNOME Shell $(gnome-shell --version | grep -oE '[0-9.]+$'), display $display (1920x1080)," \
  "fixture repainting every frame, ${run_seconds} s at 60 fps"

measure orvex "$run_seconds" "$capture" --display "$display" --fps 60 --out "$work/orvex.mp4"
report "orvex-capture --display --fps 60" "$work/orvex.mp4" "$run_seconds"
grep -o '"warning":"[^"]*"' "$work/orvex.out" | sort | uniq -c | sed 's/^/    /' || true

# The reference reads the same kind of stream: a RecordMonitor screen cast
# of the same connector, with the cursor left out.
measure_reference --monitor Meta-0

measure_still screen --display "$display"
