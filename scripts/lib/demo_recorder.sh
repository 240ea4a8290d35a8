# shellcheck shell=bash
# The demonstration's talk with a running orvex-capture: its status lines go
# to $work/status, its control words come from file descriptor 4, and
# $capture_pid is its process.

# Starts "$capture" on the phone's window with the event log, its standard
# input a pipe the demo holds open on descriptor 4, and tracks it. Sets
# $movie and $events.
recorder_start() {
  movie=$stream_out/recording.mp4
  events=$stream_out/recording.events.jsonl
  mkfifo "$work/control"
  printf '$ %s \\\n    %s\n' "$capture --out recording.mp4 --match iphone --fps 30" \
    "--events recording.events.jsonl --keys   (control words on standard input)"
  "$capture" --out "$movie" --match iphone --fps 30 --events "$events" --keys \
    <"$work/control" >"$work/status" &
  capture_pid=$!
  vscreen_track "$capture_pid"
  # Opening the pipe for writing lets the recorder's end of it open.
  exec 4>"$work/control"
}

shown=0
# Waits up to 30 s for the status line of the given event, then prints the
# lines not shown yet. A recorder that has ended, or never answers, ends
# the demo with what it wrote.
status_until() {  # event
  local _ lines
  for _ in $(seq 300); do
    grep -q "\"event\":\"$1\"" "$work/status" && break
    kill -0 "$capture_pid" 2>/dev/null || break
    sleep 0.1
  done
  lines=$(wc -l <"$work/status")
  [ "$lines" -gt "$shown" ] && sed -n "$((shown + 1)),${lines}p" "$work/status"
  shown=$lines
  grep -q "\"event\":\"$1\"" "$work/status" ||
    { echo "the recorder did not report \"$1\"" >&2; exit 1; }
}

# Says a control word to the recorder, and shows it.
control_word() {  # word
  printf '> %s\n' "$1"
  echo "$1" >&4
}

# Half a second more of recording, then "pause", "resume" a second later
# and "stop" a second after that, each answered by its status line; then
# the recorder's exit status and what ffprobe and the event log say.
demo_pause_resume_stop() {
  local capture_status=0
  sleep 0.5
  control_word pause
  status_until paused
  sleep 1
  control_word resume
  status_until resumed
  sleep 1
  control_word stop
  status_until stopped
  exec 4>&-
  wait "$capture_pid" || capture_status=$?
  echo "orvex-capture exit status: $capture_status"

  demo_recording_summary "$movie" "$events"
}
