# shellcheck shell=bash
# The demonstration's KDE part, sourced by scripts/demo.sh kde after the
# build: a headless KWin session instead of Xvfb, with the grants installed
# for the build tree's programs, GTK 4 sample windows, the listing,
# streaming, control and recording (with pause, resume and the event log).

section "KDE Plasma session (KWin)"
ksession_start 1920x1080 "$build"
echo "headless KWin ($("$work/kde/bin/kwin_wayland" --version)) on $WAYLAND_DISPLAY, 1920x1080," \
  "with the grants of $build"

# How the shared steps go on KDE Plasma:
# - Listing: chosen by itself, as WAYLAND_DISPLAY is set, KWin is on the
#   session bus and Mutter's screen cast is not ("--desktop kde" says the
#   same). Ids are KWin's window numbers, the same in every process.
# - Streaming: through KWin's screencast of the window (stream_window, the
#   cursor hidden) and PipeWire (shared memory), cut to the window's frame:
#   the same parts as on X11 and GNOME.
# - Control: through KWin's fake-input protocol: the window is made active
#   through the window-management protocol, then tapped at a quarter of its
#   width and three quarters of its height. Typed into the notes window's
#   text field: characters of KWin's keymap as keys, the others pasted
#   through the data-control clipboard, whose earlier text is given back
#   afterwards.
demo_wayland_windows

section "Recording"
# orvex-capture records the phone's window through the same screencast,
# with the event log; "pause", "resume" and "stop" go to its standard input
# through a pipe the demo holds open. KWin lets no program observe the
# buttons, keys and wheel that go to other windows: the log holds the
# pointer (from a KWin script of ours) and the window's bounds, and the
# recorder says once that buttons and keys are not logged.
source "$root/scripts/lib/demo_recorder.sh"
recorder_start
status_until started
show "$tool" --control --match iphone --action drag --x 0.2 --y 0.3 --x2 0.8 --y2 0.6
show "$tool" --control --match iphone --action scroll --x 0.5 --y 0.25 --dy 100
demo_pause_resume_stop

section "Done"
echo "kept in $stream_out: frame.png, recording.mp4, recording.events.jsonl"
echo "stopping the KDE session"
