#!/usr/bin/env bash
# Recording on KDE Plasma (KWin, Wayland): orvex-capture recording a window
# against the pipeline a KDE user would build on the same window's
# screencast (stream_window),
#   gst-launch-1.0 -e pipewiresrc path=NODE ! videoconvert ! x264enc speed-preset=ultrafast tune=zerolatency ! mp4mux ! filesink
# side by side in one run, on a headless KWin session of its own (a
# headless KWin never finishes a frame of its output, so a window it is).
#
#   bench/kde_recorder_bench.sh                  uses build/ (scripts/build.sh)
#   BUILD_DIR=/path RUN_SECONDS=30 STILL_SECONDS=10 bench/kde_recorder_bench.sh
#
# A maximized GTK 4 fixture window on the 1920x1080 virtual output paints a
# new colour at every frame it may draw (asked for 60 a second). Each side
# records the window at 60 fps for RUN_SECONDS (ultrafast: the recorder's
# own preset). Reported: pictures the fixture drew (each one a picture the
# compositor produced for the window) against frames written (ffprobe counts
# them; the share lost, goal at most 1 %), CPU seconds per recorded second
# (goal: at most GStreamer's), peak RSS, and the recorder's CPU on a still
# window (goal: under 3 % of a core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
source "$root/scripts/lib/kde_session.sh"
build=${BUILD_DIR:-$root/build}
capture=$build/orvex-capture/orvex-capture
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
node_tool=$build/bench/orvex-kwin-screencast-node
run_seconds=${RUN_SECONDS:-30}
still_seconds=${STILL_SECONDS:-10}
for program in "$capture" "$gtk_fixture" "$node_tool"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in kwin_wayland gst-launch-1.0 ffprobe ffmpeg python3 /usr/bin/time bc; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done
gst-inspect-1.0 x264enc >/dev/null 2>&1 ||
  { echo "missing GStreamer's x264enc (gstreamer1.0-plugins-ugly)" >&2; exit 1; }

vscreen_init
# The node helper is no granted program: KWin offers its protocols to
# every client here (the grant is not what this measures).
export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1
ksession_start 1920x1080 "$build"

gtk_fixture_start "$gtk_fixture" "$work/fixture.out" --title "Bench window" \
  --app-id org.orvex.Bench --maximize --animate 60
sleep 2
window=$("$capture" --list | python3 -c 'import json,sys
w=[w for w in json.load(sys.stdin)["windows"] if w["title"]=="Bench window"]
print(w[0]["id"] if w else "")')
[ -n "$window" ] || { echo "the fixture window is not listed" >&2; exit 1; }

mkfifo "$work/hold"
exec {hold_fd}<>"$work/hold"

source "$root/bench/lib/recorder_steps.sh"

echo "KWin $("$work/kde/bin/kwin_wayland" --version 2>/dev/null | awk '{print $2}'), window $window (maximized)," \
  "fixture repainting every frame, ${run_seconds} s at 60 fps"

measure orvex "$run_seconds" "$capture" --window-id "$window" --fps 60 --out "$work/orvex.mp4"
report "orvex-capture --window-id --fps 60" "$work/orvex.mp4" "$run_seconds"
grep -o '"warning":"[^"]*"' "$work/orvex.out" | sort | uniq -c | sed 's/^/    /' || true

# The reference reads the same kind of stream: a stream_window screencast
# of the same window, with the cursor left out.
measure_reference "$window"

measure_still window --window-id "$window"
