#!/usr/bin/env bash
# How many of a screen's pictures reach the movie or the stream, ours beside
# ffmpeg's x11grab, side by side in each run, on a 1920x1080 Xvfb of its own.
# The exact painter (orvex-exact-painter) maps a window covering the screen,
# waits 2 s, then for 10 s fills it with a new colour at exact deadlines,
# 60, then 30 times a second (601 or 301 pictures, each fill's colour naming
# its number). Each capture starts 0.5 s before the painting and stops 11 s
# later, with a new painter, at the painter's rate:
#   - orvex-capture --fps N (H.264) of the display, the painter an
#     override-redirect window;
#   - ffmpeg -f x11grab -framerate N with libx264 at the recorder's settings;
#   - orvex-sck-mjpeg --window-id ... --fps N into a file, the painter an
#     ordinary top-level window it lists;
#   - the same two programs of BASELINE_DIR, when given (a build from before
#     a change).
# For each: the load average (1 min) when it started; the pictures painted,
# how many of them a frame shows, the frames between the first and the last
# change that repeat the frame before, the pictures missing although they
# stood on screen for 1.5 intervals or more; CPU seconds (user + system,
# /usr/bin/time) per second captured.
#
#   bench/pacing_bench.sh    (BUILD_DIR=build by default, an optimised build;
#                             RUNS=5 by default; BASELINE_DIR=another build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
build=${BUILD_DIR:-$root/build}
baseline=${BASELINE_DIR:-}
runs=${RUNS:-5}
painter=$build/orvex-exact-painter
count_pictures=$root/bench/tools/painted_pictures.py

programs=("$build/orvex-capture/orvex-capture" "$build/sck-mjpeg/orvex-sck-mjpeg" "$painter")
[ -n "$baseline" ] &&
  programs+=("$baseline/orvex-capture/orvex-capture" "$baseline/sck-mjpeg/orvex-sck-mjpeg")
for program in "${programs[@]}"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in Xvfb ffmpeg ffprobe python3 timeout /usr/bin/time; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
vscreen_start_xvfb 1920x1080x24 Composite DAMAGE RANDR

# Maps a new painter (painter options...) and waits until the painting is
# 0.5 s away. Sets $painter_pid and $window.
start_painter() {
  : >"$work/painter.log"
  "$painter" --seconds 10 --wait 2 "$@" >"$work/painter.log" 2>"$work/painter.err" &
  painter_pid=$!
  vscreen_track "$painter_pid"
  local _
  for _ in $(seq 100); do grep -q '^window ' "$work/painter.log" && break; sleep 0.05; done
  window=$(awk '/^window /{ print $2 }' "$work/painter.log")
  [ -n "$window" ] || { echo "the painter did not start: $(cat "$work/painter.err")" >&2; exit 1; }
  sleep 1.5
}

load() { cut -d' ' -f1 /proc/loadavg; }
cpu_of() { tail -n 1 "$1" | awk '{ print $1 + $2 }'; }  # /usr/bin/time -f "%U %S" output

# label, load, seconds captured, CPU seconds, ffmpeg input arguments...
report() {
  local label=$1 at_load=$2 seconds=$3 cpu=$4 painted kept repeats missing _
  shift 4
  read -r painted kept repeats missing _ < <(python3 "$count_pictures" "$work/painter.log" "$@")
  awk -v n="$label" -v l="$at_load" -v p="$painted" -v k="$kept" -v r="$repeats" -v m="$missing" \
    -v s="$seconds" -v c="$cpu" 'BEGIN {
    printf "%-30s load %5.2f  %4d painted, %4d in the file (%6.2f%%), %3d repeated, %3d long ones missed  %6.3f CPU s per s\n",
      n, l, p, k, (p > 0 ? 100 * k / p : 0), r, m, (s > 0 ? c / s : 0) }'
}

record() {  # label capture-program fps
  local out="$work/movie.mp4" stopped seconds at_load
  rm -f "$out"
  start_painter --fps "$3"
  at_load=$(load)
  vscreen_record_for 11 "$work/status" \
    /usr/bin/time -f "%U %S" -o "$work/time" "$2" --fps "$3" --out "$out"
  vscreen_stop "$painter_pid"
  stopped=$(grep '"event":"stopped"' "$work/status" || true)
  [ -n "$stopped" ] || { echo "$1: no stopped line: $(cat "$work/status")"; return; }
  seconds=$(sed -E 's/.*"seconds":([0-9.e+-]+).*/\1/' <<<"$stopped")
  report "$1" "$at_load" "$seconds" "$(cpu_of "$work/time")" -i "$out"
}

record_ffmpeg() {  # fps
  local out="$work/ffmpeg.mp4" seconds at_load
  rm -f "$out"
  start_painter --fps "$1"
  at_load=$(load)
  # The recorder's own H.264 settings (platform/media/ffmpeg_movie_writer.cpp)
  # and its bit rate for 1920x1080 at this rate.
  /usr/bin/time -f "%U %S" -o "$work/time" \
    ffmpeg -nostdin -v error -f x11grab -draw_mouse 0 -framerate "$1" -video_size 1920x1080 \
    -t 11 -i "$DISPLAY" -c:v libx264 -preset ultrafast -tune zerolatency \
    -x264-params 8x8dct=1:cabac=1 -bf 0 -g $(($1 * 2)) -b:v $((1920 * 1080 * $1 * 9 / 100)) \
    -pix_fmt yuv420p -y "$out" || true
  vscreen_stop "$painter_pid"
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
  report "ffmpeg x11grab, $1 fps" "$at_load" "$seconds" "$(cpu_of "$work/time")" -i "$out"
}

stream() {  # label window-tool fps
  local out="$work/stream.mjpeg" at_load
  start_painter --fps "$3" --managed --title Painter
  at_load=$(load)
  /usr/bin/time -f "%U %S" -o "$work/time" \
    timeout -s TERM 11 "$2" --window-id "$window" --fps "$3" >"$out" 2>/dev/null </dev/null || true
  vscreen_stop "$painter_pid"
  report "$1" "$at_load" 11 "$(cpu_of "$work/time")" -f mpjpeg -i "$out"
}

echo "1920x1080, 11 s per capture, $(nproc) cores"
for run in $(seq "$runs"); do
  for fps in 60 30; do
    echo "-- run $run, $fps Hz"
    record "orvex-capture" "$build/orvex-capture/orvex-capture" "$fps"
    if [ -n "$baseline" ]; then
      record "before: orvex-capture" "$baseline/orvex-capture/orvex-capture" "$fps"
    fi
    record_ffmpeg "$fps"
    stream "orvex-sck-mjpeg" "$build/sck-mjpeg/orvex-sck-mjpeg" "$fps"
    if [ -n "$baseline" ]; then
      stream "before: orvex-sck-mjpeg" "$baseline/sck-mjpeg/orvex-sck-mjpeg" "$fps"
    fi
  done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
