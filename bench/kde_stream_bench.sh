#!/usr/bin/env bash
# Streaming on KDE Plasma (KWin, Wayland): orvex-sck-mjpeg against the
# pipeline a KDE user would build on the same window's screencast
# (stream_window, the cursor hidden),
#   gst-launch-1.0 pipewiresrc path=NODE ! videoconvert ! jpegenc quality=72 ! multipartmux ! fdsink
# side by side in one run, on a headless KWin session of its own; then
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
