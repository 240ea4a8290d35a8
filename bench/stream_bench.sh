#!/usr/bin/env bash
# Streaming benchmark: orvex-sck-mjpeg against ffmpeg's x11grab -> mpjpeg on
# the same virtual screen, side by side in one run.
#
#   bench/stream_bench.sh            uses build/ (scripts/build.sh)
#   BUILD_DIR=/path bench/stream_bench.sh
#   RUN_SECONDS=20 ROUNDS=2 STATIC_SECONDS=10 bench/stream_bench.sh
#
# A 1920x1080 fixture window at the screen's origin (no window manager)
# draws a new picture 60 times a second; both programs stream it at 60 fps
# for RUN_SECONDS each, in ROUNDS interleaved rounds so that background load
# falls on both alike. ffmpeg's quality is chosen first so that its frames
# are about the size of ours (as close as its scale allows). Then the window stops changing and both stream it
# for STATIC_SECONDS. Reported: delivered frames per second and how many of
# them differ from the frame before, CPU per delivered frame (the program),
# the X server's CPU beside it, peak RSS, average frame size, and CPU of one
# core on the static window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
build=${BUILD_DIR:-$root/build}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
fixture=$build/tests/fixture/orvex-fixture
run_seconds=${RUN_SECONDS:-20}
static_seconds=${STATIC_SECONDS:-10}
for program in "$tool" "$fixture"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in Xvfb ffmpeg ffprobe /usr/bin/time; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init

# ---- the screen and the window ------------------------------------------------
vscreen_start_xvfb 1920x1080x24 Composite DAMAGE

start_fixture() {  # name, extra fixture options...
  local out="$work/fixture-$1.out"
  vscreen_start_fixture "$fixture" "$out" --title "Bench" --geometry 1920x1080+0+0 --pattern \
    --color 3366cc "${@:2}" || { echo "the fixture did not start" >&2; exit 1; }
  window=$(vscreen_first_window "$out")
}

