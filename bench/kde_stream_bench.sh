#!/usr/bin/env bash
# Streaming on KDE Plasma (KWin, Wayland): orvex-sck-mjpeg against the
# pipeline a KDE user would build on the same window's screencast
# (stream_window, the cursor hidden),
#   gst-launch-1.0 pipewiresrc path=NODE ! videoconvert ! jpegenc quality=72 ! multipartmux ! fdsink
# side by side in one run, on a headless KWin session of its own; then
# the listing against a KWin script that lists the same windows.
#
#   bench/kde_stream_bench.sh                  uses build/ (scripts/build.sh)
#   BUILD_DIR=/path RUN_SECONDS=20 bench/kde_stream_bench.sh
#
# A maximized GTK 4 fixture window on the 1920x1080 virtual output paints a
# new colour at every frame it is allowed to draw (asked for 60 a second);
# each program streams it at --fps 60 for RUN_SECONDS, its output piped into
# orvex-mjpeg-arrivals, which stamps each part as it leaves the pipe.
# Reported: delivered parts per second, CPU per delivered part (the
# program; KWin's CPU beside it), glass-to-pipe latency (from the
# fixture painting a colour to the first part showing it; median and 90th
# percentile), peak RSS, and how many pictures the fixture drew (the
# software renderer limits how fast it can change).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
source "$root/bench/kwin_session.sh"
build=${BUILD_DIR:-$root/build}
tool=$build/sck-mjpeg/orvex-sck-mjpeg
gtk_fixture=$build/tests/fixture/orvex-gtk-fixture
node_tool=$build/bench/orvex-kwin-screencast-node
arrivals=$build/bench/orvex-mjpeg-arrivals
run_seconds=${RUN_SECONDS:-20}
for program in "$tool" "$gtk_fixture" "$node_tool" "$arrivals"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in kwin_wayland gst-launch-1.0 /usr/bin/time python3; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
ksession_start
shell_pid=$kwin_pid
ticks_per_second=$(getconf CLK_TCK)
compositor_ticks() { awk '{print $14 + $15}' "/proc/$shell_pid/stat"; }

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

source "$root/bench/lib/stream_steps.sh"

echo "KWin $("$work/kde/bin/kwin_wayland" --version 2>/dev/null | awk '{print $2}'), window $window ($frame), $run_seconds s each"

measure ours "$tool" --window-id "$window" --fps 60
report "ours" ours

"$node_tool" "$window" >"$work/node" 2>"$work/node.err" &
node_pid=$!
pids+=("$node_pid")
for _ in $(seq 100); do [ -s "$work/node" ] && break; sleep 0.1; done
[ -s "$work/node" ] || { echo "no screencast node: $(cat "$work/node.err")" >&2; exit 1; }
measure gstreamer gst-launch-1.0 -q pipewiresrc path="$(cat "$work/node")" \
  ! videoconvert ! jpegenc quality=72 ! multipartmux ! fdsink fd=1
report "gstreamer" gstreamer
vscreen_stop "$node_pid"

# --list against a KWin script that lists the same windows: loaded and run
# over D-Bus, its JSON read back from KWin's log (where print() goes), then
# unloaded, as a program without the window protocol would have to.
python3 - "$tool" "$work/kde/kwin.log" <<'PY'
import json, statistics, subprocess, sys, time, uuid
tool, log = sys.argv[1:]
def timed(f, n=20):
    times = []
    for _ in range(n):
        t = time.monotonic(); f(); times.append((time.monotonic() - t) * 1000)
    return statistics.median(times), sorted(times)[int(0.9 * (n - 1))]
def ours():
    assert json.loads(subprocess.run([tool, "--list"], capture_output=True, check=True).stdout)
def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", "-d", "org.kde.KWin", *args],
                          capture_output=True, text=True, check=True).stdout
def scripted():
    token = uuid.uuid4().hex
    path = f"/tmp/orvex-bench-{token}.js"
    with open(path, "w") as f:
        f.write("""const all = workspace.clientList(); const out = [];
for (let i = 0; i < all.length; ++i) { const w = all[i]; if (!w.normalWindow) continue;
  const g = w.frameGeometry;
  out.push({id: w.internalId.toString(), pid: w.pid, title: w.caption, x: g.x, y: g.y, w: g.width, h: g.height}); }
print("%s " + JSON.stringify(out));""" % token)
    out = gdbus("-o", "/Scripting", "-m", "org.kde.kwin.Scripting.loadScript", path, token)
    sid = int(out.strip("()\n").split(",")[0])
    gdbus("-o", f"/{sid}", "-m", "org.kde.kwin.Script.run")
    while True:
        with open(log, errors="replace") as f:
            if any(line.find(token + " [") >= 0 for line in f):
                break
        time.sleep(0.001)
    gdbus("-o", "/Scripting", "-m", "org.kde.kwin.Scripting.unloadScript", token)
    subprocess.run(["rm", "-f", path])
om, op = timed(ours)
sm, sp = timed(scripted)
print(f"--list     median {om:6.1f} ms p90 {op:6.1f} ms;  KWin script (load, run, result, unload) median {sm:6.1f} ms p90 {sp:6.1f} ms")
PY
