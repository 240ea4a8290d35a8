# shellcheck shell=bash
# The demonstration's GNOME part, sourced by scripts/demo.sh gnome after the
# build: a headless GNOME Shell session instead of Xvfb, GTK 4 sample
# windows, the listing, streaming, control and recording steps (recording
# with pause, resume and the event log).

section "GNOME Shell session"
gsession_start 1920x1080
echo "headless GNOME Shell ($(gnome-shell --version)) on $WAYLAND_DISPLAY, 1920x1080," \
  "with the orvex extension"

# How the shared steps go on GNOME Shell:
# - Listing: chosen by itself, as WAYLAND_DISPLAY is set and Mutter's screen
#   cast is on the session bus ("--desktop gnome" says the same).
# - Streaming: through Mutter's screen cast of the window and PipeWire
#   (shared memory), cropped to the window's frame: the same parts as on X11.
# - Control: through Mutter's remote-desktop service: the window is brought
#   forward (the extension's ActivateWindow), then tapped at a quarter of
#   its width and three quarters of its height. Typed into the notes
#   window's text field: characters of the layout as keys, the others (é,
#   ✓, emoji, CJK) pasted through the clipboard, whose earlier text is put
#   back afterwards.
demo_wayland_windows

section "Recording"
# orvex-capture records the phone's window through the same screen cast,
# with the event log; "pause", "resume" and "stop" go to its standard input
# through a pipe the demo holds open. While it records, the phone is tapped,
# a word typed and the wheel turned through the control mode: the log holds
# each click, key and wheel click with its time on the movie's timeline.
source "$root/scripts/lib/demo_recorder.sh"
recorder_start
status_until started
show "$tool" --control --match iphone --action tap --x 0.5 --y 0.25
printf "\$ printf 'hi' | %s\n" "$tool --control --match iphone --action type"
printf 'hi' | "$tool" --control --match iphone --action type
show "$tool" --control --match iphone --action scroll --x 0.5 --y 0.25 --dy 100
demo_pause_resume_stop

section "Done"
echo "kept in $stream_out: frame.png, recording.mp4, recording.events.jsonl"
echo "stopping the GNOME session"
