#!/usr/bin/env bash
# The demonstration: installs what is missing, builds, starts a virtual
# screen of its own with a window manager and a few sample windows, and
# shows the programs at work on it. Everything it starts is stopped on exit.
#
#   scripts/demo.sh
#   scripts/demo.sh gnome                          the same on a headless GNOME Shell
#                                                  (Wayland) session instead of Xvfb
#   scripts/demo.sh kde                            the same on a headless KWin (KDE
#                                                  Plasma on Wayland)
#   BUILD_DIR=/path SKIP_BUILD=1 scripts/demo.sh   reuse an existing build
#   DEMO_OUT=/path scripts/demo.sh                 where the files it makes stay
#                                                  (default: demo-output/)
#
# Nothing here touches the desktop of whoever runs it: the demo's programs
# get the demo's own display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
source "$root/scripts/lib/kde_session.sh"
source "$root/scripts/lib/demo_steps.sh"
desktop=${1:-x11}
case "$desktop" in
  x11 | gnome | kde) ;;
  *) echo "usage: scripts/demo.sh [x11|gnome|kde]" >&2; exit 2 ;;
esac
build=${BUILD_DIR:-$root/build}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
capture=$build/orvex-capture/orvex-capture
fixture=$build/tests/fixture/orvex-fixture
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture

vscreen_init
trap 'exit 130' INT
trap 'exit 143' TERM

section() { printf '\n==== %s ====\n' "$1"; }
show() {  # prints a command, then runs it
  printf '$ %s\n' "$*"
  "$@"
}

# ---- Setup: packages and build --------------------------------------------------
section "Setup"
if [ -z "${SKIP_BUILD:-}" ]; then
  bash "$root/scripts/install-deps.sh"
  # The programs and the fixture window only: the tests are not needed here.
  bash "$root/scripts/build.sh" --programs
fi
for program in "$tool" "$capture" "$fixture" "$gtk_fixture"; do
  [ -x "$program" ] || { echo "missing $program: the build did not produce it" >&2; exit 1; }
done
echo "built in $build"

if [ "$desktop" = gnome ]; then
  source "$root/scripts/lib/demo_gnome.sh"
  exit 0
fi
if [ "$desktop" = kde ]; then
  source "$root/scripts/lib/demo_kde.sh"
  exit 0
fi

# ---- A virtual screen with a window manager -------------------------------------
section "Virtual screen"
vscreen_start_xvfb 1920x1080x24 Composite DAMAGE XTEST RANDR
vscreen_start_openbox
echo "Xvfb on $DISPLAY (1920x1080) with openbox"

# ---- Sample windows -------------------------------------------------------------
section "Sample windows"
# A simulated phone (its screen alive: a new picture 30 times a second), a
# notes window and the host terminal, as a caller would find them.
vscreen_start_fixture "$fixture" "$work/fixture.out" --log "$work/input.jsonl" --answer-ping \
  --title "iPhone 15 Pro" --class "simulator,Simulator" --geometry 393x852+60+60 --color 1c1c1e \
  --animate \
  --window --title "Notes — ideas" --class "notes,Notes" --geometry 640x480+520+120 \
  --color f5e6a8 \
  --window --title "orvex@demo: ~" --class "orvexterm,OrvexTerm" \
  --geometry 720x420+1140+560 --color 202830 ||
  { echo "the sample windows did not open: $(cat "$work/fixture.out.err")" >&2; exit 1; }
sed -n 's/^ready \([0-9]*\)$/window \1 is up/p' "$work/fixture.out"

# ---- Listing --------------------------------------------------------------------
section "Listing"
demo_listing

# ---- Streaming ------------------------------------------------------------------
section "Streaming"
stream_out=${DEMO_OUT:-$root/demo-output}
mkdir -p "$stream_out"
demo_stream 2

# ---- Control --------------------------------------------------------------------
section "Control"
# One synthetic input action per run on the phone's window: activation,
# human-like pointer movement and typing pauses, then one JSON result line.
show "$tool" --control --match iphone --action tap --x 0.5 --y 0.3
printf '$ %s\n' "printf 'Hello, w\303\266rld \342\234\223\\n' | $tool --control --match iphone --action type"
printf 'Hello, w\303\266rld \342\234\223\n' | "$tool" --control --match iphone --action type
echo "what the windows received (their input log, pointer motion left out):"
grep -E '"type":"(buttonPress|buttonRelease|keyPress|wheel)"' "$work/input.jsonl" || true

# ---- Recording ------------------------------------------------------------------
section "Recording"
# orvex-capture records the phone's window into an MP4 and, with --events
# and --keys, logs the pointer, buttons, cursor shape, keys and scrolls on
# the movie's timeline. It obeys "pause", "resume" and "stop" on standard
# input, here a pipe the demo holds open (end of input would stop it too),
# and answers with one JSON status line each.
source "$root/scripts/lib/demo_recorder.sh"
recorder_start

status_until started
started_at=$EPOCHREALTIME
sleep 0.5
# Input for the event log, posted by the window tool as above.
show "$tool" --control --match iphone --action tap --x 0.5 --y 0.4
printf '$ %s\n' "printf 'hi' | $tool --control --match iphone --action type"
printf 'hi' | "$tool" --control --match iphone --action type
sleep 0.5
control_word pause
status_until paused
sleep 1
control_word resume
status_until resumed
show "$tool" --control --match iphone --action scroll --dy 560
show "$tool" --control --match iphone --action press --keys cmd+a
sleep 1
control_word stop
stopped_at=$EPOCHREALTIME
status_until stopped
awk -v a="$started_at" -v b="$stopped_at" \
  'BEGIN { printf "from \"started\" to \"stop\": %.1f s, of which about 1 s paused\n", b - a }'
exec 4>&-
capture_status=0
vscreen_wait "$capture_pid" || capture_status=$?
echo "orvex-capture exit status: $capture_status"

demo_recording_summary "$movie" "$events"

section "Done"
echo "kept in $stream_out: frame.png, recording.mp4, recording.events.jsonl"
echo "stopping the virtual screen"
