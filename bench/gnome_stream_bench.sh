#!/usr/bin/env bash
# Streaming on GNOME Shell (Wayland): orvex-sck-mjpeg against the pipeline a
# GNOME user would build on the same window's screen cast,
#   gst-launch-1.0 pipewiresrc path=NODE ! videoconvert ! jpegenc quality=72 ! multipartmux ! fdsink
# side by side in one run, on a headless GNOME Shell session of its own.
#
#   bench/gnome_stream_bench.sh                  uses build/ (scripts/build.sh)
#   BUILD_DIR=/path RUN_SECONDS=20 bench/gnome_stream_bench.sh
#
# A maximized GTK 4 fixture window on the 1920x1080 virtual monitor paints a
# new colour at every frame it is allowed to draw (asked for 60 a second);
# each program streams it at --fps 60 for RUN_SECONDS, its output piped into
# orvex-mjpeg-arrivals, which stamps each part as it leaves the pipe.
# Reported: delivered parts per second, CPU per delivered part (the
# program; the shell's CPU beside it), glass-to-pipe latency (from the
# fixture painting a colour to the first part showing it; median and 90th
# percentile), peak RSS, and how many pictures the fixture drew (the
# software renderer limits how fast it can change).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
build=${BUILD_DIR:-$root/build}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
node_tool=$build/bench/orvex-screencast-node
arrivals=$build/bench/orvex-mjpeg-arrivals
run_seconds=${RUN_SECONDS:-20}
for program in "$tool" "$gtk_fixture" "$node_tool" "$arrivals"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in gnome-shell gst-launch-1.0 /usr/bin/time python3; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
gsession_start 1920x1080
shell_pid=$(pgrep -g "$gsession_group" -x gnome-shell | head -n 1)
ticks_per_second=$(getconf CLK_TCK)
shell_ticks() { awk '{print $14 + $15}' "/proc/$shell_pid/stat"; }

gtk_fixture_start "$gtk_fixture" "$work/fixture.out" --title "Bench window" \
  --app-id org.orvex.Bench --maximize --animate 60
for _ in $(seq 100); do
  window=$("$tool" --list | python3 -c 'import json,sys
rows=[r for r in json.load(sys.stdin) if r["title"]=="Bench window"]
print(rows[0]["id"] if rows and rows[0]["width"] > 1000 else "")')
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the fixture window was not maximized" >&2; exit 1; }
frame=$("$tool" --list | python3 -c 'import json,sys
r=[r for r in json.load(sys.stdin) if r["title"]=="Bench window"][0]
print("%dx%d" % (r["width"], r["height"]))')

# Runs a pipeline stage "$@" for run_seconds with its output into the
# arrivals reader; sets cpu (s), rss (KiB), shell_cpu (s), paints (count).
measure() {  # name command...
  local name=$1
  shift
  local before paints_before
  before=$(shell_ticks)
  paints_before=$(grep -c '^paint' "$work/fixture.out")
  # The fixture's paint times, from this run only.
  ( /usr/bin/time -f "%U %S %M" -o "$work/$name.time" \
      timeout -s TERM "$run_seconds" "$@" 2>"$work/$name.err" </dev/null || true ) |
    "$arrivals" >"$work/$name.parts"
  shell_cpu=$(echo "($(shell_ticks) - $before) / $ticks_per_second" | bc -l)
  paints=$(( $(grep -c '^paint' "$work/fixture.out") - paints_before ))
  sed -n "$((paints_before + 1)),\$p" "$work/fixture.out" | grep '^paint' >"$work/$name.paints" || true
  read -r user sys rss < <(grep -E '^[0-9.]+ [0-9.]+ [0-9]+$' "$work/$name.time" | tail -n 1)
  cpu=$(echo "$user + $sys" | bc -l)
}

# Parts per second, CPU per part, latency median and p90 (ms).
report() {  # label name
  python3 - "$work/$2.parts" "$work/$2.paints" "$run_seconds" "$cpu" "$rss" "$shell_cpu" "$paints" "$1" <<'PY'
import sys, statistics
parts_file, paints_file, seconds, cpu, rss, shell_cpu, paints, label = sys.argv[1:]
seconds, cpu, shell_cpu = float(seconds), float(cpu), float(shell_cpu)
parts = [(int(t), c) for _, t, c in (l.split() for l in open(parts_file) if l.startswith("part"))]
painted = [(int(t), c) for _, c, t in (l.split() for l in open(paints_file) if l.startswith("paint"))]
def near(a, b):
    return all(abs(int(a[i:i+2], 16) - int(b[i:i+2], 16)) <= 24 for i in (0, 2, 4))
latencies, last = [], None
for t, c in parts:
    if last is not None and near(c, last):
        continue  # the same picture again
    last = c
    earlier = [p for p in painted if p[0] <= t and near(p[1], c)]
    if earlier:
        latencies.append((t - earlier[-1][0]) / 1e6)
n = len(parts)
per_part = cpu / n * 1000 if n else float("nan")
lat = sorted(latencies)
p90 = lat[int(0.9 * (len(lat) - 1))] if lat else float("nan")
med = statistics.median(lat) if lat else float("nan")
print(f"{label:10s} parts/s {n / seconds:6.1f}  CPU/part {per_part:6.2f} ms  "
      f"latency median {med:6.1f} ms p90 {p90:6.1f} ms ({len(lat)} changes)  "
      f"peak RSS {int(rss) / 1024:6.1f} MiB  shell CPU {100 * shell_cpu / seconds:5.1f} %  "
      f"fixture pictures/s {int(paints) / seconds:5.1f}")
PY
}

echo "GNOME Shell $(gnome-shell --version | awk '{print $3}'), window $window ($frame), $run_seconds s each"

measure ours "$tool" --window-id "$window" --fps 60
report "ours" ours

"$node_tool" "$window" >"$work/node" 2>"$work/node.err" &
node_pid=$!
pids+=("$node_pid")
for _ in $(seq 100); do [ -s "$work/node" ] && break; sleep 0.1; done
[ -s "$work/node" ] || { echo "no screen-cast node: $(cat "$work/node.err")" >&2; exit 1; }
measure gstreamer gst-launch-1.0 -q pipewiresrc path="$(cat "$work/node")" \
  ! videoconvert ! jpegenc quality=72 ! multipartmux ! fdsink fd=1
report "gstreamer" gstreamer
vscreen_stop "$node_pid"
