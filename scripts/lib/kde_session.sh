# shellcheck shell=bash
# A headless KWin session of the script's own, for the demo and the
# benchmarks: a private session bus, a fresh runtime directory and HOME,
# PipeWire, WirePlumber and PipeWire's PulseAudio service with a null sink
# as the speakers, the grants installed for the build tree's programs (and
# KDE's service cache rebuilt) before KWin starts, and a copy of
# kwin_wayland (the packaged one carries a file capability and refuses to
# run as root; the copy keeps its name) on a --virtual output. Sourced after
# scripts/lib/virtual_screen.sh:
#
#   vscreen_init
#   ksession_start 1920x1080 BUILD_DIR   # exports the session's bus and display
#   gtk_fixture_start "$gtk_fixture" "$work/a.out" --title Demo ...
#
# Everything runs in one process group, stopped when the script exits.

source "$(dirname "${BASH_SOURCE[0]}")/wayland_session.sh"

# KDE's service cache indexes applications only through a menu, which a
# system without a desktop lacks: one that takes them all.
ksession_menu='<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN"
 "http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">
<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/><Include><All/></Include></Menu>'

# Starts the session and waits until KWin's socket exists and org.kde.KWin
# answers on the bus. Exports DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY,
# XDG_RUNTIME_DIR and the data directories for what the script starts
# afterwards, and unsets DISPLAY. Sets $ksession_major (KWin's major).
ksession_start() {  # output (WxH) build-dir
  local output=${1:-1920x1080} build=$2 dir="$work/kde" _ menu
  mkdir -p "$dir/runtime" "$dir/home/.config/menus" "$dir/bin"
  chmod 700 "$dir/runtime"
  cp "$(command -v kwin_wayland)" "$dir/bin/kwin_wayland"
  ksession_major=$(XDG_RUNTIME_DIR="$dir/runtime" "$dir/bin/kwin_wayland" --version | awk '{print $2}' | cut -d. -f1)
  for menu in applications.menu kf5-applications.menu; do
    printf '%s\n' "$ksession_menu" >"$dir/home/.config/menus/$menu"
  done
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_SESSION_TYPE=wayland
  export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
  export XDG_CACHE_HOME="$dir/home/.cache"
  export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 GTK_A11Y=none
  [ "$ksession_major" = 5 ] && export XDG_MENU_PREFIX=kf5-
  (
    export ORVEX_DIR="$dir" ORVEX_OUTPUT="$output" ORVEX_BUILD="$build"
    export ORVEX_GRANTS="$root/scripts/install-kde-grants.sh"
    export ORVEX_SOUND_SERVICES="$root/scripts/lib/sound_services.sh"
    export ORVEX_OWNER=$$
    unset DISPLAY WAYLAND_DISPLAY
    exec setsid dbus-run-session -- bash -c '
      . "$ORVEX_SOUND_SERVICES"
      bash "$ORVEX_GRANTS" --programs "$ORVEX_BUILD" >"$ORVEX_DIR/grants.log" 2>&1 || exit 3
      printf "%s" "$DBUS_SESSION_BUS_ADDRESS" >"$ORVEX_DIR/bus.tmp" && mv "$ORVEX_DIR/bus.tmp" "$ORVEX_DIR/bus"
      "$ORVEX_DIR/bin/kwin_wayland" --virtual --width "${ORVEX_OUTPUT%x*}" --height "${ORVEX_OUTPUT#*x}" \
        --socket orvex-kwin --no-lockscreen --no-global-shortcuts >"$ORVEX_DIR/kwin.log" 2>&1 &
      # A script killed outright takes the session with it.
      while kill -0 "$ORVEX_OWNER" 2>/dev/null; do sleep 1; done
      kill -KILL 0'
  ) >"$dir/session.log" 2>&1 &
  ksession_group=$!
  trap 'ksession_stop; vscreen_cleanup' EXIT
  wsession_wait_for_bus "$dir" KDE "$dir/session.log" "$dir/grants.log"
  WAYLAND_DISPLAY=orvex-kwin
  export WAYLAND_DISPLAY GDK_BACKEND=wayland QT_QPA_PLATFORM=wayland
  unset DISPLAY
  for _ in $(seq 600); do
    if [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] &&
      gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner org.kde.KWin 2>/dev/null | grep -q true; then
      return 0
    fi
    sleep 0.1
  done
  echo "KWin did not start: $(tail -n 20 "$dir/kwin.log")" >&2
  exit 1
}

# Ends the whole session (its process group).
ksession_stop() {
  [ -n "${ksession_group:-}" ] || return 0
  wsession_stop_group "$ksession_group"
  ksession_group=
}
