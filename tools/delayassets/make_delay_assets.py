#!/usr/bin/env python3
"""Makes the delay key's animation and done sound, committed under resources/:

    images/dancing-monkey.gif   50 frames of 228 x 228 pixels, 50 ms each, looping
    sounds/delay_done.wav       a short two-note chime, 16-bit mono, 44100 Hz

Run it from anywhere: tools/delayassets/make_delay_assets.py [resources folder].
Pure Python (no picture library): the frames are drawn from filled circles,
ellipses and thick lines on a palette, and written with the tools' GIF encoder (tools/common/gifwriter.py).
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import gifwriter  # noqa: E402
import wave

SIDE = 228
FRAMES = 50
FRAME_DELAY_CS = 5  # hundredths of a second

PALETTE = [
    (0, 0, 0),        # 0 background
    (120, 72, 36),    # 1 fur
    (232, 190, 140),  # 2 face and belly
    (255, 255, 255),  # 3 eyes
    (20, 20, 20),     # 4 pupils, mouth
    (250, 210, 40),   # 5 floor notes
    (200, 60, 60),    # 6 mouth inside
    (70, 40, 20),     # 7 dark fur
]


class Canvas:
    def __init__(self):
        self.pixels = bytearray(SIDE * SIDE)

    def ellipse(self, cx, cy, rx, ry, colour, angle=0.0):
        ca, sa = math.cos(angle), math.sin(angle)
        r = max(rx, ry)
        for y in range(max(0, int(cy - r) - 1), min(SIDE, int(cy + r) + 2)):
            for x in range(max(0, int(cx - r) - 1), min(SIDE, int(cx + r) + 2)):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                u = dx * ca + dy * sa
                v = -dx * sa + dy * ca
                if (u / rx) ** 2 + (v / ry) ** 2 <= 1.0:
                    self.pixels[y * SIDE + x] = colour

    def circle(self, cx, cy, r, colour):
        self.ellipse(cx, cy, r, r, colour)

    def line(self, x0, y0, x1, y1, width, colour):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) / 2) + 1
        for i in range(steps + 1):
            t = i / steps
            self.circle(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, colour)


def limb(canvas, x, y, length, angle, bend, width, colour):
    """A two-part limb from (x, y); angle 0 points down."""
    ex = x + math.sin(angle) * length
    ey = y + math.cos(angle) * length
    hx = ex + math.sin(angle + bend) * length
    hy = ey + math.cos(angle + bend) * length
    canvas.line(x, y, ex, ey, width, colour)
    canvas.line(ex, ey, hx, hy, width, colour)
    return hx, hy


def frame(index):
    phase = 2 * math.pi * index / FRAMES
    beat = math.sin(2 * phase)
    c = Canvas()
    bob = 6 * abs(math.sin(2 * phase))
    sway = 10 * math.sin(phase)
    cx = SIDE / 2 + sway
    body_y = 138 - bob
    # Notes that bounce on the floor.
    for k, nx in enumerate((28, 200)):
        ny = 200 - 10 * abs(math.sin(2 * phase + k * math.pi / 2))
        c.circle(nx, ny, 7, 5)
        c.line(nx + 6, ny, nx + 6, ny - 22, 3, 5)
    # Tail.
    for i in range(24):
        t = i / 23
        tx = cx + 30 + 30 * t
        ty = body_y + 30 - 50 * t + 10 * math.sin(3 * t + phase * 2)
        c.circle(tx, ty, 4, 7)
    # Legs.
    lift = 0.5 * beat
    limb(c, cx - 18, body_y + 30, 24, 0.35 + max(0, lift), -0.5 - max(0, lift), 13, 1)
    limb(c, cx + 18, body_y + 30, 24, -0.35 - max(0, -lift), 0.5 + max(0, -lift), 13, 1)
    # Body and belly.
    c.ellipse(cx, body_y, 34, 42, 1, angle=0.08 * math.sin(phase))
    c.ellipse(cx, body_y + 6, 22, 28, 2)
    # Arms, waving in turn.
    left = math.pi * 0.85 + 0.6 * math.sin(2 * phase)
    right = -math.pi * 0.85 + 0.6 * math.sin(2 * phase + math.pi)
    hx, hy = limb(c, cx - 28, body_y - 20, 26, left, -0.6, 12, 1)
    c.circle(hx, hy, 8, 2)
    hx, hy = limb(c, cx + 28, body_y - 20, 26, right, 0.6, 12, 1)
    c.circle(hx, hy, 8, 2)
    # Head.
    tilt = 0.15 * math.sin(phase)
    hx0, hy0 = cx + 4 * math.sin(phase), body_y - 62
    c.circle(hx0 - 36, hy0 - 2, 14, 1)
    c.circle(hx0 + 36, hy0 - 2, 14, 1)
    c.circle(hx0 - 36, hy0 - 2, 8, 2)
    c.circle(hx0 + 36, hy0 - 2, 8, 2)
    c.circle(hx0, hy0, 34, 1)
    c.ellipse(hx0, hy0 + 10, 26, 20, 2, angle=tilt)
    c.ellipse(hx0 - 12, hy0 - 10, 10, 12, 2)
    c.ellipse(hx0 + 12, hy0 - 10, 10, 12, 2)
    blink = index % 25 == 0
    for ex in (-12, 12):
        if blink:
            c.line(hx0 + ex - 5, hy0 - 9, hx0 + ex + 5, hy0 - 9, 3, 4)
        else:
            c.circle(hx0 + ex, hy0 - 9, 6, 3)
            c.circle(hx0 + ex + 2 * math.sin(phase), hy0 - 8, 3, 4)
    c.circle(hx0 - 4, hy0 + 4, 2, 4)
    c.circle(hx0 + 4, hy0 + 4, 2, 4)
    c.ellipse(hx0, hy0 + 16, 10, 4 + 3 * abs(beat), 6, angle=tilt)
    return bytes(c.pixels)


def write_wav(path):
    rate = 44100
    samples = []
    for start, freq, length in ((0.0, 880.0, 0.45), (0.15, 1318.5, 0.55)):
        first = int(start * rate)
        for i in range(int(length * rate)):
            t = i / rate
            value = math.sin(2 * math.pi * freq * t) * math.exp(-6 * t) * min(1.0, t * 200)
            n = first + i
            while len(samples) <= n:
                samples.append(0.0)
            samples[n] += value
    peak = max(abs(s) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(s / peak * 0.8 * 32767)) for s in samples))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    resources = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources")
    os.makedirs(os.path.join(resources, "images"), exist_ok=True)
    os.makedirs(os.path.join(resources, "sounds"), exist_ok=True)
    gifwriter.write_gif(os.path.join(resources, "images", "dancing-monkey.gif"), SIDE, PALETTE, 3, (frame(i) for i in range(FRAMES)), FRAME_DELAY_CS)
    write_wav(os.path.join(resources, "sounds", "delay_done.wav"))


if __name__ == "__main__":
    main()
