"""The bundle icons of a build: drawn from the program's mark, in the listed sizes.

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
