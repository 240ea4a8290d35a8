# shellcheck shell=bash
# The steps the Wayland recorder benchmarks share: one side measured while
# it records (ended with SIGINT), and its lines of figures (pictures drawn
# against frames written, by count and by colour); the reference on a
# screencast node, and the recorder on a still target. Sourced once $work,
# $root, $capture, $node_tool, $run_seconds, $still_seconds, $gtk_fixture_fd
# and $hold_fd (a descriptor held open as the programs' standard input) are
# set, with the fixture's output in $work/fixture.out.

source "$root/bench/lib/screencast_node.sh"

paints_now() { grep -c '^paint' "$work/fixture.out" || true; }
frames_of() {  # file
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1" 2>/dev/null || echo 0
}

# Runs "$@" for the given seconds, ending it with SIGINT (both sides finish
# their file on it); sets cpu (s), rss (KiB), paints (count), before (the
# paints made until it started).
measure() {  # name seconds command...
  local name=$1 seconds=$2
  shift 2
  before=$(paints_now)
  # Standard input stays open (end of input would stop the recorder).
  /usr/bin/time -f "%U %S %M" -o "$work/$name.time" \
    timeout -s INT -k 30 "$seconds" "$@" >"$work/$name.out" 2>"$work/$name.err" <&"$hold_fd" || true
  paints=$(( $(paints_now) - before ))
  read -r user sys rss < <(grep -E '^[0-9.]+ [0-9.]+ [0-9]+$' "$work/$name.time" | tail -n 1)
  cpu=$(echo "$user + $sys" | bc -l)
}

report() {  # label file seconds
  local frames lost
  frames=$(frames_of "$2")
  lost=$(echo "p = $paints; if (p > $3 * 60) p = $3 * 60; if (p > 0) (1 - $frames / p) * 100 else 0" | bc -l)
  printf '%-34s pictures %5d  frames %5d  lost %5.1f %%  CPU %.3f s per recorded s  peak RSS %d MiB\n' \
    "$1" "$paints" "$frames" "$lost" "$(echo "$cpu / $3" | bc -l)" $((rss / 1024))
  # By colour: only the pictures drawn from the file's first frame to its
  # last, each frame matched to the paint it shows.
  read -r shown span missing old < <(python3 "$root/bench/tools/paint_sequence.py" "$2" \
    "$work/fixture.out" "$before")
  printf '%-34s while it recorded: %d pictures, %d in the file, %d lost (%.1f %%); %d frames of an older picture\n' \
    "" "$span" "$shown" "$missing" "$(echo "if ($span > 0) $missing / $span * 100 else 0" | bc -l)" "$old"
}

# The reference: GStreamer's x264 pipeline on the node "$node_tool" "$@"
# opens, for run_seconds, with its lines of figures.
measure_reference() {  # node tool arguments...
  start_screencast_node "$@"
  measure gstreamer "$run_seconds" gst-launch-1.0 -e pipewiresrc path="$node" do-timestamp=true \
    ! videoconvert ! x264enc speed-preset=ultrafast tune=zerolatency \
    ! mp4mux ! filesink location="$work/gstreamer.mp4"
  report "gst-launch-1.0 pipewiresrc x264enc" "$work/gstreamer.mp4" "$run_seconds"
  kill -TERM "$node_pid" 2>/dev/null || true
}

# The fixture stops painting; the recorder's CPU on the still target
# ("$@": its target arguments) for still_seconds, and its file's frames.
measure_still() {  # what (screen, window) target arguments...
  local what=$1
  shift
  echo "animate 0" >&"$gtk_fixture_fd"
  sleep 1
  measure still "$still_seconds" "$capture" "$@" --fps 60 --out "$work/still.mp4"
  printf 'still %s: orvex-capture CPU %.1f %% of a core over %d s; the file plays: %s frames\n' \
    "$what" "$(echo "$cpu / $still_seconds * 100" | bc -l)" "$still_seconds" \
    "$(frames_of "$work/still.mp4")"
}
