#!/usr/bin/env python3
"""Which of the exact painter's pictures a recording kept.

  painted_pictures.py [--detail] PAINTER_LOG FFMPEG_INPUT_OPTION... -i FILE

The painter (orvex-exact-painter) logs each fill ("fill K RRGGBB NS"); the
colour of fill K names K modulo 729. Every frame of FILE is decoded as
stored (-fps_mode passthrough), its centre's colour read, and the nearest
painter colour taken as its picture (a number of the log, the next one at or
after the frame before that has that colour). Prints one line:

  PAINTED KEPT REPEATS MISSING_LONG FIRST LAST

PAINTED: the fills of the log; KEPT: how many of them a frame shows;
REPEATS: frames between the file's first and last change that show the
same picture as the frame before; MISSING_LONG: pictures between the first
and the last kept that no frame shows although they stood on screen for
1.5 intervals or more; FIRST, LAST: the first and last picture kept. With
--detail, one more line per missing picture and per repeat.
"""

import subprocess
import sys

LEVELS = [24 + 26 * d for d in range(9)]
CYCLE = 729


def colour_of(k):
    return (LEVELS[k % 9], LEVELS[k // 9 % 9], LEVELS[k // 81 % 9])


def nearest(rgb):
    """The painter number (modulo 729) whose colour is nearest, or None."""
    digits = []
    for value in rgb:
        d = min(range(9), key=lambda i: abs(LEVELS[i] - value))
        if abs(LEVELS[d] - value) > 11:
            return None  # black, or a torn or blended frame
        digits.append(d)
    return digits[0] + 9 * digits[1] + 81 * digits[2]


def frame_colours(inputs):
    raw = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error"] + inputs +
        ["-map", "0:v", "-fps_mode", "passthrough", "-vf",
         "crop=iw/4:ih/4,scale=in_color_matrix=auto:in_range=auto:out_range=pc,format=rgb24,"
         "scale=1:1:flags=area", "-f", "rawvideo", "-"],
        capture_output=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def main(argv):
    detail = "--detail" in argv
    argv = [a for a in argv if a != "--detail"]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    fills = []
    for line in open(argv[1]):
        words = line.split()
        if len(words) == 4 and words[0] == "fill":
            fills.append(int(words[3]))
    painted = len(fills)
    frames = []  # the painter number of each frame, None where none fits
    at = 0
    for rgb in frame_colours(argv[2:]):
        n = nearest(rgb)
        if n is None or painted == 0:
            frames.append(None)
            continue
        k = at + (n - at) % CYCLE
        frames.append(k if k < painted else None)
        if k < painted:
            at = k
    shown = [k for k in frames if k is not None]
    kept = sorted(set(shown))
    if not kept:
        print(f"{painted} 0 0 0 -1 -1")
        return 0
    # Between the first change in the file and the last.
    first_change = next((i for i in range(1, len(frames)) if frames[i] != frames[0]), None)
    last_change = max((i for i in range(1, len(frames)) if frames[i] != frames[i - 1]), default=None)
    repeats = []
    if first_change is not None:
        repeats = [i for i in range(first_change + 1, last_change + 1)
                   if frames[i] is not None and frames[i] == frames[i - 1]]
    interval = (fills[-1] - fills[0]) / (painted - 1) if painted > 1 else 0
    kept_set = set(kept)
    missing_long = []
    for k in range(kept[0], kept[-1] + 1):
        if k in kept_set or k + 1 >= painted:
            continue
        if fills[k + 1] - fills[k] >= 1.5 * interval:
            missing_long.append(k)
    print(f"{painted} {len(kept)} {len(repeats)} {len(missing_long)} {kept[0]} {kept[-1]}")
    if detail:
        for k in range(kept[0], kept[-1] + 1):
            if k not in kept_set:
                print(f"missing {k} stood {(fills[k + 1] - fills[k]) / 1e6:.2f} ms")
        for i in repeats:
            print(f"repeat frame {i} picture {frames[i]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
