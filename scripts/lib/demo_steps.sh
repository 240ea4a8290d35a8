# shellcheck shell=bash
# The demonstration's steps that read the same on both desktops, sourced by
# scripts/demo.sh: the listing, a short stream of the phone's window, what
# ffprobe and the event log say of a recording, and the Wayland demos' sample
# windows. They use $tool, $work and $stream_out, and show() from the demo.

# One JSON array on one line: id, pid, app, title and the outer frame of
# every window that can be captured, topmost first.
demo_listing() {
  show "$tool" --list
  if command -v jq >/dev/null; then
    echo
    echo "the same, one window a line:"
    "$tool" --list | jq -c '.[]'
  fi
}

# The phone's window as multipart MJPEG on standard output, here into a
# file for the given seconds; each part is one JPEG of the window's outer
# frame. One frame of it is kept as frame.png.
demo_stream() {  # seconds
  local parts
  printf '$ %s\n' "$tool --match iphone --fps 10 > stream.mjpeg   (for $1 s)"
  timeout -s TERM "$1" "$tool" --match iphone --fps 10 >"$work/stream.mjpeg" \
    2>"$work/stream.err" || true
  sed 's/^/  /' "$work/stream.err"
  echo "the first part's header:"
  head -c 90 "$work/stream.mjpeg" | tr -d '\r' | sed -n '1,3p'
  parts=$(ffprobe -v error -f mpjpeg -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames,width,height -of csv=p=0 "$work/stream.mjpeg" | head -n 1)
  echo "ffprobe reads width,height,frames: $parts"
  ffmpeg -v error -f mpjpeg -i "$work/stream.mjpeg" -frames:v 1 -update 1 -y "$stream_out/frame.png"
  echo "one frame of it: $stream_out/frame.png"
}

# What ffprobe reads of the movie, and the event log: its first lines, up
# to three records of each kind of input and bounds, and the count of
# records by type.
demo_recording_summary() {  # movie events
  echo
  echo "ffprobe reads the movie ($1):"
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,codec_tag_string,profile,width,height,pix_fmt,nb_read_frames,color_range,color_space,color_transfer,color_primaries:format=duration \
    -of default=noprint_wrappers=1 "$1" | sed 's/^/  /'
  echo
  echo "the event log ($2), its first lines:"
  head -n 4 "$2" | sed 's/^/  /'
  echo "its first button, key, scroll and bounds records (up to three of each kind):"
  grep -E '"type":"(down|up|key|scroll|bounds)"' "$2" |
    awk '{ kind = $0; sub(/.*"type":"/, "", kind); sub(/".*/, "", kind) }
         seen[kind]++ < 3 { print "  " $0 }' || true
  echo "records by type:"
  sed -n 's/.*"type":"\([a-z]*\)".*/\1/p' "$2" | sort | uniq -c | sed 's/^ */  /'
}

# The Wayland demos' sample windows: a simulated phone whose screen changes
# 10 times a second, and a notes window, GTK 4 windows of the project's own
# fixture program. The phone logs the pointer events it receives
# ($work/phone.jsonl); the notes window has a text field ($notes_fd takes
# its commands). Returns once the desktop lists both.
demo_gtk_sample_windows() {
  local out _
  gtk_fixture_start "$gtk_fixture" "$work/phone.out" --title "iPhone 15 Pro" \
    --app-id org.orvex.Simulator --size 393x852 --animate 10 --log "$work/phone.jsonl"
  gtk_fixture_start "$gtk_fixture" "$work/notes.out" --title "Notes — ideas" \
    --app-id org.orvex.Notes --size 640x480 --color f5e6a8 --text
  notes_fd=$gtk_fixture_fd
  for out in phone notes; do
    echo "$out: $(grep -m1 '^size' "$work/$out.out")"
  done
  # The desktop lists a new window once it has placed it.
  for _ in $(seq 100); do
    [ "$("$tool" --list | grep -o '"pid"' | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
}

# The phone's window tapped at a quarter of its width and three quarters of
# its height, and what the window received.
demo_tap_phone() {
  show "$tool" --control --match iphone --action tap --x 0.25 --y 0.75
  sleep 0.3
  echo "the phone window received (window-relative points):"
  grep -E '"button(Press|Release)"' "$work/phone.jsonl" | sed 's/^/  /'
}

# Typed into the notes window's text field: characters of the layout as
# keys, the others pasted through the clipboard, whose earlier text is given
# back afterwards; then what the field holds.
demo_type_into_notes() {
  local _
  printf "\$ printf '%s' | %s\n" 'Grüße héllo ✓ 👍🏽 中文' "$tool --control --match notes --action type"
  printf 'Grüße héllo ✓ 👍🏽 中文' | "$tool" --control --match notes --action type
  sleep 0.5
  echo text >&"$notes_fd"
  for _ in $(seq 50); do grep -q '^text ' "$work/notes.out" && break; sleep 0.1; done
  echo "the notes window's text field holds: $(grep -m1 '^text ' "$work/notes.out" | cut -c6-)"
}

# The steps every Wayland desktop's demonstration takes once its session
# runs: the sample windows, the listing, three seconds of the phone streamed
# into $stream_out, and the control actions (the phone tapped, the notes
# typed into). Sets stream_out.
demo_wayland_windows() {
  section "Sample windows"
  demo_gtk_sample_windows

  section "Listing"
  demo_listing

  section "Streaming"
  stream_out=${DEMO_OUT:-$root/demo-output}
  mkdir -p "$stream_out"
  demo_stream 3

  section "Control"
  demo_tap_phone
  demo_type_into_notes
}
