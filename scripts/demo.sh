#!/usr/bin/env bash
# The demonstration: installs what is missing, builds, starts a virtual
# screen of its own with a window manager and a few sample windows, and
# shows the programs at work on it. Everything it starts is stopped on exit.
#
#   scripts/demo.sh
#   BUILD_DIR=/path SKIP_BUILD=1 scripts/demo.sh   reuse an existing build
#
# Nothing here touches the desktop of whoever runs it: the demo's programs
# get the demo's own display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
fixture=$build/tests/fixture/orvex-fixture

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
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
  bash "$root/scripts/build.sh"
fi
for program in "$tool" "$fixture"; do
  [ -x "$program" ] || { echo "missing $program: the build did not produce it" >&2; exit 1; }
done
echo "built in $build"

# ---- A virtual screen with a window manager -------------------------------------
section "Virtual screen"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension Composite +extension DAMAGE \
  +extension XTEST +extension RANDR -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=("$!")
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
echo "Xvfb on $DISPLAY (1920x1080) with openbox"

# ---- Sample windows -------------------------------------------------------------
section "Sample windows"
# A simulated phone, a notes window and the host terminal, as a caller
# would find them. openbox drops map requests made while it is still
# starting, so a fixture that is not ready soon is started again.
windows_ready=""
for attempt in 1 2 3; do
  "$fixture" --log "$work/input.jsonl" --answer-ping \
    --title "iPhone 15 Pro" --class "simulator,Simulator" --geometry 393x852+60+60 --color 1c1c1e \
    --window --title "Notes — ideas" --class "notes,Notes" --geometry 640x480+520+120 \
    --color f5e6a8 \
    --window --title "orvex@demo: ~" --class "orvexterm,OrvexTerm" \
    --geometry 720x420+1140+560 --color 202830 \
    >"$work/fixture.out" 2>"$work/fixture.err" &
  fixture_pid=$!
  for _ in $(seq 200); do grep -q "^all ready" "$work/fixture.out" && break; sleep 0.05; done
  if grep -q "^all ready" "$work/fixture.out"; then
    pids+=("$fixture_pid")
    windows_ready=yes
    break
  fi
  kill "$fixture_pid" 2>/dev/null || true
  wait "$fixture_pid" 2>/dev/null || true
done
[ -n "$windows_ready" ] || { echo "the sample windows did not open: $(cat "$work/fixture.err")" >&2; exit 1; }
sed -n 's/^ready \([0-9]*\)$/window \1 is up/p' "$work/fixture.out"

# ---- Listing --------------------------------------------------------------------
section "Listing"
# One JSON array on one line: id, pid, app, title and the outer frame of
# every window that can be captured, topmost first.
show "$tool" --list
if command -v jq >/dev/null; then
  echo
  echo "the same, one window a line:"
  "$tool" --list | jq -c '.[]'
fi

# ---- Streaming ------------------------------------------------------------------
section "Streaming"
# The phone's window as multipart MJPEG on standard output, here into a file
# for two seconds; each part is one JPEG of the window's outer frame.
stream_out=${DEMO_OUT:-$root/demo-output}
mkdir -p "$stream_out"
printf '$ %s\n' "$tool --match iphone --fps 10 > stream.mjpeg   (for 2 s)"
timeout -s TERM 2 "$tool" --match iphone --fps 10 >"$work/stream.mjpeg" || true
echo "the first part's header:"
head -c 90 "$work/stream.mjpeg" | tr -d '\r' | sed -n '1,3p'
parts=$(ffprobe -v error -f mpjpeg -count_frames -select_streams v:0 \
  -show_entries stream=nb_read_frames,width,height -of csv=p=0 "$work/stream.mjpeg" | head -n 1)
echo "ffprobe reads width,height,frames: $parts"
ffmpeg -v error -f mpjpeg -i "$work/stream.mjpeg" -frames:v 1 -update 1 -y "$stream_out/frame.png"
echo "one frame of it: $stream_out/frame.png"

# ---- Control --------------------------------------------------------------------
section "Control"
# One synthetic input action per run on the phone's window: activation,
# human-like pointer movement and typing pauses, then one JSON result line.
show "$tool" --control --match iphone --action tap --x 0.5 --y 0.3
printf '$ %s\n' "printf 'Hello, w\303\266rld \342\234\223\\n' | $tool --control --match iphone --action type"
printf 'Hello, w\303\266rld \342\234\223\n' | "$tool" --control --match iphone --action type
echo "what the windows received (their input log, pointer motion left out):"
grep -E '"type":"(buttonPress|buttonRelease|keyPress|wheel)"' "$work/input.jsonl" || true

# ---- Next sections (recording) go here ----------------------------------------

section "Done"
echo "stopping the virtual screen"
