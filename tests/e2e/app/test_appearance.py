"""How the program looks to the desktop: the page follows the desktop's colour
scheme from the settings portal (a stand-in on the private bus), and the
window and tray icons are the mark the build rendered.

Screenshots go to test-artifacts/e2e for a person to look at.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403
from test_windows import ARTIFACTS, capture_window, fresh_folders, latest_pid, open_panel  # noqa: E402
ICONS = os.environ.get("QUENDARO_TEST_ICONS") or os.path.join(os.path.dirname(BIN), "icons")
# The panel's background, light and dark, as the page computes it.
PANEL_BG = {"light": "rgb(255, 255, 255)", "dark": "rgb(28, 26, 24)"}
DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"
PANEL_COLOUR = "return getComputedStyle(document.querySelector('.panel')).backgroundColor"


def rgba_pixels(path):
    """(width, height, RGBA bytes) of a PNG file, through ImageMagick."""
    size = run("identify", "-format", "%w %h", path).stdout.split()
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    return int(size[0]), int(size[1]), raw


class SettingsPortal:
    """tests/e2e/clients/settings_portal on the private bus."""

    def __init__(self, scheme, read_only=False):
        args = [os.path.join(CLIENTS, "settings_portal"), str(scheme)] + (["--read-only"] if read_only else [])
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines, self.rest = [], b""
        wait_until(lambda: self.read_lines(0.5), 10, what="the portal's name")
        assert json.loads(self.lines[0]).get("ready")

    def read_lines(self, wait=0):
        # Unbuffered, so a line never hides in a reader's buffer from select().
        fd = self.proc.stdout.fileno()
        while select.select([fd], [], [], wait)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            *done, self.rest = (self.rest + chunk).split(b"\n")
            self.lines += [line.decode() for line in done]
            wait = 0
        return self.lines

    def read_calls(self):
        return [json.loads(line)["call"] for line in self.read_lines() if "call" in line]

    def set(self, scheme):
        self.proc.stdin.write(f"{scheme}\n".encode())
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


class ColourScheme(unittest.TestCase):
    """The page's prefers-color-scheme and themed colours follow the portal's
    "color-scheme": 1 dark, 2 light, 0 or no portal what GTK says."""

    def setUp(self):
        fresh_folders()
        self.portal = None
        self.driver = None

    def tearDown(self):
        if self.driver:
            self.driver.close()
        if self.portal:
            self.portal.close()

    def start(self, scheme=None, read_only=False):
        if scheme is not None:
            self.portal = SettingsPortal(scheme, read_only)
        self.driver = Driver()
        return wait_until(latest_pid, 10, what="start")

    def scheme_is(self, theme):
        d = self.driver
        return d.script(DARK) == (theme == "dark") and d.script(PANEL_COLOUR) == PANEL_BG[theme]

    def test_dark_at_start_then_light_while_shown(self):
        pid = self.start(1)
        wait_until(lambda: self.scheme_is("dark"), 10, what="dark page")
        self.assertEqual(self.portal.read_calls()[:1], ["ReadOne"])
        panel = open_panel(pid)
        d = self.driver
        d.script("window.__sameDocument = true;"
                 "matchMedia('(prefers-color-scheme: dark)').addEventListener('change', e => "
                 "window.__changes = (window.__changes || []).concat(e.matches))")
        time.sleep(0.5)  # let the panel's first frames settle for the picture
        capture_window(panel, "appearance-panel-dark.png")
        self.portal.set(2)
        wait_until(lambda: self.scheme_is("light"), 5, what="light page")
        self.assertEqual(d.script("return [window.__sameDocument, window.__changes]"), [True, [False]])
        self.assertTrue(panel_visible(pid))
        time.sleep(0.5)
        capture_window(panel, "appearance-panel-light.png")
        self.portal.set(1)
        wait_until(lambda: self.scheme_is("dark"), 5, what="dark again")
        # No preference: back to what GTK says, light on the test desktop.
        self.portal.set(0)
        wait_until(lambda: self.scheme_is("light"), 5, what="GTK's scheme")
        self.assertEqual(d.script("return window.__changes"), [False, True, False])

    def test_older_portal_answers_read(self):
        self.start(1, read_only=True)
        wait_until(lambda: self.scheme_is("dark"), 10, what="dark page")
        self.assertEqual(self.portal.read_calls()[:2], ["ReadOne", "Read"])

    def dark_gtk(self):
        """GTK's own preference dark, from its settings file in the private config folder."""
        gtk_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(gtk_dir, exist_ok=True)
        with open(os.path.join(gtk_dir, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")
        self.addCleanup(shutil.rmtree, gtk_dir)

    def test_light_portal_over_a_dark_gtk(self):
        self.dark_gtk()
        self.start(2)
        wait_until(lambda: self.scheme_is("light"), 10, what="light page")
        # No preference: what GTK says, dark here.
        self.portal.set(0)
        wait_until(lambda: self.scheme_is("dark"), 5, what="GTK's dark")

    def test_no_portal_keeps_what_gtk_says(self):
        # Light on the test desktop as it is, dark with GTK's preference dark.
        for theme in ("light", "dark"):
            with self.subTest(theme):
                if theme == "dark":
                    self.driver.close()
                    self.dark_gtk()
                self.start()
                time.sleep(1)  # the failed call's effect, if any, comes right after it
                self.assertTrue(self.scheme_is(theme))


class ProgramIcons(unittest.TestCase):
    """The panel's window icon and the tray icon are the build's rendering of the mark."""

    def test_window_and_tray_icons_are_the_rendered_mark(self):
        fresh_folders()
        runtime_icon = os.path.join(os.environ["XDG_RUNTIME_DIR"], "quendaro-tray", "tray-icon.png")
        if os.path.exists(runtime_icon):
            os.remove(runtime_icon)
        w, h, mark = rgba_pixels(os.path.join(ICONS, "window-icon.png"))
        self.assertEqual((w, h), (32, 32))
        watcher = TrayWatcher()
        prog = Program()
        try:
            pid = wait_until(latest_pid, 20, what="start")
            watcher.wait_item()
            wait_until(lambda: os.path.exists(runtime_icon), 10, what="the tray icon file")
            self.assertTrue(rgba_pixels(runtime_icon) == (32, 32, mark), "the tray icon is not window-icon.png")
            os.makedirs(ARTIFACTS, exist_ok=True)
            run("convert", runtime_icon, "-background", "#3c3c3c", "-flatten", "-scale", "800%",
                os.path.join(ARTIFACTS, "appearance-tray-icon.png"))
            panel = open_panel(pid)
            # _NET_WM_ICON: width, height, then one ARGB cardinal per pixel.
            out = run("xprop", "-id", str(panel), "-notype", "32c", "_NET_WM_ICON").stdout
            values = [int(v, 0) for v in out.split("=", 1)[1].replace(",", " ").split()]
            self.assertEqual(values[:2], [32, 32])
            argb = values[2:2 + 32 * 32]
            as_rgba = b"".join(bytes(((v >> 16) & 255, (v >> 8) & 255, v & 255, v >> 24)) for v in argb)
            # Transparent pixels carry no colour worth comparing.
            strip = lambda px: bytes(b for i in range(0, len(px), 4)  # noqa: E731
                                     for b in (px[i:i + 4] if px[i + 3] else b"\0\0\0\0"))
            self.assertTrue(strip(as_rgba) == strip(mark), "the window icon is not window-icon.png")
        finally:
            prog.stop()
            watcher.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
