"""The icons of a build: drawn from the program's mark, in the listed sizes; the
embedded window and tray icon is the mark on a light tile.

test_bundle_icons.py ICON_DIR MARK.svg
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ICONS, MARK = sys.argv.pop(1), sys.argv.pop(1)
PNGS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}


def read(name):
    with open(os.path.join(ICONS, name), "rb") as f:
        return f.read()


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def rgba(png):
    """(width, height, RGBA bytes) through ImageMagick, not the script that made the icon."""
    w, h = png_size(png)
    raw = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=png, capture_output=True,
                         check=True).stdout
    return w, h, raw


TILE = (0xF4, 0xF1, 0xEC)


class WindowIcon(unittest.TestCase):
    """32x32: a 1 px transparent margin, a light tile, and the mark drawn 24 px wide 4 px in."""

    def test_is_the_mark_on_a_light_tile(self):
        w, h, icon = rgba(read("window-icon.png"))
        self.assertEqual((w, h), (32, 32))
        px = lambda x, y: tuple(icon[(y * 32 + x) * 4:(y * 32 + x) * 4 + 4])  # noqa: E731
        for x, y in ((0, 0), (31, 0), (0, 31), (31, 31), (0, 16), (16, 0), (31, 16), (16, 31), (1, 1)):
            self.assertEqual(px(x, y)[3], 0, f"margin at {x},{y}")
        for x, y in ((2, 16), (16, 2), (29, 16), (16, 29)):
            self.assertEqual(px(x, y), TILE + (255,), f"tile at {x},{y}")
        with tempfile.TemporaryDirectory() as tmp:
            fresh = os.path.join(tmp, "mark.png")
            subprocess.run(["rsvg-convert", "--width", "24", "--height", "24", "--background-color", "#F4F1EC",
                            "--output", fresh, MARK], check=True)
            with open(fresh, "rb") as f:
                _, _, mark = rgba(f.read())
        worst = max(abs(icon[((y + 4) * 32 + x + 4) * 4 + c] - mark[(y * 24 + x) * 4 + c])
                    for y in range(24) for x in range(24) for c in range(4))
        self.assertLessEqual(worst, 2, "the icon's inner 24x24 is not the current mark")
        orange = [p for p in (px(x, y) for y in range(32) for x in range(32))
                  if p[3] == 255 and p[0] > 0xF0 and 0x60 < p[1] < 0x78 and p[2] < 0x40]
        dark = [p for p in (px(x, y) for y in range(32) for x in range(32)) if p[3] == 255 and max(p[:3]) < 0x30]
        self.assertGreater(len(orange), 10, "the orange detail")
        self.assertGreater(len(dark), 20, "the dark strokes")


class BundleIcons(unittest.TestCase):
    def test_pngs_are_the_mark_rendered_at_their_size(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, side in PNGS.items():
                self.assertEqual(png_size(read(name)), (side, side), name)
                fresh = os.path.join(tmp, name)
                subprocess.run(["rsvg-convert", "--width", str(side), "--height", str(side), "--keep-aspect-ratio",
                                "--output", fresh, MARK], check=True)
                with open(fresh, "rb") as f:
                    self.assertEqual(f.read(), read(name), f"{name} is not the current mark")

    def test_icns_holds_the_pngs(self):
        data = read("icon.icns")
        self.assertEqual(data[:4], b"icns")
        self.assertEqual(struct.unpack(">I", data[4:8])[0], len(data))
        found, at = {}, 8
        while at < len(data):
            kind, size = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
            found[kind] = data[at + 8:at + size]
            at += size
        self.assertEqual(found, {b"ic11": read("32x32.png"), b"ic07": read("128x128.png"),
                                 b"ic08": read("128x128@2x.png")})

    def test_ico_holds_the_pngs(self):
        data = read("icon.ico")
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 3))
        images = []
        for i in range(count):
            w, h, _, _, _, _, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            png = data[offset:offset + size]
            self.assertEqual(png_size(png), (w or 256, h or 256))
            images.append(png)
        self.assertEqual(images, [read(n) for n in PNGS])


if __name__ == "__main__":
    unittest.main(verbosity=2)
