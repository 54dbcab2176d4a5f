#!/usr/bin/env python3
"""Makes the animation a sound key shows while its sound plays, committed as
resources/images/playing.gif:

    12 frames of 144 x 144 pixels, 80 ms each, looping; five level bars
    that rise and fall across the upper two thirds, in white with a dark
    outline, on a transparent background (the key's own picture shows
    through; the lower third stays free for the remaining time).

Run it from anywhere: tools/playinggif/make_playing_gif.py [resources folder].
Pure Python (no picture library), with a GIF encoder of its own.
"""
import math
import os
import struct
import sys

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


def lzw(pixels, min_code_size):
    """GIF's variable-length LZW, packed into bytes."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bits = 0
    nbits = 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {bytes([i]): i for i in range(clear)}
    next_code = end + 1
    size = min_code_size + 1
    emit(clear, size)
    current = b""
    for p in pixels:
        candidate = current + bytes([p])
        if candidate in table:
            current = candidate
            continue
        emit(table[current], size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {bytes([i]): i for i in range(clear)}
            next_code = end + 1
            size = min_code_size + 1
        current = bytes([p])
    if current:
        emit(table[current], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def write_gif(path):
    palette_bits = 2  # 4 colours
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", SIDE, SIDE, 0x80 | ((palette_bits - 1) << 4) | (palette_bits - 1), TRANSPARENT, 0)
    for rgb in PALETTE:
        out += bytes(rgb)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for index in range(FRAMES):
        # Disposal 2 (back to the transparent background), transparent index.
        out += b"\x21\xF9\x04" + struct.pack("<BHBB", (2 << 2) | 0x01, FRAME_DELAY_CS, TRANSPARENT, 0)
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIDE, SIDE, 0)
        min_code_size = palette_bits
        out.append(min_code_size)
        data = lzw(frame(index), min_code_size)
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            out.append(len(chunk))
            out += chunk
        out.append(0)
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    resources = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources")
    write_gif(os.path.join(resources, "images", "playing.gif"))


if __name__ == "__main__":
    main()
