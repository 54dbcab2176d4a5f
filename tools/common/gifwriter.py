"""A small animated-GIF encoder for the picture tools (no picture library):
GIF89a with a global palette, a looping extension, one full-size frame per
picture, GIF's variable-length LZW."""
import struct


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


def write_gif(path, side, palette, palette_bits, frames, delay_cs, transparent=None):
    """Writes the square frames (bytes of palette indices, side * side each),
    looping forever. With a transparent index, every frame goes back to the
    transparent background before the next (disposal 2); otherwise a frame
    stays under the next (disposal 1)."""
    out = bytearray(b"GIF89a")
    background = transparent if transparent is not None else 0
    out += struct.pack("<HHBBB", side, side, 0x80 | ((palette_bits - 1) << 4) | (palette_bits - 1), background, 0)
    for rgb in palette:
        out += bytes(rgb)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    if transparent is not None:
        control = struct.pack("<BHBB", (2 << 2) | 0x01, delay_cs, transparent, 0)
    else:
        control = struct.pack("<BHBB", 0x04, delay_cs, 0, 0)
    for pixels in frames:
        out += b"\x21\xF9\x04" + control
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, side, side, 0)
        out.append(palette_bits)  # the LZW minimum code size
        data = lzw(pixels, palette_bits)
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            out.append(len(chunk))
            out += chunk
        out.append(0)
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)
