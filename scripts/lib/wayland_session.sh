# shellcheck shell=bash
# What the headless Wayland sessions of the demo and the benchmarks
# (scripts/lib/gnome_session.sh, kde_session.sh) share: the bus address
# their script hands over, the end of their process group, and the GTK
# fixture window started in them.

# Waits (60 s at most) for the session bus address the session's script
# writes into DIR/bus, and exports it. Without one, ends the script with
# "the NAME session did not start" and the logs' text.
wsession_wait_for_bus() {  # dir name log...
  local dir=$1 name=$2 _
  shift 2
  for _ in $(seq 600); do [ -s "$dir/bus" ] && break; sleep 0.1; done
  [ -s "$dir/bus" ] || { echo "the $name session did not start: $(cat "$@" 2>/dev/null)" >&2; exit 1; }
  DBUS_SESSION_BUS_ADDRESS=$(cat "$dir/bus")
  export DBUS_SESSION_BUS_ADDRESS
}

# Ends a session's process group, whatever its processes' own exit status:
# SIGTERM, and SIGKILL to what is left after 3 s.
wsession_stop_group() {  # group
  local _
  kill -TERM -- "-$1" 2>/dev/null || true
  for _ in $(seq 30); do kill -0 -- "-$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Starts orvex-gtk-fixture with the given options, its standard output in
# OUT, and waits until it has drawn its window. Its standard input is the
# pipe OUT.in, held open by the script (descriptor in $gtk_fixture_fd), so
# commands can be sent with: echo "color ff0000" >&"$gtk_fixture_fd".
# Sets and tracks $gtk_fixture_pid.
gtk_fixture_start() {  # program OUT option...
  local program=$1 out=$2 _
  shift 2
  rm -f "$out.in"
  mkfifo "$out.in"
  "$program" "$@" <"$out.in" >"$out" 2>"$out.err" &
  gtk_fixture_pid=$!
  pids+=("$gtk_fixture_pid")
  exec {gtk_fixture_fd}>"$out.in"
  for _ in $(seq 600); do grep -q '^ready' "$out" && return 0; sleep 0.05; done
  echo "orvex-gtk-fixture did not draw its window: $(cat "$out.err")" >&2
  exit 1
}
