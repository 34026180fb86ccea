#!/usr/bin/env python3
"""Draws the program's icons from its mark.

make-icons.py MARK.svg OUT_DIR: renders 32x32.png, 128x128.png and
128x128@2x.png (256 px) with rsvg-convert, and packs them into icon.icns and
icon.ico (both holding PNG images, which every current reader accepts). Also
renders window-icon.png, the 32x32 window and tray icon embedded in the
program: the mark on a light rounded tile with a transparent margin, so it
stays readable on dark panels.
"""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

SIZES = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
# ICNS types that hold a PNG of the given size.
ICNS_TYPES = [(b"ic11", "32x32.png"), (b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png")]


# The window icon's tile: 1 px transparent margin, the mark inset 4 px.
WINDOW_ICON = 32
TILE = {"x": "1", "y": "1", "width": "30", "height": "30", "rx": "7", "fill": "#F4F1EC"}
MARK_BOX = {"x": "4", "y": "4", "width": "24", "height": "24"}


def window_icon_svg(mark):
    """The mark as a nested drawing over the tile, its own attributes kept."""
    svg_ns = "http://www.w3.org/2000/svg"
    ET.register_namespace("", svg_ns)
    drawing = ET.parse(mark).getroot()
    drawing.attrib.update(MARK_BOX)
    side = str(WINDOW_ICON)
    root = ET.Element(f"{{{svg_ns}}}svg", {"width": side, "height": side, "viewBox": f"0 0 {side} {side}"})
    ET.SubElement(root, f"{{{svg_ns}}}rect", TILE)
    root.append(drawing)
    return ET.tostring(root)


def render_window_icon(mark, out_dir):
    subprocess.run(["rsvg-convert", "--width", str(WINDOW_ICON), "--height", str(WINDOW_ICON), "--output",
                    os.path.join(out_dir, "window-icon.png")], input=window_icon_svg(mark), check=True)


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
    render_window_icon(mark, out_dir)
    with open(os.path.join(out_dir, "icon.icns"), "wb") as f:
        f.write(icns(out_dir))
    with open(os.path.join(out_dir, "icon.ico"), "wb") as f:
        f.write(ico(out_dir))


if __name__ == "__main__":
    main()
