#!/usr/bin/env bash
# Streaming on KDE Plasma (KWin, Wayland): orvex-sck-mjpeg against the
# pipeline a KDE user would build on the same window's screencast
# (stream_window, the cursor hidden),
#   gst-launch-1.0 pipewiresrc path=NODE ! videoconvert ! jpegenc quality=72 ! multipartmux ! fdsink
# side by side in one run, on a headless KWin session of its own (the
# listing against a KWin script is bench/kde_list_bench.sh).
#
#   bench/kde_stream_bench.sh                  uses build/ (scripts/build.sh)
#   BUILD_DIR=/path RUN_SECONDS=20 bench/kde_stream_bench.sh
#
# A maximized GTK 4 fixture window on the 1920x1080 virtual output paints a
# new colour at every frame it is allowed to draw (asked for 60 a second);
# each program streams it at --fps 60 for RUN_SECONDS, its output piped into
# orvex-mjpeg-arrivals, which stamps each part as it leaves the pipe.
# Reported: delivered parts per second, CPU per delivered part (the
# program; KWin's CPU beside it), glass-to-pipe latency (from the
# fixture painting a colour to the first part showing it; median and 90th
# percentile), peak RSS, and how many pictures the fixture drew (the
# software renderer limits how fast it can change).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
source "$root/scripts/lib/kde_session.sh"
build=${BUILD_DIR:-$root/build}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
node_tool=$build/bench/orvex-kwin-screencast-node
arrivals=$build/bench/orvex-mjpeg-arrivals
run_seconds=${RUN_SECONDS:-20}
for program in "$tool" "$gtk_fixture" "$node_tool" "$arrivals"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in kwin_wayland gst-launch-1.0 /usr/bin/time python3; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
# The node helper is no granted program: KWin offers its protocols to
# every client here (the grant is not what this measures).
export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1
ksession_start 1920x1080 "$build"
kwin_pid=$(pgrep -g "$ksession_group" -x kwin_wayland | head -n 1)
shell_pid=$kwin_pid
source "$root/bench/lib/stream_steps.sh"
open_bench_window

echo "KWin $("$work/kde/bin/kwin_wayland" --version 2>/dev/null | awk '{print $2}'), window $window ($frame), $run_seconds s each"

measure_both_sides "$window"
vscreen_stop "$node_pid"
