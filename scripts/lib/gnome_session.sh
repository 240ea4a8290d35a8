# shellcheck shell=bash
# A headless GNOME Shell session of the script's own, for the demo and the
# benchmarks: a private session bus, a stand-in system bus, a fresh runtime
# directory and HOME, PipeWire, WirePlumber and PipeWire's PulseAudio
# service with a null sink as the speakers, the project's extension
# installed and enabled before the shell starts, and gnome-shell --headless
# on a virtual monitor. Sourced after scripts/lib/virtual_screen.sh:
#
#   vscreen_init
#   gsession_start 1920x1080        # exports the session's bus and display
#   gtk_fixture_start "$gtk_fixture" "$work/a.out" --title Demo ...
#
# Everything runs in one process group, stopped when the script exits.

source "$(dirname "${BASH_SOURCE[0]}")/wayland_session.sh"

# Starts the session and waits until the extension answers and the shell's
# startup has completed. Exports DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY
# and XDG_RUNTIME_DIR for what the script starts afterwards, and unsets
# DISPLAY.
gsession_start() {  # monitor (WxH)
  local monitor=${1:-1920x1080} dir="$work/gnome" _
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_SESSION_TYPE=wayland
    export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
    export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 GTK_A11Y=none
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/sysbus"
    export ORVEX_DIR="$dir" ORVEX_MONITOR="$monitor" ORVEX_INSTALLER="$root/scripts/install-gnome-extension.sh"
    export ORVEX_SOUND_SERVICES="$root/scripts/lib/sound_services.sh"
    export ORVEX_OWNER=$$
    unset DISPLAY WAYLAND_DISPLAY
    # The shell needs some system bus; a session-type daemon stands in.
    exec setsid dbus-run-session -- bash -c '
      dbus-daemon --session --nofork --address="unix:path=$ORVEX_DIR/sysbus" >"$ORVEX_DIR/sysbus.log" 2>&1 &
      for i in $(seq 100); do [ -S "$ORVEX_DIR/sysbus" ] && break; sleep 0.05; done
      . "$ORVEX_SOUND_SERVICES"
      bash "$ORVEX_INSTALLER" >"$ORVEX_DIR/install.log" 2>&1 || exit 3
      printf "%s" "$DBUS_SESSION_BUS_ADDRESS" >"$ORVEX_DIR/bus.tmp" && mv "$ORVEX_DIR/bus.tmp" "$ORVEX_DIR/bus"
      gnome-shell --headless --virtual-monitor "$ORVEX_MONITOR" --wayland --no-x11 >"$ORVEX_DIR/shell.log" 2>&1 &
      # A script killed outright takes the session with it.
      while kill -0 "$ORVEX_OWNER" 2>/dev/null; do sleep 1; done
      kill -KILL 0'
  ) >"$dir/session.log" 2>&1 &
  gsession_group=$!
  trap 'gsession_stop; vscreen_cleanup' EXIT
  wsession_wait_for_bus "$dir" GNOME "$dir/session.log"
  XDG_RUNTIME_DIR="$dir/runtime"
  WAYLAND_DISPLAY=wayland-0
  export XDG_RUNTIME_DIR WAYLAND_DISPLAY
  export GTK_A11Y=none NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
  unset DISPLAY
  for _ in $(seq 600); do
    if gdbus call --session -d org.orvex.Shell -o /org/orvex/Shell \
      -m org.orvex.Shell.GetOverviewVisible >/dev/null 2>&1; then
      # Nothing acts on the shell before its startup has completed (bounded;
      # on time-out the script goes on).
      gdbus call --session --timeout 65 -d org.orvex.Shell -o /org/orvex/Shell \
        -m org.orvex.Shell.WaitForStartup 60000 >/dev/null 2>&1 || true
      return 0
    fi
    sleep 0.1
  done
  echo "GNOME Shell did not start: $(tail -n 20 "$dir/shell.log")" >&2
  exit 1
}

# Ends the whole session (its process group), whatever the shell's own
# exit status.
gsession_stop() {
  [ -n "${gsession_group:-}" ] || return 0
  wsession_stop_group "$gsession_group"
  gsession_group=
}
