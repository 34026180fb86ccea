"""What the real program keeps of copies made by the usual clipboard tools,
and that an owner that never answers does not block a pick."""
import os
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403

PEERS = os.environ.get("QUENDARO_TEST_PEERS", "")

# One 2x2 picture: (0x80,0x40,0xC0) opaque, half-transparent green,
# transparent white, opaque black.
PIXELS = [(0x80, 0x40, 0xC0, 0xFF), (0x10, 0xE0, 0x33, 0x80), (0xFF, 0xFF, 0xFF, 0x00), (0, 0, 0, 0xFF)]
GREYS = [0x80, 0x40, 0xC0, 0x00]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(depth, colour, samples, extra=b""):
    """A 2x2 PNG; `samples` holds one tuple of channel values per pixel."""
    fmt = ">H" if depth == 16 else ">B"
    raw = b""
    for y in range(2):
        raw += b"\0" + b"".join(struct.pack(fmt, v) for p in samples[y * 2:y * 2 + 2] for v in p)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, depth, colour, 0, 0, 0)) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def wide(samples):
    return [tuple(v * 257 for v in p) for p in samples]


LINEAR_GAMMA = chunk(b"gAMA", struct.pack(">I", 100000))
FORMS = {
    "plain": png_file(8, 6, PIXELS),
    "16-bit with gAMA": png_file(16, 6, wide(PIXELS), LINEAR_GAMMA),
    "palette with tRNS": png_file(8, 3, [(0,), (1,), (2,), (3,)],
                                  chunk(b"PLTE", bytes([0x80, 0x40, 0xC0, 0x10, 0xE0, 0x33, 0xFF, 0xFF, 0xFF, 0, 0, 0])) +
                                  chunk(b"tRNS", bytes([0xFF, 0x80, 0x00]))),
    "16-bit grey with gAMA": png_file(16, 0, wide([(g,) for g in GREYS]), LINEAR_GAMMA),
}


def stored_pixels(path):
    """The pixels of an 8-bit RGBA PNG file as the program writes them."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), header
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], (prev[i - 4] if i >= 4 else 0)
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    flat = b"".join(rows)
    return [tuple(flat[i:i + 4]) for i in range(0, len(flat), 4)]


def xclip_copy(data, *target):
    p = subprocess.Popen(["xclip", "-selection", "clipboard", *target, "-i"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.communicate(data)


class CapturedFromPeers(unittest.TestCase):
    """One program instance; each case copies what it needs."""

    @classmethod
    def setUpClass(cls):
        import shutil
        shutil.rmtree(config_dir(), ignore_errors=True)
        shutil.rmtree(data_dir(), ignore_errors=True)
        cls.driver = Driver()
        wait_until(started_pid, 10, what="start-up log line")
        cls.owners = []

    @classmethod
    def tearDownClass(cls):
        for owner in cls.owners:
            if owner.poll() is None:
                owner.kill()
            owner.wait()
        cls.driver.close()

    def history(self):
        return self.driver.invoke("get_history")

    def wait_clip(self, pred, what):
        return wait_until(lambda: next((c for c in self.history() if pred(c)), None), 5, what=what)

    def stored(self, clip_id):
        return db_rows("SELECT kind, text, html FROM clips WHERE id = ?", (clip_id,))[0]

    def test_01_texts_keep_their_kind(self):
        cases = [
            ("xclip plain", lambda: xclip_copy("plain from xclip".encode()), "plain from xclip", None),
            ("xclip STRING", lambda: xclip_copy(b"caf\xe9", "-t", "STRING"), "caf\u00e9", None),
            ("xsel", lambda: subprocess.run(["xsel", "--clipboard", "--input"], input=b"plain from xsel", check=True),
             "plain from xsel", None),
            ("GTK application with HTML", self.copy_from_gtk, "rich from GTK", "<p>rich <b>from</b> GTK</p>"),
        ]
        for name, copy, text, html in cases:
            with self.subTest(name):
                copy()
                clip = self.wait_clip(lambda c: c["text"] == text, f"clip {text!r}")
                self.assertEqual(clip["kind"], "text")
                self.assertEqual(clip["rich"], html is not None)
                self.assertEqual(self.stored(clip["id"]), ("text", text, html))

    def copy_from_gtk(self):
        owner = subprocess.Popen([os.path.join(PEERS, "quendaro_gtk_html_owner"), "rich from GTK",
                                  "<p>rich <b>from</b> GTK</p>"], stdout=subprocess.PIPE, text=True)
        self.owners.append(owner)
        self.assertEqual(owner.stdout.readline().strip(), "ready")

    def test_02_images_keep_their_pixels(self):
        xclip_copy(FORMS["16-bit with gAMA"], "-t", "image/png")
        clip = self.wait_clip(lambda c: c["kind"] == "image", "image clip")
        self.assertEqual((clip["width"], clip["height"]), (2, 2))
        self.assertEqual(stored_pixels(os.path.join(data_dir(), "images", f"{clip['id']}.png")), PIXELS)
        # The same picture in other forms is the same image: moved up, not stored again.
        for name in ("plain", "palette with tRNS"):
            with self.subTest(name):
                xclip_copy(b"something else in between")
                self.wait_clip(lambda c: c["text"] == "something else in between", "text in between")
                xclip_copy(FORMS[name], "-t", "image/png")
                wait_until(lambda: self.history()[0]["id"] == clip["id"], 5, what=f"{name} moved up")
                self.assertEqual(len([c for c in self.history() if c["kind"] == "image"]), 1)
        xclip_copy(FORMS["16-bit grey with gAMA"], "-t", "image/png")
        grey = self.wait_clip(lambda c: c["kind"] == "image" and c["id"] != clip["id"], "grey image clip")
        self.assertEqual(stored_pixels(os.path.join(data_dir(), "images", f"{grey['id']}.png")),
                         [(g, g, g, 0xFF) for g in GREYS])

    def test_03_silent_owner_does_not_block_a_pick(self):
        xclip_copy(b"pick me while it is silent")
        clip = self.wait_clip(lambda c: c["text"] == "pick me while it is silent", "clip to pick")
        owner = subprocess.Popen([os.path.join(PEERS, "quendaro_test_owner"), "--silent", "*"],
                                 stdout=subprocess.PIPE, text=True)
        self.owners.append(owner)
        self.assertTrue(owner.stdout.readline().startswith("ready "))
        time.sleep(0.7)  # the capture loop is now asking it
        start = time.monotonic()
        self.assertIsNone(self.driver.invoke("paste_clip", {"id": clip["id"], "action": "copy"}))
        took = time.monotonic() - start
        self.assertLess(took, 3.0)
        self.assertEqual(clipboard_text(), "pick me while it is silent")
        # And capturing goes on.
        xclip_copy(b"after the silent owner")
        self.wait_clip(lambda c: c["text"] == "after the silent owner", "clip after the silent owner")


if __name__ == "__main__":
    unittest.main(verbosity=2)
