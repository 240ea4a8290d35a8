#!/usr/bin/env bash
# The recorder against ffmpeg's own screen grabber, side by side in one run,
# on a 1920x1080 Xvfb of its own:
#   1. a screen whose content changes every frame, 60 fps, H.264:
#      orvex-capture, then ffmpeg -f x11grab with libx264 at the same preset;
#   2. the same with HEVC (orvex-capture only);
#   3. a still screen (orvex-capture), for its idle cost.
# Reports frames written against frames expected (fps x seconds), CPU
# seconds per recorded second and peak RSS. ffmpeg grabs at a fixed rate
# whether or not the screen changed, so its file also tells how many distinct
# pictures the screen really showed: the most any recorder can keep.
#
#   bench/recorder_bench.sh       (BUILD_DIR=build by default, an optimised build;
#                                  RUN_SECONDS=30 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
build=${BUILD_DIR:-$root/build}
capture=$build/orvex-capture/orvex-capture
fixture=$build/tests/fixture/orvex-fixture
run_seconds=${RUN_SECONDS:-30}
fps=60
# What the recorder uses for H.264 (platform/media/ffmpeg_movie_writer.cpp)
# and its bit rate for 1920x1080 at 60 fps.
x264_args=(-preset ultrafast -tune zerolatency -x264-params 8x8dct=1:cabac=1 -bf 0 -g $((fps * 2)) -b:v 11197440)

for tool in "$capture" "$fixture"; do
  [ -x "$tool" ] || { echo "missing $tool: build the orvex-capture and orvex-fixture targets" >&2; exit 1; }
done

vscreen_init
vscreen_start_xvfb 1920x1080x24 Composite DAMAGE RANDR

start_screen() {  # $1: "animate" or "still"
  local extra=()
  [ "$1" = animate ] && extra=(--animate --animate-fps $fps)
  vscreen_start_fixture "$fixture" "$work/fixture.log" --title Bench --geometry 1920x1080+0+0 \
    ${FIXTURE_ARGS:-} "${extra[@]}" || { echo "the fixture did not start" >&2; exit 1; }
  screen_pid=$fixture_pid
}
stop_screen() { vscreen_stop "$screen_pid"; }

# name, frames, expected, seconds, cpu seconds, peak rss kB
report() {
  awk -v n="$1" -v f="$2" -v e="$3" -v s="$4" -v c="$5" -v m="$6" 'BEGIN {
    printf "%-28s %7d / %-7d frames (%5.2f%% dropped)  %6.3f CPU s per s  peak RSS %6.1f MiB\n",
      n, f, e, (e > 0 ? 100 * (e - f) / e : 0), (s > 0 ? c / s : 0), m / 1024 }'
}

record() {  # $1 label, $2 codec
  local out="$work/$2.mp4"
  rm -f "$out"
  vscreen_record_for "$run_seconds" "$work/status" \
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$capture" --fps $fps --codec "$2" --out "$out"
  local stopped frames seconds
  stopped=$(grep '"event":"stopped"' "$work/status" || true)
  [ -n "$stopped" ] || { echo "$1: no stopped line: $(cat "$work/status")"; return; }
  frames=$(sed -E 's/.*"frames":([0-9]+).*/\1/' <<<"$stopped")
  seconds=$(sed -E 's/.*"seconds":([0-9.e+-]+).*/\1/' <<<"$stopped")
  read -r user sys rss < <(tail -n 1 "$work/time")
  report "$1" "$frames" "$(awk -v s="$seconds" -v f=$fps 'BEGIN { printf "%d", s * f }')" "$seconds" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$rss"
}

record_ffmpeg() {
  local out="$work/ffmpeg.mp4"
  /usr/bin/time -f "%U %S %M" -o "$work/time" \
    ffmpeg -nostdin -v error -f x11grab -draw_mouse 0 -framerate $fps -video_size 1920x1080 -t "$run_seconds" \
    -i "$DISPLAY" -c:v libx264 "${x264_args[@]}" -pix_fmt yuv420p -y "$out" || true
  local frames seconds
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$out")
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
  read -r user sys rss < <(tail -n 1 "$work/time")
  report "ffmpeg x11grab + libx264" "$frames" "$(awk -v s="$seconds" -v f=$fps 'BEGIN { printf "%d", s * f }')" \
    "$seconds" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$rss"
  local distinct
  distinct=$(ffmpeg -nostdin -v error -i "$out" -vf "scale=192:108,mpdecimate=hi=1:lo=1:frac=0:max=0" \
    -fps_mode vfr -f framemd5 - | grep -vc '^#')
  echo "  distinct pictures on screen in ffmpeg's grab: $distinct ($(awk -v d="$distinct" -v s="$seconds" \
    'BEGIN { printf "%.1f", d / s }') per second)"
}

echo "1920x1080, $fps fps, $run_seconds s per run, $(nproc) cores"
start_screen animate
record "orvex-capture H.264" h264
record_ffmpeg
record "orvex-capture HEVC" hevc
stop_screen
start_screen still
record "orvex-capture H.264, still" h264
stop_screen
