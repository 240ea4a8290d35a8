#!/usr/bin/env bash
# What leaving a process's windows out of a display recording costs, on a
# 1920x1080 Xvfb of its own: a full-screen fixture window repainted in a
# new colour at 60 fps, and over it an 800x600 window of a second fixture
# process. The display is recorded at 60 fps (H.264), alternately without
# and with --exclude-pid naming that second process, RUNS times each.
# Reports frames written against frames expected (fps x seconds), the
# pictures the screen showed meanwhile and how many of them the movie misses
# (the full-screen window steps its red channel by 5 with every repaint, so
# the colour difference between two frames of the movie counts the repaints
# between them), and CPU seconds per recorded second: the recorder's (from
# /usr/bin/time) and the X server's (from /proc), which does the composing,
# and their sum.
#
#   bench/exclusion_bench.sh      (BUILD_DIR=build by default, an optimised build;
#                                  RUN_SECONDS=20, RUNS=2 and CONTENT_FPS=60,
#                                  the repaints per second, by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
build=${BUILD_DIR:-$root/build}
capture=$build/orvex-capture/orvex-capture
fixture=$build/tests/fixture/orvex-fixture
run_seconds=${RUN_SECONDS:-20}
runs=${RUNS:-2}
fps=60
content_fps=${CONTENT_FPS:-60}

for tool in "$capture" "$fixture"; do
  [ -x "$tool" ] || { echo "missing $tool: build the orvex-capture and orvex-fixture targets" >&2; exit 1; }
done

vscreen_init
vscreen_start_xvfb 1920x1080x24 Composite DAMAGE RANDR

vscreen_start_fixture "$fixture" "$work/screen.out" --title Bench --geometry 1920x1080+0+0 \
  --animate --animate-fps "$content_fps" ${FIXTURE_ARGS:-} || { echo "the full-screen fixture did not start" >&2; exit 1; }
vscreen_start_fixture "$fixture" "$work/excluded.out" --title Terminal --geometry 800x600+200+150 \
  --color 202020 --mark e0e0e0,20,20,400,16 || { echo "the excluded fixture did not start" >&2; exit 1; }
excluded_pid=$fixture_pid

# CPU seconds the X server has used so far (user + system).
server_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$xvfb_pid/stat"
}

# label, frames, expected, seconds, recorder cpu s, server cpu s, shown, missed
report() {
  awk -v n="$1" -v f="$2" -v e="$3" -v s="$4" -v c="$5" -v x="$6" -v p="$7" -v m="$8" 'BEGIN {
    printf "%-22s %5d / %-5d frames (%5.2f%% dropped), %5d pictures shown, %4d missed (%5.2f%%)  CPU s per s: recorder %.3f  server %.3f  sum %.3f\n",
      n, f, e, (e > 0 ? 100 * (e - f) / e : 0), p, m, (p > 0 ? 100 * m / p : 0), c / s, x / s, (c + x) / s }'
}

# "shown missed" for a movie: the red channel of a spot the excluded window
# never covers, frame by frame; each repaint adds 5 (modulo 256).
pictures() {  # movie
  ffmpeg -nostdin -v error -i "$1" -vf crop=4:4:1700:900 -fps_mode passthrough \
    -f rawvideo -pix_fmt rgb24 - | od -v -An -tu1 -w48 | awk '
    { r = 0; for (i = 1; i <= 48; i += 3) r += $i; r /= 16
      if (NR > 1) { d = (r - last) % 256; if (d < 0) d += 256; steps = int(d / 5 + 0.5)
                    shown += steps; if (steps > 1) missed += steps - 1 }
      last = r }
    END { print shown + 1, missed + 0 }'
}

record() {  # label, extra recorder options...
  local label=$1 out="$work/movie.mp4"
  shift
  rm -f "$out"
  local before after
  before=$(server_cpu)
  vscreen_record_for "$run_seconds" "$work/status" \
    /usr/bin/time -f "%U %S" -o "$work/time" "$capture" --fps $fps --out "$out" "$@"
  after=$(server_cpu)
  local stopped frames seconds user sys
  stopped=$(grep '"event":"stopped"' "$work/status" || true)
  [ -n "$stopped" ] || { echo "$label: no stopped line: $(cat "$work/status")"; return; }
  frames=$(sed -E 's/.*"frames":([0-9]+).*/\1/' <<<"$stopped")
  seconds=$(sed -E 's/.*"seconds":([0-9.e+-]+).*/\1/' <<<"$stopped")
  read -r user sys < <(tail -n 1 "$work/time")
  read -r shown missed < <(pictures "$out")
  report "$label" "$frames" "$(awk -v s="$seconds" -v f=$fps 'BEGIN { printf "%d", s * f }')" \
    "$seconds" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
    "$(awk -v a="$after" -v b="$before" 'BEGIN { print a - b }')" "$shown" "$missed"
}

echo "1920x1080, $fps fps, content repainted $content_fps times a second, $run_seconds s per run, $runs runs each, $(nproc) cores"
for run in $(seq "$runs"); do
  record "without --exclude-pid"
  record "with --exclude-pid" --exclude-pid "$excluded_pid"
done
