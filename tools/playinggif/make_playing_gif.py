#!/usr/bin/env python3
"""Makes the animation a sound key shows while its sound plays, committed as
resources/images/playing.gif:

    12 frames of 144 x 144 pixels, 80 ms each, looping; five level bars
    that rise and fall across the upper two thirds, in white with a dark
    outline, on a transparent background (the key's own picture shows
    through; the lower third stays free for the remaining time).

Run it from anywhere: tools/playinggif/make_playing_gif.py [resources folder].
Pure Python (no picture library), with the tools' GIF encoder (tools/common/gifwriter.py).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import gifwriter  # noqa: E402

SIDE = 144
FRAMES = 12
FRAME_DELAY_CS = 8  # hundredths of a second

TRANSPARENT = 0
PALETTE = [
    (0, 0, 0),        # 0 transparent
    (255, 255, 255),  # 1 bar
    (24, 24, 28),     # 2 outline
    (120, 220, 120),  # 3 bar top
]

BARS = 5
BAR_WIDTH = 16
GAP = 8
TOP = 12
BOTTOM = 92  # the bars stand on this line


def frame(index):
    pixels = bytearray(SIDE * SIDE)
    left = (SIDE - (BARS * BAR_WIDTH + (BARS - 1) * GAP)) // 2
    for bar in range(BARS):
        phase = 2 * math.pi * index / FRAMES + bar * 1.3
        level = 0.25 + 0.75 * (0.5 + 0.5 * math.sin(phase)) * (0.6 + 0.4 * math.sin(bar * 2.1 + 1))
        height = max(8, int((BOTTOM - TOP) * level))
        x0 = left + bar * (BAR_WIDTH + GAP)
        y0 = BOTTOM - height
        for y in range(y0 - 2, BOTTOM + 2):
            for x in range(x0 - 2, x0 + BAR_WIDTH + 2):
                inside = x0 <= x < x0 + BAR_WIDTH and y0 <= y < BOTTOM
                if inside:
                    pixels[y * SIDE + x] = 3 if y < y0 + 6 else 1
                else:
                    pixels[y * SIDE + x] = 2
    return bytes(pixels)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    resources = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources")
    gifwriter.write_gif(os.path.join(resources, "images", "playing.gif"), SIDE, PALETTE, 2, (frame(i) for i in range(FRAMES)), FRAME_DELAY_CS, TRANSPARENT)


if __name__ == "__main__":
    main()
