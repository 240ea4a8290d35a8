#!/usr/bin/env python3
"""Pictures lost in a recording of the GTK fixture's --animate palette.

  paint_sequence.py MOVIE FIXTURE_OUT [FIRST]

The fixture logs every picture it draws ("paint RRGGBB NS"), each a colour
of its palette and each a different colour from the one before. The
movie's frames are matched to those paints in order, each frame to the
next paint of its colour among the following few (a lost picture is far
rarer than a colour coming round again); a frame whose colour is not among
them shows an older picture again and matches nothing. Between the first
and the last matched paint, every paint no frame shows was lost. Prints
"FRAMES PAINTS LOST OLD": the frames matched, the paints from the first
matched to the last, how many of those no frame shows, and the frames
that matched nothing. Paints before the recording's first frame or after its last do not
count (nor the FIRST paints of the log, made before the recorder ran), nor
frames whose colour is no palette colour (a frame torn between
two paints) or that repeat the frame before (the closing repeat).
"""

import subprocess
import sys

# A frame is matched to a paint among this many after the last one matched.
LOOK_AHEAD = 12

PALETTE = [0xe6194b, 0x3cb44b, 0xffe119, 0x4363d8, 0xf58231,
           0x911eb4, 0x46f0f0, 0xf032e6, 0xbcf60c, 0x008080]


def palette_index(rgb):
    best, best_distance = None, None
    for i, colour in enumerate(PALETTE):
        p = ((colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff)
        distance = sum((a - b) ** 2 for a, b in zip(rgb, p))
        if best_distance is None or distance < best_distance:
            best, best_distance = i, distance
    return best if best_distance < 3 * 70 ** 2 else None


def align(shown, paints, start):
    """The paints matched to the frames when the first frame that matches is
    paint start, and the number of frames that matched nothing."""
    matched = []
    unmatched = 0
    at = start
    for colour in shown:
        if not matched:
            if paints[start] != colour:
                unmatched += 1
                continue
            ahead = start
        else:
            end = min(at + LOOK_AHEAD, len(paints))
            ahead = next((k for k in range(at, end) if paints[k] == colour), None)
        if ahead is None:
            unmatched += 1  # not among the next paints: an old picture again
            continue
        matched.append(ahead)
        at = ahead + 1
    return matched, unmatched


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    paints = [int(line.split()[1], 16) for line in open(argv[2]) if line.startswith("paint ")]
    paints = paints[int(argv[3]) if len(argv) == 4 else 0:]
    decoded = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", argv[1], "-map", "0:v", "-fps_mode", "passthrough", "-vf",
         "crop=iw/2:ih/2,scale=2:2,format=rgb24", "-f", "rawvideo", "-"],
        capture_output=True)
    if decoded.returncode != 0:
        # What was decoded before the error still counts.
        print(f"{argv[1]}: {decoded.stderr.decode(errors='replace').strip()}", file=sys.stderr)
    raw = decoded.stdout
    size = 2 * 2 * 3
    shown = []
    for k in range(len(raw) // size):
        block = raw[k * size:(k + 1) * size]
        index = palette_index(tuple(sum(block[c::3]) / 4 for c in range(3)))
        if index is not None and (not shown or shown[-1] != PALETTE[index]):
            shown.append(PALETTE[index])
    # The first frame may show any paint since the recorder started: the
    # alignment that matches the most frames is the one.
    best = ([], len(shown))
    for start in range(len(paints)):
        aligned = align(shown, paints, start)
        if len(aligned[0]) > len(best[0]):
            best = aligned
    matched, unmatched = best
    if not matched:
        print(f"0 0 0 {unmatched}")
        return 0
    span = matched[-1] - matched[0] + 1
    print(f"{len(matched)} {span} {span - len(matched)} {unmatched}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
