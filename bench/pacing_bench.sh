#!/usr/bin/env bash
# How many of a screen's pictures reach the movie or the stream, side by
# side in one run, on a 1920x1080 Xvfb of its own: a full-screen fixture
# window repainted in a new colour 60, then 30 times a second (each repaint adds
# 5, 3 and 1 to red, green and blue, so the colours of two consecutive
# frames tell how many repaints lie between them), captured at the same
# rate:
#   1. at 60 Hz: orvex-capture --fps 60 (H.264), ffmpeg -f x11grab
#      -framerate 60 with libx264 at the recorder's settings, and
#      orvex-sck-mjpeg --fps 60 on the window;
#   2. at 30 Hz: orvex-capture --fps 30 and ffmpeg at 30.
# For each: the pictures the screen showed from the first frame to the last
# (the repaints between them), how many of them are in the file (frames
# whose colour differs from the frame before), and CPU seconds (user +
# system, /usr/bin/time) per second captured.
#
#   bench/pacing_bench.sh    (BUILD_DIR=build by default, an optimised build;
#                             RUN_SECONDS=12 by default; BASELINE_DIR=another
#                             build whose two programs run beside ours, e.g.
#                             one from before a change)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
build=${BUILD_DIR:-$root/build}
baseline=${BASELINE_DIR:-}
fixture=$build/tests/fixture/orvex-fixture
run_seconds=${RUN_SECONDS:-12}

programs=("$build/orvex-capture/orvex-capture" "$build/sck-mjpeg/orvex-sck-mjpeg" "$fixture")
[ -n "$baseline" ] &&
  programs+=("$baseline/orvex-capture/orvex-capture" "$baseline/sck-mjpeg/orvex-sck-mjpeg")
for program in "${programs[@]}"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in Xvfb ffmpeg ffprobe od /usr/bin/time; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
vscreen_start_xvfb 1920x1080x24 Composite DAMAGE RANDR

start_painter() {  # repaints per second
  vscreen_start_fixture "$fixture" "$work/painter.out" --title Painter --geometry 1920x1080+0+0 \
    --animate --animate-fps "$1" || { echo "the fixture did not start" >&2; exit 1; }
  painter_pid=$fixture_pid
  window=$(vscreen_first_window "$work/painter.out")
}

# "shown kept" for a file (ffmpeg input options before it): the colour of
# a 4x4 square at the screen's centre, frame by frame. Between two frames,
# the repaint count k whose change (5k, 3k, k), modulo 256, is nearest.
pictures() {  # ffmpeg input arguments...
  # (The movies' closing repeat of the last frame makes the raw output warn.)
  ffmpeg -nostdin -v error "$@" -vf crop=4:4:958:538 -fps_mode passthrough \
    -f rawvideo -pix_fmt rgb24 - 2>/dev/null | od -v -An -tu1 -w48 | awk '
    function wrap(d) { d %= 256; if (d < -128) d += 256; if (d >= 128) d -= 256; return d }
    function abs(v) { return v < 0 ? -v : v }
    { r = g = b = 0
      for (i = 1; i <= 48; i += 3) { r += $i; g += $(i + 1); b += $(i + 2) }
      r /= 16; g /= 16; b /= 16
      if (NR > 1) {
        best = 0; least = 1e9
        for (k = 0; k < 25; k++) {
          e = abs(wrap(r - lr - 5 * k)) + abs(wrap(g - lg - 3 * k)) + abs(wrap(b - lb - k))
          if (e < least) { least = e; best = k }
        }
        shown += best; if (best > 0) kept++
      }
      lr = r; lg = g; lb = b }
    END { if (NR == 0) print 0, 0; else print shown + 1, kept + 1 }'
}

# label, shown, kept, seconds, cpu seconds
report() {
  awk -v n="$1" -v p="$2" -v k="$3" -v s="$4" -v c="$5" 'BEGIN {
    printf "%-34s %5d pictures shown, %5d in the file (%6.2f%%), %4d missed  %6.3f CPU s per s, %5.2f ms per picture\n",
      n, p, k, (p > 0 ? 100 * k / p : 0), p - k, (s > 0 ? c / s : 0), (k > 0 ? 1000 * c / k : 0) }'
}

cpu_of() { tail -n 1 "$1" | awk '{ print $1 + $2 }'; }  # /usr/bin/time -f "%U %S" output

record() {  # label capture-program fps
  local out="$work/movie.mp4" stopped seconds shown kept
  rm -f "$out"
  vscreen_record_for "$run_seconds" "$work/status" \
    /usr/bin/time -f "%U %S" -o "$work/time" "$2" --fps "$3" --out "$out"
  stopped=$(grep '"event":"stopped"' "$work/status" || true)
  [ -n "$stopped" ] || { echo "$1: no stopped line: $(cat "$work/status")"; return; }
  seconds=$(sed -E 's/.*"seconds":([0-9.e+-]+).*/\1/' <<<"$stopped")
  read -r shown kept < <(pictures -i "$out")
  report "$1" "$shown" "$kept" "$seconds" "$(cpu_of "$work/time")"
}

record_ffmpeg() {  # fps
  local out="$work/ffmpeg.mp4" seconds shown kept
  rm -f "$out"
  # The recorder's own H.264 settings (platform/media/ffmpeg_movie_writer.cpp)
  # and its bit rate for 1920x1080 at this rate.
  /usr/bin/time -f "%U %S" -o "$work/time" \
    ffmpeg -nostdin -v error -f x11grab -draw_mouse 0 -framerate "$1" -video_size 1920x1080 \
    -t "$run_seconds" -i "$DISPLAY" -c:v libx264 -preset ultrafast -tune zerolatency \
    -x264-params 8x8dct=1:cabac=1 -bf 0 -g $(($1 * 2)) -b:v $((1920 * 1080 * $1 * 9 / 100)) \
    -pix_fmt yuv420p -y "$out" || true
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
  read -r shown kept < <(pictures -i "$out")
  report "ffmpeg x11grab + libx264, $1 fps" "$shown" "$kept" "$seconds" "$(cpu_of "$work/time")"
}

stream() {  # label window-tool
  local out="$work/stream.mjpeg" shown kept
  /usr/bin/time -f "%U %S" -o "$work/time" \
    timeout -s TERM "$run_seconds" "$2" --window-id "$window" --fps 60 >"$out" 2>/dev/null </dev/null || true
  read -r shown kept < <(pictures -f mpjpeg -i "$out")
  report "$1" "$shown" "$kept" "$run_seconds" "$(cpu_of "$work/time")"
}

echo "1920x1080, $run_seconds s per run, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-- a painter at 60 Hz"
start_painter 60
record "orvex-capture --fps 60" "$build/orvex-capture/orvex-capture" 60
[ -n "$baseline" ] && record "baseline orvex-capture --fps 60" "$baseline/orvex-capture/orvex-capture" 60
record_ffmpeg 60
stream "orvex-sck-mjpeg --fps 60" "$build/sck-mjpeg/orvex-sck-mjpeg"
[ -n "$baseline" ] && stream "baseline orvex-sck-mjpeg --fps 60" "$baseline/sck-mjpeg/orvex-sck-mjpeg"
vscreen_stop "$painter_pid"

echo "-- a painter at 30 Hz"
start_painter 30
record "orvex-capture --fps 30" "$build/orvex-capture/orvex-capture" 30
[ -n "$baseline" ] && record "baseline orvex-capture --fps 30" "$baseline/orvex-capture/orvex-capture" 30
record_ffmpeg 30
vscreen_stop "$painter_pid"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
