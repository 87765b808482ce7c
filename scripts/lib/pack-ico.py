#!/usr/bin/env python3
"""Packs square PNG pictures into one Windows icon file (.ico), each picture stored as PNG.

    pack-ico.py OUT.ico SIZE-1.png SIZE-2.png ...

Windows Vista and later read PNG entries at every size. The entries go in in the order given;
each picture's width and height are read from its own header and must be equal, at most 256."""
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"{name} is not a PNG picture")
    width, height = struct.unpack(">II", data[16:24])
    if width != height or not 1 <= width <= 256:
        sys.exit(f"{name} is {width} x {height}: an icon entry is square and at most 256 pixels")
    return width


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: pack-ico.py OUT.ico PICTURE.png...")
    pictures = []
    for name in sys.argv[2:]:
        with open(name, "rb") as f:
            data = f.read()
        pictures.append((png_size(data, name), data))
    # ICONDIR, then one ICONDIRENTRY per picture (a side of 256 is written as 0), then the data.
    out = struct.pack("<HHH", 0, 1, len(pictures))
    offset = 6 + 16 * len(pictures)
    for size, data in pictures:
        side = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in pictures)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
