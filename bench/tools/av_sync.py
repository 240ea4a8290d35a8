#!/usr/bin/env python3
"""Sound against picture in a movie of orvex-av-reference's window.

  av_sync.py measure MOVIE REFERENCE_OUT [AUDIO_STREAM [CROP]]
      Finds each colour change (red and green in turn after blue; in the
      picture's middle quarter, or in the ffmpeg crop W:H:X:Y given) and each
      burst's onset in the movie (the first audio stream, or the one given:
      0 is the first audio stream) and reads the reference's lines
      ("burst N sound NS picture NS colour RRGGBB"). Per burst it prints the
      offset in the movie (onset - the colour change nearest it, sound
      later when positive), the offset the reference gives (sound - picture: when the
      burst reached the sink against when the frame with the colour was
      presented) and their difference, the recording's error; then the
      mean and the standard deviation of the errors, and the slope of the
      error over the movie's time (ms per minute) when the bursts span a
      minute or more.

  av_sync.py recast REFERENCE_OUT CAST_COLOURS
      Prints the reference's burst lines with each picture time replaced by
      the time the shell stamped on the first frame of a cast of the window
      (orvex-screencast-node --colours' "colour RRGGBB pts NS" lines) that shows the
      burst's colour: the change of that colour nearest the burst's sound,
      within a second of it (else 0: no picture time, and measure leaves
      that burst out).
      Says on standard error how far the reference's own picture time lay
      from it.
"""

import array
import math
import re
import statistics
import subprocess
import sys

RATE = 48000


def frames(movie, crop):
    """(time, (r, g, b)) of every frame, averaged over its middle; the times
    from the same decoding (showinfo), so that none can slip."""
    done = subprocess.run(
        ["ffmpeg", "-v", "info", "-nostats", "-i", movie, "-map", "0:v:0", "-fps_mode",
         "passthrough", "-vf", f"crop={crop},scale=4:4,format=rgb24,showinfo", "-f", "rawvideo",
         "-"], capture_output=True, check=True)
    times = [float(m) for m in re.findall(rb"pts_time:\s*(-?[0-9.]+)", done.stderr)]
    raw = done.stdout
    size = 4 * 4 * 3
    result = []
    for i, t in enumerate(times):
        block = raw[i * size:(i + 1) * size]
        if len(block) < size:
            break
        result.append((t, (sum(block[0::3]) / 16, sum(block[1::3]) / 16, sum(block[2::3]) / 16)))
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


def changes(movie, crop):
    found = []
    last = None
    for t, rgb in frames(movie, crop):
        c = colour_of(rgb)
        if c is not None and last is not None and c != last:
            found.append(t)
        if c is not None:
            last = c
    return found


def onsets(movie, stream):
    """Where each burst (louder than half the loudest sample, after 200 ms of
    quieter sound) starts, in seconds of the movie."""
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", movie, "-map", f"0:a:{stream}", "-ac", "1", "-ar",
         str(RATE), "-f", "s16le", "-"], capture_output=True, check=True).stdout
    samples = array.array("h")
    samples.frombytes(raw[:len(raw) // 2 * 2])
    level = max((abs(s) for s in samples), default=0) / 2
    found = []
    quiet = RATE
    for i, s in enumerate(samples):
        if level > 1000 and abs(s) > level:
            if quiet > RATE // 5:
                found.append(i / RATE)
            quiet = 0
        else:
            quiet += 1
    return found


def measure(movie, reference_out, stream, crop):
    bursts = [line.split() for line in open(reference_out) if line.startswith("burst ")]
    picture = changes(movie, crop)
    sound = onsets(movie, stream)
    if len(sound) != len(bursts) or not picture:
        print(f"no figures: {len(bursts)} bursts, {len(picture)} colour changes, "
              f"{len(sound)} onsets")
        return 1
    # Each onset with the colour change nearest it (a recorder that lost
    # the frames of a change loses that burst's figure, not the others').
    errors = []
    for i, onset in enumerate(sound):
        change = min(picture, key=lambda t: abs(t - onset))
        if abs(change - onset) > 2.5:
            print(f"burst {i + 1}: no colour change within 2.5 s of its onset")
            continue
        heard, shown = int(bursts[i][3]), int(bursts[i][5])
        if shown == 0:
            print(f"burst {i + 1}: no picture time")
            continue
        in_movie = onset - change
        expected = (heard - shown) / 1e9
        errors.append((change, in_movie - expected))
        print(f"burst {i + 1}: in the movie {in_movie * 1000:+.1f} ms, reference "
              f"{expected * 1000:+.1f} ms, error {(in_movie - expected) * 1000:+.1f} ms")
    n = len(errors)
    if n == 0:
        return 1
    values = [e for _, e in errors]
    sd = statistics.stdev(values) if n > 1 else 0.0
    print(f"error over {n} bursts: mean {statistics.mean(values) * 1000:+.1f} ms, "
          f"sd {sd * 1000:.1f} ms, worst {max(abs(e) for e in values) * 1000:.1f} ms")
    span = errors[-1][0] - errors[0][0]
    if span >= 60:
        mean_t = statistics.mean(t for t, _ in errors)
        mean_e = statistics.mean(values)
        slope = (sum((t - mean_t) * (e - mean_e) for t, e in errors) /
                 sum((t - mean_t) ** 2 for t, _ in errors))
        print(f"drift: {slope * 60 * 1000:+.2f} ms per minute over {span:.0f} s")
    return 0


def recast(reference_out, cast_colours):
    cast = [line.split() for line in open(cast_colours) if line.startswith("colour ")]
    status = 0
    for line in open(reference_out):
        words = line.split()
        if not line.startswith("burst ") or len(words) < 8:
            continue
        heard, shown, colour = int(words[3]), int(words[5]), words[7]
        # A burst's colour shows within a second of its sound; the same
        # colour comes back two bursts later.
        seen = [int(c[3]) for c in cast if c[1] == colour and abs(int(c[3]) - heard) < 1e9]
        if not seen:
            print(f"burst {words[1]}: the cast showed no {colour} within 1 s of the sound",
                  file=sys.stderr)
            words[5] = "0"
            print(" ".join(words))
            status = 1
            continue
        stamp = min(seen, key=lambda t: abs(t - heard))
        if shown > 0:
            print(f"burst {words[1]}: the reference's picture time "
                  f"{(shown - stamp) / 1e6:+.1f} ms from the cast's", file=sys.stderr)
        words[5] = str(stamp)
        print(" ".join(words))
    return status


def main(argv):
    if len(argv) == 4 and argv[1] == "recast":
        return recast(argv[2], argv[3])
    if len(argv) in (4, 5, 6) and argv[1] == "measure":
        return measure(argv[2], argv[3], int(argv[4]) if len(argv) >= 5 else 0,
                       argv[5] if len(argv) == 6 else "iw/2:ih/2")
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
