#!/usr/bin/env bash
# Start-up benchmark: what one orvex-sck-mjpeg start costs, beside /bin/true
# and the tools a caller would otherwise run for the same answer, side by
# side in one run; and what each start maps.
#
#   bench/startup_bench.sh              uses build/ (scripts/build.sh)
#   BUILD_DIR=/path RUNS=40 bench/startup_bench.sh
#   BUILD_DIR=build-package FIXTURE_DIR=build-asan/tests/fixture bench/startup_bench.sh
#                                       the packaged programs, fixtures from another tree
#   GNOME=0 bench/startup_bench.sh      X11 only
#
# X11: Xvfb 1920x1080 with openbox and one fixture process holding 10
# windows; /bin/true, orvex-sck-mjpeg --version, orvex-sck-mjpeg --list and
# wmctrl -lG. GNOME (unless GNOME=0): a headless GNOME Shell session of its
# own with one GTK fixture window; orvex-sck-mjpeg --list (the desktop
# chosen as a user's would be: WAYLAND_DISPLAY set, the session bus asked),
# the same with --desktop gnome, and a gdbus call of the extension's
# GetWindows from a new process (the floor of one bus round trip).
# Each group runs in interleaved rounds (rotating order, so a busy machine
# slows every command alike), 5 warm-up rounds, then RUNS counted runs each;
# reported: the median wall time from fork to exit, and the ratios the goals
# are about. Then the number of files the dynamic loader maps for each start
# (LD_DEBUG=libs), and which of the late libraries among them.
# Goals: --version within 3 ms of /bin/true; X11 --list at most 0.5 x
# wmctrl -lG; GNOME --list at most 1.5 x the gdbus call.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-40}
gnome=${GNOME:-1}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
capture=$build/orvex-capture/orvex-capture
fixtures=${FIXTURE_DIR:-$build/tests/fixture}
fixture=$fixtures/orvex-fixture
gtk_fixture=$fixtures/orvex-gtk-fixture
for program in "$tool" "$capture" "$fixture"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in Xvfb openbox wmctrl jq bc; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init

# Runs the commands of names[] (through run_command K) in interleaved
# rounds; times in $work/times-GROUP-K (microseconds).
measure_group() {  # group count
  local group=$1 count=$2 warmup=5 round step k start end
  for round in $(seq $((runs + warmup))); do
    for step in $(seq 0 $((count - 1))); do
      k=$(((round + step) % count))
      start=${EPOCHREALTIME/./}
      run_command "$k" >/dev/null 2>&1
      end=${EPOCHREALTIME/./}
      [ "$round" -gt "$warmup" ] && echo "$((end - start))" >>"$work/times-$group-$k"
    done
  done
}
median_us() {  # group k
  sort -n "$work/times-$1-$2" |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ms() { printf '%.2f' "$(echo "$1 / 1000" | bc -l)"; }
report_group() {  # group count
  local k
  printf '%-44s %12s   (%s runs each)\n' "command" "median (ms)" "$runs"
  for k in $(seq 0 $(($2 - 1))); do
    printf '%-44s %12s\n' "${names[$k]}" "$(ms "$(median_us "$1" "$k")")"
  done
}

# What one start maps: every object the loader loads, and the late ones.
late='libglib-2.0|libgio-2.0|libgobject-2.0|libpipewire|libavcodec|libavformat|libavutil|libswscale|libswresample|libturbojpeg|libpulse|libicu'
maps_row() {  # label command...
  local label=$1 dir
  shift
  dir=$(mktemp -d "$work/ld.XXXXXX")
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$dir/ld" "$@" >/dev/null 2>&1 || true
  local files count which
  files=$(cat "$dir"/ld.* | sed -n 's/.*calling init: //p' | sort -u)
  count=$(printf '%s\n' "$files" | sed '/^$/d' | wc -l)
  which=$(printf '%s\n' "$files" | { grep -oE "$late|/[a-z0-9-]+\.so$" || true; } | sed 's|^/||' |
    sort -u | paste -sd ' ' -)
  printf '| %s | %s | %s |\n' "$label" "$count" "${which:-none}"
}

# ---- X11 ------------------------------------------------------------------------
vscreen_start_xvfb 1920x1080x24 Composite DAMAGE XTEST RANDR
vscreen_start_openbox
args=()
for i in $(seq 10); do
  [ "$i" -gt 1 ] && args+=(--window)
  args+=(--title "Window $i" --class "bench,Bench$((i % 7))"
    --geometry "300x200+$(((i * 97) % 1500))+$(((i * 61) % 800))")
done
vscreen_start_fixture "$fixture" "$work/fixture.out" "${args[@]}" ||
  { echo "the fixture did not start" >&2; exit 1; }
ours=$("$tool" --list | jq length)
theirs=$(wmctrl -lG | wc -l)
echo "X11: 10 windows open; orvex-sck-mjpeg lists $ours, wmctrl $theirs"

# A session bus without GNOME on it, for a start on another Wayland
# desktop: WAYLAND_DISPLAY set, so the bus is asked, and the answer is X11.
bus_address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/bus.pid")
pids+=("$(cat "$work/bus.pid")")
other_wayland() { WAYLAND_DISPLAY=wayland-other DBUS_SESSION_BUS_ADDRESS=$bus_address "$@"; }

names=("/bin/true" "orvex-sck-mjpeg --version" "orvex-sck-mjpeg --list" "wmctrl -lG"
  "orvex-sck-mjpeg --list (Wayland, not GNOME)")
run_command() {
  case $1 in
    0) /bin/true ;;
    1) "$tool" --version ;;
    2) "$tool" --list ;;
    3) wmctrl -lG ;;
    4) other_wayland "$tool" --list ;;
  esac
}
measure_group x11 5
echo
report_group x11 5
echo
printf 'orvex-sck-mjpeg --version - /bin/true:   %s ms (goal: at most 3)\n' \
  "$(ms "$(echo "$(median_us x11 1) - $(median_us x11 0)" | bc -l)")"
