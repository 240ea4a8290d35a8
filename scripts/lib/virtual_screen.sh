# shellcheck shell=bash
# A virtual screen of the script's own: Xvfb on a free display, optionally
# openbox, fixture windows, and the clean-up of everything started.
# Sourced by scripts/demo.sh and bench/*.sh, which run under
# "set -euo pipefail":
#
#   source "$root/scripts/lib/virtual_screen.sh"
#   vscreen_init                                  # $work, $pids, the EXIT trap
#   vscreen_start_xvfb 1920x1080x24 Composite DAMAGE XTEST RANDR
#   vscreen_start_openbox                         # when a window manager is wanted
#   vscreen_start_fixture "$fixture" "$work/fixture.out" --title Bench ... ||
#     { echo "the fixture did not start" >&2; exit 1; }
#   window=$(vscreen_first_window "$work/fixture.out")
#
# Every process started through these functions is stopped on exit; so is
# any other the script adds with vscreen_track.

# Creates the scratch directory $work and the list $pids of processes to
# stop, and stops them and removes $work when the script exits.
vscreen_init() {
  work=$(mktemp -d)
  pids=()
  trap vscreen_cleanup EXIT
}

vscreen_track() {  # pid
  pids+=("$1")
}

# Stops one tracked process now and forgets it, so that the clean-up never
# signals a process id the system may have handed to someone else since.
vscreen_stop() {  # pid
  local pid=$1 kept=() p
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  pids=("${kept[@]}")
}

# Waits until one tracked process ends by itself, forgets it, and returns
# its exit status.
vscreen_wait() {  # pid
  local pid=$1 status=0 kept=() p
  wait "$pid" || status=$?
  for p in "${pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  pids=("${kept[@]}")
  return "$status"
}

# Runs a recorder command with its standard input on a pipe, says "stop"
# on it after the given seconds, and waits for the command to end; the pipe
# stays open until then, so the end of input never stands in for the word.
vscreen_record_for() {  # seconds status-file command...
  local seconds=$1 status=$2 fifo="$work/recorder-input" pid fd
  shift 2
  rm -f "$fifo"
  mkfifo "$fifo"
  "$@" <"$fifo" >"$status" &
  pid=$!
  vscreen_track "$pid"
  exec {fd}>"$fifo"
  sleep "$seconds"
  echo stop >&"$fd"
  vscreen_wait "$pid" || true
  exec {fd}>&-
  rm -f "$fifo"
}

vscreen_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Starts Xvfb on a display number it picks itself (-displayfd), with the
# given screen (WxHxDEPTH) and extensions, and waits until it serves.
# Exports DISPLAY for everything the script starts afterwards and sets
# $xvfb_pid.
vscreen_start_xvfb() {  # WxHxDEPTH extension...
  local screen=$1 extension extensions=()
  shift
  for extension in "$@"; do extensions+=(+extension "$extension"); done
  : >"$work/display"
  # -noreset: the server keeps its state when the last client leaves, as
  # happens between two runs of a benchmark.
  Xvfb -displayfd 3 -screen 0 "$screen" "${extensions[@]}" -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  local _
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}

# Starts openbox on the virtual screen and waits until it has claimed it
# (_NET_SUPPORTING_WM_CHECK on the root window).
vscreen_start_openbox() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=("$!")
  local _
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "openbox did not start: $(cat "$work/openbox.log")" >&2
  exit 1
}

# Starts the fixture program with the given options, its standard output in
# OUT and its standard error in OUT.err, and waits up to 15 s for its
# "all ready" line. openbox drops map requests made while it is still
# starting, so a fixture that is not ready in time is started again, three
# times at most. Sets and tracks $fixture_pid; returns 1 when no attempt
# came up (the caller says so in its own words).
vscreen_start_fixture() {  # fixture-program OUT fixture-option...
  local program=$1 out=$2 _ __
  shift 2
  for _ in 1 2 3; do
    : >"$out"
    "$program" "$@" >"$out" 2>"$out.err" &
    fixture_pid=$!
    for __ in $(seq 300); do grep -q '^all ready' "$out" && break; sleep 0.05; done
    if grep -q '^all ready' "$out"; then
      pids+=("$fixture_pid")
      return 0
    fi
    kill "$fixture_pid" 2>/dev/null || true
    wait "$fixture_pid" 2>/dev/null || true
  done
  return 1
}

# The id of the first window a fixture reported in OUT ("ready <id>").
vscreen_first_window() {  # OUT
  sed -n 's/^ready \([0-9]*\)$/\1/p' "$1" | head -n 1
}
