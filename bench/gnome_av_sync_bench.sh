#!/usr/bin/env bash
# How far apart sound and picture land in a GNOME recording with
# --system-audio, measured against when the picture really reached the
# screen.
#
#   bench/gnome_av_sync_bench.sh       (BUILD_DIR=build by default; BURSTS=8)
#
# On a headless GNOME Shell session of its own (PipeWire's PulseAudio
# service, a null sink as the speakers), orvex-capture records a GTK 4
# fixture window at 30 fps with --system-audio. Every 1.5 s a 1 kHz tone
# burst starts playing (pacat, 20 ms latency) and at the same moment the
# fixture changes colour; the fixture logs the presentation time the shell
# gave the frame that shows the new colour. Per burst the script prints
# the offset in the movie (sound later when positive), the offset the
# fixture and the player give (the burst heard when it was written plus the
# sound queued ahead of it, against the frame's presentation time) and
# their difference, the recorder's error (goal: within 40 ms).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
build=${BUILD_DIR:-$root/build}
capture=$build/orvex-capture/orvex-capture
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
bursts=${BURSTS:-8}
for program in "$capture" "$gtk_fixture"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in gnome-shell pacat pactl ffprobe ffmpeg python3; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
gsession_start 1280x800
gtk_fixture_start "$gtk_fixture" "$work/fixture.out" --title "Sync bench" \
  --app-id org.orvex.SyncBench --size 320x240 --color 3366cc
sleep 1

mkfifo "$work/control"
"$capture" --match "Sync bench" --fps 30 --system-audio --out "$work/sync.mp4" \
  <"$work/control" >"$work/status" 2>"$work/capture.err" &
capture_pid=$!
pids+=("$capture_pid")
exec {control_fd}>"$work/control"
for _ in $(seq 300); do grep -q '"started"' "$work/status" && break; sleep 0.1; done
grep -q '"started"' "$work/status" || { echo "the recorder did not start: $(cat "$work/status" "$work/capture.err")" >&2; exit 1; }

python3 "$root/bench/tools/av_sync.py" play "$work/fixture.out.in" "$bursts" "$work/bursts"
echo stop >&"$control_fd"
exec {control_fd}>&-
wait "$capture_pid" || { echo "the recorder failed: $(cat "$work/status" "$work/capture.err")" >&2; exit 1; }

python3 "$root/bench/tools/av_sync.py" measure "$work/sync.mp4" "$work/fixture.out" "$work/bursts"