server_ticks() { awk '{print $14 + $15}' "/proc/$xvfb_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# Runs "$@" for the given seconds with standard output into a file; sets
# cpu (user + system s), rss (peak KiB), server_cpu (X server s), file.
measure() {
  local seconds=$1 name=$2
  shift 2
  file="$work/$name.out"
  local before
  before=$(server_ticks)
  /usr/bin/time -f "%U %S %M" -o "$work/$name.time" \
    timeout -s TERM "$seconds" "$@" >"$file" 2>"$work/$name.err" </dev/null || true
  local after
  after=$(server_ticks)
  # GNU time writes a "Command exited with non-zero status" line first.
  read -r user system rss < <(tail -n 1 "$work/$name.time")
  cpu=$(echo "$user + $system" | bc -l)
  server_cpu=$(echo "($after - $before) / $ticks_per_second" | bc -l)
}

# Frames that differ from the one before: the pictures a stream really shows.
changes_in() {  # a multipart JPEG file
  ffmpeg -v error -f mpjpeg -i "$1" -f framemd5 - 2>/dev/null |
    awk -F, '!/^#/ { if ($6 != last) n++; last = $6 } END { print n + 0 }'
}

frames_in() {  # a multipart JPEG file
  ffprobe -v error -f mpjpeg -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null | head -n 1
}

ours() {  # seconds name
  measure "$1" "$2" "$tool" --window-id "$window" --fps 60
}
theirs() {  # seconds name quality
  measure "$1" "$2" ffmpeg -nostdin -hide_banner -loglevel error -f x11grab -framerate 60 \
    -video_size 1920x1080 -i "$DISPLAY" -f mpjpeg -qmin 1 -q:v "$3" -
}

# Totals per program over the rounds.
declare -A total_frames total_changes total_bytes total_cpu total_server peak_rss
add_run() {  # program
  local frames
  frames=$(frames_in "$file")
  total_frames[$1]=$(( ${total_frames[$1]:-0} + ${frames:-0} ))
  total_changes[$1]=$(( ${total_changes[$1]:-0} + $(changes_in "$file") ))
  total_bytes[$1]=$(( ${total_bytes[$1]:-0} + $(stat -c %s "$file") ))
  total_cpu[$1]=$(echo "${total_cpu[$1]:-0} + $cpu" | bc -l)
  total_server[$1]=$(echo "${total_server[$1]:-0} + $server_cpu" | bc -l)
  [ "$rss" -gt "${peak_rss[$1]:-0}" ] && peak_rss[$1]=$rss
  return 0
}
report() {  # program label seconds
  local frames=${total_frames[$1]:-0}
  if [ "$frames" -gt 0 ]; then
    printf "%-28s %5.1f fps (%5.1f new pictures/s)  CPU %5.2f ms/frame  X server %5.1f %%  peak RSS %6.1f MiB  %5.1f KiB/frame\n" \
      "$2" "$(echo "$frames / $3" | bc -l)" "$(echo "${total_changes[$1]} / $3" | bc -l)" \
      "$(echo "1000 * ${total_cpu[$1]} / $frames" | bc -l)" \
      "$(echo "100 * ${total_server[$1]} / $3" | bc -l)" \
      "$(echo "${peak_rss[$1]} / 1024" | bc -l)" "$(echo "${total_bytes[$1]} / $frames / 1024" | bc -l)"
  else
    printf "%-28s no frames\n" "$2"
  fi
}

rounds=${ROUNDS:-2}
round_seconds=$(( run_seconds / rounds ))
echo "screen $DISPLAY 1920x1080, a window drawing 60 new pictures a second;"
echo "each program streams it for $(( round_seconds * rounds )) s in $rounds interleaved rounds"
start_fixture animated --animate --animate-fps 60

# ---- ffmpeg's quality: frames of about our size ------------------------------------
ours 3 calibrate-ours
calibration_frames=$(frames_in "$file")
our_frame_bytes=$(( $(stat -c %s "$file") / (calibration_frames > 0 ? calibration_frames : 1) ))
best_q=5 best_diff=-1
for q in 1 2 3 4 5 6 8 10 13 17 23 31; do
  theirs 2 "calibrate-$q" "$q"
  frames=$(frames_in "$file")
  [ "${frames:-0}" -gt 0 ] || continue
  size=$(( $(stat -c %s "$file") / frames ))
  diff=$(( size > our_frame_bytes ? size - our_frame_bytes : our_frame_bytes - size ))
  if [ "$best_diff" -lt 0 ] || [ "$diff" -lt "$best_diff" ]; then best_q=$q best_diff=$diff; fi
  [ "$size" -lt "$our_frame_bytes" ] && break
done

# ---- the changing window: rounds in turn, so background load hits both ------------
for round in $(seq "$rounds"); do
  ours "$round_seconds" "ours-$round"
  add_run ours
  theirs "$round_seconds" "theirs-$round" "$best_q"
  add_run theirs
done
report ours "orvex-sck-mjpeg --fps 60" "$(( round_seconds * rounds ))"
report theirs "ffmpeg x11grab -q:v $best_q" "$(( round_seconds * rounds ))"
if [ "${total_frames[ours]:-0}" -gt 0 ] && [ "${total_frames[theirs]:-0}" -gt 0 ]; then
  printf "CPU per frame, ours / ffmpeg's: %.2f\n" "$(echo "(${total_cpu[ours]} / ${total_frames[ours]}) / (${total_cpu[theirs]} / ${total_frames[theirs]})" | bc -l)"
fi

# ---- a window that does not change -------------------------------------------------
vscreen_stop "$fixture_pid"
start_fixture static
echo "static window, ${static_seconds} s each"
ours "$static_seconds" ours-static
printf "%-28s CPU %6.2f %% of one core (X server %5.2f %%), %s frame(s)\n" "orvex-sck-mjpeg" \
  "$(echo "100 * $cpu / $static_seconds" | bc -l)" \
  "$(echo "100 * $server_cpu / $static_seconds" | bc -l)" "$(frames_in "$file")"
theirs "$static_seconds" theirs-static "$best_q"
printf "%-28s CPU %6.2f %% of one core (X server %5.2f %%), %s frame(s)\n" "ffmpeg x11grab" \
  "$(echo "100 * $cpu / $static_seconds" | bc -l)" \
  "$(echo "100 * $server_cpu / $static_seconds" | bc -l)" "$(frames_in "$file")"
