#!/usr/bin/env python3
"""Draws the bundle icons from the program's mark.

make-icons.py MARK.svg OUT_DIR: renders 32x32.png, 128x128.png and
128x128@2x.png (256 px) with rsvg-convert, and packs them into icon.icns and
icon.ico (both holding PNG images, which every current reader accepts).
"""
import os
import struct
import subprocess
import sys

SIZES = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
# ICNS types that hold a PNG of the given size.
ICNS_TYPES = [(b"ic11", "32x32.png"), (b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png")]


def render(mark, out_dir):
    for name, size in SIZES.items():
        subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--keep-aspect-ratio",
                        "--output", os.path.join(out_dir, name), mark], check=True)


def read(out_dir, name):
    with open(os.path.join(out_dir, name), "rb") as f:
        return f.read()


def icns(out_dir):
    body = b"".join(kind + struct.pack(">I", 8 + len(read(out_dir, name))) + read(out_dir, name)
                    for kind, name in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(out_dir):
    images = [(SIZES[name], read(out_dir, name)) for name in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return header + entries + data


def main():
    mark, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    render(mark, out_dir)
    with open(os.path.join(out_dir, "icon.icns"), "wb") as f:
        f.write(icns(out_dir))
    with open(os.path.join(out_dir, "icon.ico"), "wb") as f:
        f.write(ico(out_dir))


if __name__ == "__main__":
    main()
