#!/usr/bin/env python3
"""Tone bursts and colour changes for the GNOME sound-and-picture benchmark.

  av_sync.py play FIXTURE_COMMANDS BURSTS TIMES_OUT
      Plays silence into the default sink through pacat, paced by the
      monotonic clock; every 1.5 s it starts a 400 ms 1 kHz burst and at the
      same moment tells the fixture (a pipe) to change colour, alternating
      red and green. Writes one line per burst to TIMES_OUT: the colour, the
      monotonic time (ns) the burst's first sample went to the player, and
      the sound queued ahead of it then (ns; the silence written less the
      time played since the player started, which assumes it started at
      once and never ran dry: within a few ms).

  av_sync.py measure MOVIE FIXTURE_OUT TIMES
      Finds each colour change and each burst's onset in the movie and
      prints, per burst: the offset in the movie (sound later when
      positive), the offset the fixture and the player give (the burst
      heard when it was written plus what was queued ahead of it, the colour
      shown at the frame's presentation time), and the difference, the
      recorder's error.
"""

import array
import math
import re
import subprocess
import sys
import time

RATE = 48000
CHUNK = RATE // 100  # 10 ms
BURST = RATE * 4 // 10
COLOURS = ["ff0000", "00ff00"]


def play(commands_path, bursts, times_path):
    player = subprocess.Popen(
        ["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
         "--latency-msec=20"], stdin=subprocess.PIPE)
    silence = array.array("h", [0] * CHUNK).tobytes()
    tone = array.array("h", [int(12000 * math.sin(2 * math.pi * 1000 * i / RATE))
                             for i in range(BURST)]).tobytes()
    commands = open(commands_path, "w")
    results = []
    start = time.monotonic_ns()
    chunks = 0
    next_burst = start + 1_000_000_000
    try:
        while len(results) < bursts or time.monotonic_ns() < next_burst:
            now = time.monotonic_ns()
            if len(results) < bursts and now >= next_burst:
                colour = COLOURS[len(results) % 2]
                sent = time.monotonic_ns()
                player.stdin.write(tone)
                player.stdin.flush()
                commands.write(f"color {colour}\n")
                commands.flush()
                # PipeWire's PulseAudio service reports no stream latency:
                # what lies queued ahead of the burst is the silence
                # written so far less what has played since the start.
                queued = max(0, chunks * 10_000_000 - (sent - start))
                results.append([colour, sent, queued])
                chunks += BURST // CHUNK
                next_burst = sent + 1_500_000_000
                continue
            # Keep about 30 ms queued ahead of the clock.
            due = (now - start) // 1_000_000 // 10 + 3
            while chunks < due:
                player.stdin.write(silence)
                chunks += 1
            player.stdin.flush()
            time.sleep(0.005)
    finally:
        player.stdin.close()
        player.wait()
    with open(times_path, "w") as out:
        for colour, sent, latency in results:
            out.write(f"{colour} {sent} {latency}\n")


def frames(movie):
    """(time, (r, g, b)) of every frame, averaged over its middle; the times
    from the same decoding (showinfo), so that none can slip."""
    done = subprocess.run(
        ["ffmpeg", "-v", "info", "-nostats", "-i", movie, "-map", "0:v", "-fps_mode", "passthrough",
         "-vf", "crop=iw/2:ih/2,scale=4:4,format=rgb24,showinfo", "-f", "rawvideo", "-"],
        capture_output=True, check=True)
    times = [float(m) for m in re.findall(rb"pts_time:\s*([0-9.]+)", done.stderr)]
    raw = done.stdout
    size = 4 * 4 * 3
    result = []
    for i, t in enumerate(times):
        block = raw[i * size:(i + 1) * size]
        if len(block) < size:
            break
        r = sum(block[0::3]) / 16
        g = sum(block[1::3]) / 16
        b = sum(block[2::3]) / 16
        result.append((t, (r, g, b)))
    return result


def colour_of(rgb):
    r, g, b = rgb
    if abs(r - 0x33) < 40 and abs(g - 0x66) < 40 and abs(b - 0xcc) < 40:
        return "3366cc"  # the colour before the first burst
    if r > 180 and g < 80 and b < 80:
        return "ff0000"
    if g > 180 and r < 80 and b < 80:
        return "00ff00"
    return None


def onsets(movie):
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", movie, "-map", "0:a", "-ac", "1", "-ar", str(RATE), "-f",
         "s16le", "-"], capture_output=True, check=True).stdout
    samples = array.array("h")
    samples.frombytes(raw[:len(raw) // 2 * 2])
    found = []
    quiet = RATE  # samples since the last loud one
    for i, s in enumerate(samples):
        if abs(s) > 4000:
            if quiet > RATE // 5:
                found.append(i / RATE)
            quiet = 0
        else:
            quiet += 1
    return found


def measure(movie, fixture_out, times_path):
    bursts = [line.split() for line in open(times_path) if line.strip()]
    presented = [line.split() for line in open(fixture_out) if line.startswith("presented ")]
    video = frames(movie)
    sound = onsets(movie)
    changes = []
    last = None
    for t, rgb in video:
        c = colour_of(rgb)
        if c is not None and last is not None and c != last:
            changes.append(t)
        if c is not None:
            last = c
    n = min(len(bursts), len(presented), len(changes), len(sound))
    if n == 0:
        print(f"no figures: {len(bursts)} bursts, {len(presented)} presentation times, "
              f"{len(changes)} colour changes, {len(sound)} onsets")
        return 1
    errors = []
    for i in range(n):
        colour, sent, latency = bursts[i][0], int(bursts[i][1]), int(bursts[i][2])
        shown = int(presented[i][2])
        in_movie = sound[i] - changes[i]
        expected = (sent + latency - shown) / 1e9
        errors.append(in_movie - expected)
        print(f"burst {i + 1} ({colour}): in the movie {in_movie * 1000:+.1f} ms, "
              f"heard against shown {expected * 1000:+.1f} ms "
              f"(queued ahead {latency / 1e6:.1f} ms), error {(in_movie - expected) * 1000:+.1f} ms")
    worst = max(abs(e) for e in errors)
    mean = sum(errors) / len(errors)
    print(f"error over {n} bursts: mean {mean * 1000:+.1f} ms, worst {worst * 1000:.1f} ms")
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "play":
        play(argv[2], int(argv[3]), argv[4])
        return 0
    if len(argv) == 5 and argv[1] == "measure":
        return measure(argv[2], argv[3], argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
