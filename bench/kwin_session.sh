# shellcheck shell=bash
# A headless KWin session of the benchmark's own: a private session bus,
# a fresh runtime directory and HOME, PipeWire, WirePlumber and PipeWire's
# PulseAudio service, and a copy of kwin_wayland (the packaged one carries a
# file capability and refuses to run as root; the copy keeps its name) on a
# --virtual 1920x1080 output, offering its privileged protocols to every
# client (the grant is not what a benchmark measures). Sourced after
# scripts/lib/virtual_screen.sh and scripts/lib/gnome_session.sh (for
# gtk_fixture_start):
#
#   vscreen_init
#   ksession_start                 # exports the session's bus and display
#
# Everything runs in one process group, stopped when the script exits.

ksession_start() {
  local dir="$work/kde" _
  mkdir -p "$dir/runtime" "$dir/home" "$dir/bin"
  chmod 700 "$dir/runtime"
  cp "$(command -v kwin_wayland || echo /usr/bin/kwin_wayland)" "$dir/bin/kwin_wayland"
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_SESSION_TYPE=wayland
    export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
    export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 GTK_A11Y=none
    export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1
    # What a script prints reaches KWin's log (the listing comparison reads it).
    export QT_LOGGING_RULES=kwin_scripting.debug=true
    export ORVEX_DIR="$dir" ORVEX_SOUND_SERVICES="$root/scripts/lib/sound_services.sh"
    export ORVEX_OWNER=$$
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    exec setsid dbus-run-session -- bash -c '
      . "$ORVEX_SOUND_SERVICES"
      printf "%s" "$DBUS_SESSION_BUS_ADDRESS" >"$ORVEX_DIR/bus.tmp" && mv "$ORVEX_DIR/bus.tmp" "$ORVEX_DIR/bus"
      "$ORVEX_DIR/bin/kwin_wayland" --virtual --width 1920 --height 1080 --socket orvex-bench \
        --no-lockscreen --no-global-shortcuts >"$ORVEX_DIR/kwin.log" 2>&1 &
      while kill -0 "$ORVEX_OWNER" 2>/dev/null; do sleep 1; done
      kill -KILL 0'
  ) >"$dir/session.log" 2>&1 &
  ksession_group=$!
  trap 'ksession_stop; vscreen_cleanup' EXIT
  for _ in $(seq 600); do [ -s "$dir/bus" ] && break; sleep 0.1; done
  [ -s "$dir/bus" ] || { echo "the KDE session did not start: $(cat "$dir/session.log")" >&2; exit 1; }
  DBUS_SESSION_BUS_ADDRESS=$(cat "$dir/bus")
  XDG_RUNTIME_DIR="$dir/runtime"
  WAYLAND_DISPLAY=orvex-bench
  export DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR WAYLAND_DISPLAY
  export GTK_A11Y=none NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=wayland QT_QPA_PLATFORM=wayland
  unset DISPLAY
  for _ in $(seq 600); do
    if [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] &&
      gdbus call --session -d org.kde.KWin -o /KWin -m org.kde.KWin.currentDesktop >/dev/null 2>&1; then
      kwin_pid=$(pgrep -g "$ksession_group" -x kwin_wayland | head -n 1)
      return 0
    fi
    sleep 0.1
  done
  echo "KWin did not start: $(tail -n 20 "$dir/kwin.log")" >&2
  exit 1
}

ksession_stop() {
  [ -n "${ksession_group:-}" ] || return 0
  kill -TERM -- "-$ksession_group" 2>/dev/null || true
  local _
  for _ in $(seq 30); do kill -0 -- "-$ksession_group" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$ksession_group" 2>/dev/null || true
  wait "$ksession_group" 2>/dev/null || true
  ksession_group=
}
