# shellcheck shell=bash
# The steps the Wayland streaming benchmarks share: the fixture window
# opened, one side measured while it streams into orvex-mjpeg-arrivals, and
# its line of figures. Sourced once $root, $work, $tool, $gtk_fixture,
# $node_tool, $run_seconds, $arrivals and $shell_pid (the compositor's
# process) are set, in a session of the benchmark's own.

source "$root/bench/lib/screencast_node.sh"

ticks_per_second=$(getconf CLK_TCK)
compositor_ticks() { awk '{print $14 + $15}' "/proc/$shell_pid/stat"; }

# Opens the maximized fixture window that paints a new colour at every frame
# (its output in $work/fixture.out); sets window (its id) and frame (its
# size, WxH).
open_bench_window() {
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
}

# Both sides on the window, ours first, each with its line of figures; the
# reference reads the node "$node_tool" "$@" opens.
measure_both_sides() {  # node tool arguments...
  measure ours "$tool" --window-id "$window" --fps 60
  report "ours" ours
  start_screencast_node "$@"
  measure gstreamer gst-launch-1.0 -q pipewiresrc path="$node" \
    ! videoconvert ! jpegenc quality=72 ! multipartmux ! fdsink fd=1
  report "gstreamer" gstreamer
}

# Runs a pipeline stage "$@" for run_seconds with its output into the
# arrivals reader; sets cpu (s), rss (KiB), compositor_cpu (s), paints (count).
measure() {  # name command...
  local name=$1
  shift
  local before paints_before
  before=$(compositor_ticks)
  paints_before=$(grep -c '^paint' "$work/fixture.out")
  # The fixture's paint times, from this run only.
  ( /usr/bin/time -f "%U %S %M" -o "$work/$name.time" \
      timeout -s TERM "$run_seconds" "$@" 2>"$work/$name.err" </dev/null || true ) |
    "$arrivals" >"$work/$name.parts"
  compositor_cpu=$(echo "($(compositor_ticks) - $before) / $ticks_per_second" | bc -l)
  paints=$(( $(grep -c '^paint' "$work/fixture.out") - paints_before ))
  sed -n "$((paints_before + 1)),\$p" "$work/fixture.out" | grep '^paint' >"$work/$name.paints" || true
  read -r user sys rss < <(grep -E '^[0-9.]+ [0-9.]+ [0-9]+$' "$work/$name.time" | tail -n 1)
  cpu=$(echo "$user + $sys" | bc -l)
}

# Parts per second, CPU per part, latency median and p90 (ms).
report() {  # label name
  python3 - "$work/$2.parts" "$work/$2.paints" "$run_seconds" "$cpu" "$rss" "$compositor_cpu" "$paints" "$1" <<'PY'
import sys, statistics
parts_file, paints_file, seconds, cpu, rss, compositor_cpu, paints, label = sys.argv[1:]
seconds, cpu, compositor_cpu = float(seconds), float(cpu), float(compositor_cpu)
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
      f"peak RSS {int(rss) / 1024:6.1f} MiB  compositor CPU {100 * compositor_cpu / seconds:5.1f} %  "
      f"fixture pictures/s {int(paints) / seconds:5.1f}")
PY
}
