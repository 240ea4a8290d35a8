#!/usr/bin/env python3
"""Pictures lost in a recording of the GTK fixture's --animate palette.

  paint_sequence.py MOVIE FIXTURE_OUT [FIRST]

The fixture logs every picture it draws ("paint RRGGBB NS"), each a colour
of its palette and each a different colour from the one before. The
movie's frames are matched to those paints in order, each frame to the
next paint of its colour (a lost picture is far rarer than a colour coming
round again). Between the first and the last matched paint, every paint no
frame shows was lost. Prints "FRAMES PAINTS LOST": the frames matched, the
paints from the first matched to the last, and how many of those no frame
shows. Paints before the recording's first frame or after its last do not
count (nor the FIRST paints of the log, made before the recorder ran), nor
frames whose colour is no palette colour (a frame torn between
two paints) or that repeat the frame before (the closing repeat).
"""

import subprocess
import sys

PALETTE = [0xe6194b, 0x3cb44b, 0xffe119, 0x4363d8, 0xf58231,
           0x911eb4, 0x46f0f0, 0xf032e6, 0xbcf60c, 0x008080]


def palette_index(rgb):
    best, best_distance = None, None
    for i, colour in enumerate(PALETTE):
        p = ((colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff)
        distance = sum((a - b) ** 2 for a, b in zip(rgb, p))
        if best_distance is None or distance < best_distance:
            best, best_distance = i, distance
    return best if best_distance < 3 * 40 ** 2 else None


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    paints = [int(line.split()[1], 16) for line in open(argv[2]) if line.startswith("paint ")]
    paints = paints[int(argv[3]) if len(argv) == 4 else 0:]
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", argv[1], "-map", "0:v", "-fps_mode", "passthrough", "-vf",
         "crop=iw/2:ih/2,scale=2:2,format=rgb24", "-f", "rawvideo", "-"],
        capture_output=True, check=True).stdout
    size = 2 * 2 * 3
    shown = []
    for k in range(len(raw) // size):
        block = raw[k * size:(k + 1) * size]
        index = palette_index(tuple(sum(block[c::3]) / 4 for c in range(3)))
        if index is not None and (not shown or shown[-1] != PALETTE[index]):
            shown.append(PALETTE[index])
    matched = []
    at = 0
    for colour in shown:
        while at < len(paints) and paints[at] != colour:
            at += 1
        if at == len(paints):
            break
        matched.append(at)
        at += 1
    if not matched:
        print("0 0 0")
        return 0
    span = matched[-1] - matched[0] + 1
    print(f"{len(matched)} {span} {span - len(matched)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
