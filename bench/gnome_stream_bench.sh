#!/usr/bin/env bash
# Streaming on GNOME Shell (Wayland): orvex-sck-mjpeg against the pipeline a
# GNOME user would build on the same window's screen cast,
#   gst-launch-1.0 pipewiresrc path=NODE ! videoconvert ! jpegenc quality=72 ! multipartmux ! fdsink
# side by side in one run, on a headless GNOME Shell session of its own.
#
#   bench/gnome_stream_bench.sh                  uses build/ (scripts/build.sh)
#   BUILD_DIR=/path RUN_SECONDS=20 bench/gnome_stream_bench.sh
#
# A maximized GTK 4 fixture window on the 1920x1080 virtual monitor paints a
# new colour at every frame it is allowed to draw (asked for 60 a second);
# each program streams it at --fps 60 for RUN_SECONDS, its output piped into
# orvex-mjpeg-arrivals, which stamps each part as it leaves the pipe.
# Reported: delivered parts per second, CPU per delivered part (the
# program; the shell's CPU beside it), glass-to-pipe latency (from the
# fixture painting a colour to the first part showing it; median and 90th
# percentile), peak RSS, and how many pictures the fixture drew (the
# software renderer limits how fast it can change).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
build=${BUILD_DIR:-$root/build}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
node_tool=$build/bench/orvex-screencast-node
arrivals=$build/bench/orvex-mjpeg-arrivals
run_seconds=${RUN_SECONDS:-20}
for program in "$tool" "$gtk_fixture" "$node_tool" "$arrivals"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in gnome-shell gst-launch-1.0 /usr/bin/time python3; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
gsession_start 1920x1080
shell_pid=$(pgrep -g "$gsession_group" -x gnome-shell | head -n 1)
source "$root/bench/lib/stream_steps.sh"
open_bench_window

echo "GNOME Shell $(gnome-shell --version | awk '{print $3}'), window $window ($frame), $run_seconds s each"

measure_both_sides "$window"
vscreen_stop "$node_pid"