printf 'orvex-sck-mjpeg --list / wmctrl -lG:      %.2f (goal: at most 0.5)\n' \
  "$(echo "$(median_us x11 2) / $(median_us x11 3)" | bc -l)"

echo
echo "| start | objects the loader initialises | late libraries and modules among them |"
echo "|---|---|---|"
maps_row "/bin/true" /bin/true
maps_row "orvex-sck-mjpeg --version" "$tool" --version
maps_row "orvex-sck-mjpeg --help" "$tool" --help
maps_row "orvex-sck-mjpeg --list (X11)" "$tool" --list
maps_row "orvex-capture --version" "$capture" --version
maps_row "orvex-capture --list (X11)" "$capture" --list
maps_row "orvex-sck-mjpeg --list (Wayland, not GNOME: the bus asked)" other_wayland "$tool" --list
maps_row "wmctrl -lG" wmctrl -lG

# ---- GNOME ----------------------------------------------------------------------
if [ "$gnome" = 0 ] || ! command -v gnome-shell >/dev/null || [ ! -x "$gtk_fixture" ]; then
  echo
  echo "GNOME: skipped (GNOME=0, or no gnome-shell or GTK fixture)"
  exit 0
fi
gsession_start 1920x1080
gtk_fixture_start "$gtk_fixture" "$work/gtk.out" --title "Bench window" --app-id org.orvex.Bench
ours=$("$tool" --list | jq length)
echo
echo "GNOME: orvex-sck-mjpeg lists $ours window(s)"
names=("orvex-sck-mjpeg --list" "orvex-sck-mjpeg --desktop gnome --list"
  "gdbus call ... GetWindows")
run_command() {
  case $1 in
    0) "$tool" --list ;;
    1) "$tool" --desktop gnome --list ;;
    2) gdbus call --session -d org.orvex.Shell -o /org/orvex/Shell -m org.orvex.Shell.GetWindows ;;
  esac
}
measure_group gnome 3
echo
report_group gnome 3
echo
printf 'orvex-sck-mjpeg --list / gdbus call:                 %.2f (goal: at most 1.5)\n' \
  "$(echo "$(median_us gnome 0) / $(median_us gnome 2)" | bc -l)"
printf 'orvex-sck-mjpeg --desktop gnome --list / gdbus call: %.2f\n' \
  "$(echo "$(median_us gnome 1) / $(median_us gnome 2)" | bc -l)"
echo
echo "| start | objects the loader initialises | late libraries and modules among them |"
echo "|---|---|---|"
maps_row "orvex-sck-mjpeg --list (GNOME, chosen)" "$tool" --list
maps_row "orvex-sck-mjpeg --desktop gnome --list" "$tool" --desktop gnome --list
maps_row "gdbus call GetWindows" gdbus call --session -d org.orvex.Shell -o /org/orvex/Shell \
  -m org.orvex.Shell.GetWindows
