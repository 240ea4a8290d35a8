# shellcheck shell=bash
# The demonstration's talk with a running orvex-capture: its status lines go
# to $work/status, its control words come from file descriptor 4, and
# $capture_pid is its process.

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
