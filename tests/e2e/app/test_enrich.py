"""Screenshots and text recognition in the real program under the private desktop."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403


def fresh_folders():
    shutil.rmtree(config_dir(), ignore_errors=True)
    shutil.rmtree(data_dir(), ignore_errors=True)


def png_size(data):
    """Width and height from a PNG's header; None when it is not a PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def drop_screenshot(folder, name, data):
    """Written elsewhere and moved in, as screenshot tools save their files."""
    staging = os.path.join(os.environ["HOME"], "staging.png")
    with open(staging, "wb") as f:
        f.write(data)
    target = os.path.join(folder, name)
    os.replace(staging, target)
    return target


def text_picture(lines, width=900, height=220, font_px=44):
    with tempfile.NamedTemporaryFile(suffix=".png", delete=False) as f:
        path = f.name
    try:
        run(os.path.join(CLIENTS, "text_picture"), path, str(width), str(height), str(font_px), *lines)
        with open(path, "rb") as f:
            return f.read()
    finally:
        os.unlink(path)


class ScreenshotsAndRecognition(unittest.TestCase):
    """One program with copyScreenshots on and text recognition at its default (on)."""

    @classmethod
    def setUpClass(cls):
        fresh_folders()
        # The private HOME has no user-dirs file: its Pictures folder is watched.
        cls.pictures = os.path.join(os.environ["HOME"], "Pictures")
        os.makedirs(cls.pictures, exist_ok=True)
        os.makedirs(config_dir(), exist_ok=True)
        with open(os.path.join(config_dir(), "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"copyScreenshots": True}, f)
        cls.driver = Driver()
        wait_until(started_pid, 10, what="start-up log line")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()

    def history(self):
        return self.driver.invoke("get_history")

    def test_screenshot_reaches_history_and_clipboard(self):
        target = drop_screenshot(self.pictures, "Screenshot 2024-05-01.png", tiny_png(7, 5))

        clip = wait_until(lambda: next((c for c in self.history() if c["text"] == "Screenshot 2024-05-01.png"), None),
                          10, what="screenshot clip")
        self.assertEqual(clip["kind"], "image")
        self.assertEqual(clip["sourceApp"], "Screenshot")
        self.assertIsNone(clip["sourceBundle"])
        self.assertEqual(clip["filePaths"], [target])
        self.assertEqual((clip["width"], clip["height"]), (7, 5))
        self.assertEqual(db_rows("SELECT source_app, source_bundle FROM clips WHERE id = ?", (clip["id"],)),
                         [("Screenshot", None)])

        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                             timeout=10).stdout
        self.assertEqual(png_size(png), (7, 5))
        # The capture loop sees the program's own write and leaves it alone.
        time.sleep(1.2)
        images = [c for c in self.history() if c["kind"] == "image"]
        # Taken in again, the same pixels would only move the clip up with a new copy time.
        self.assertEqual([(c["id"], c["copiedAt"]) for c in images if c["width"] == 7],
                         [(clip["id"], clip["copiedAt"])])
        self.assertEqual(len(db_rows("SELECT id FROM clips WHERE width = 7 AND height = 5")), 1)

    def test_files_that_only_look_like_screenshots_are_skipped(self):
        # A device, a FIFO and a 2 GiB (sparse) file under screenshot names:
        # none is read or waited on, and the next real screenshot is taken.
        pid = started_pid()

        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(2 << 30)
        odd = {"Screenshot zero.png": lambda p: os.symlink("/dev/zero", p),
               "Screenshot fifo.png": os.mkfifo,
               "Screenshot huge.png": sparse}
        paths = [os.path.join(self.pictures, name) for name in odd]
        try:
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")  # the peak starts again from the present size
            base = status_kib(pid, "VmRSS")
            for path, make in zip(paths, odd.values()):
                make(path)
            time.sleep(3)  # three looks at them
            drop_screenshot(self.pictures, "Screenshot after odd files.png", tiny_png(9, 4))
            wait_until(lambda: any(c["text"] == "Screenshot after odd files.png" for c in self.history()), 10,
                       what="the screenshot after the odd files")
            self.assertFalse([c["text"] for c in self.history() if c["text"] in odd])
            self.assertLess(status_kib(pid, "VmHWM") - base, 200 * 1024)
        finally:
            for path in paths:
                if os.path.lexists(path):
                    os.unlink(path)

    def test_copied_image_becomes_findable_by_its_words(self):
        copy_png(text_picture(["Quendaro finds words", "Receipt 90210"]))
        clip = wait_until(lambda: next((c for c in self.history()
                                        if c["kind"] == "image" and "finds words" in (c["ocrText"] or "")), None),
                          60, what="recognised text")
        self.assertIn("Receipt 90210", clip["ocrText"])
        self.assertEqual(db_rows("SELECT ocr_text FROM clips WHERE id = ?", (clip["id"],)), [(clip["ocrText"],)])


class ScreenshotsTurnedOnLater(unittest.TestCase):
    """copyScreenshots off at start (its default), turned on through the settings."""

    def test_only_screenshots_after_turning_on_are_taken(self):
        fresh_folders()
        pictures = os.path.join(os.environ["HOME"], "Pictures")
        os.makedirs(pictures, exist_ok=True)
        driver = Driver()
        try:
            wait_until(started_pid, 10, what="start-up log line")
            drop_screenshot(pictures, "Screenshot while off.png", tiny_png(6, 3))
            time.sleep(2.5)  # time for two looks, were it looking
            settings = driver.invoke("get_settings")
            self.assertFalse(settings["copyScreenshots"])
            driver.invoke("update_settings", {"settings": dict(settings, copyScreenshots=True)})
            drop_screenshot(pictures, "Screenshot after on.png", tiny_png(6, 4))
            wait_until(lambda: any(c["text"] == "Screenshot after on.png" for c in driver.invoke("get_history")), 10,
                       what="the screenshot written after turning the setting on")
            time.sleep(1.5)
            self.assertNotIn("Screenshot while off.png", [c["text"] for c in driver.invoke("get_history")])
        finally:
            driver.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
