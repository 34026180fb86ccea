"""Focus rings as the user sees them, in the X window's pixels (captured
with ImageMagick's import): after a click on "Paste" and Escape, the panel
shown again has no ring around "Paste"; neither has the pinned panel once
another application's window takes the focus; and keyboard focus wears the
theme's ring rather than the engine's blue one.

Captures go to test-artifacts/e2e for a person to look at.
"""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(__file__))
from quendaro_e2e import *  # noqa: E402,F401,F403
from test_windows import (ARTIFACTS, click_element, decode_rgb, fresh_folders, keys, latest_pid,  # noqa: E402
                          open_panel, switch_to_window)

PEERS = os.environ.get("QUENDARO_TEST_PEERS", "")
PASTE = ".mode button:first-child"
SEARCH = ".searchbar .search"


def capture(win, name):
    """The X window's pixels as PNG bytes (also kept under the artifacts folder)."""
    path = os.path.join(ARTIFACTS, name)
    os.makedirs(ARTIFACTS, exist_ok=True)
    run("import", "-window", str(win), path, timeout=20)
    with open(path, "rb") as f:
        return f.read()


def rect(driver, css):
    return driver.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                         "return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];",
                         css)


def ring_pixels(png, reference, box, tolerance=6):
    """Pixels in a band 1 to 5 px outside the box's top and bottom edges (its
    middle half, clear of the rounded ends) that differ from the reference
    capture: the trace of a ring, whatever its style."""
    _, _, rows = decode_rgb(png)
    _, _, ref = decode_rgb(reference)
    x0, y0, x1, y1 = box
    quarter = (x1 - x0) // 4
    found = []
    for y in [*range(y0 - 5, y0), *range(y1, y1 + 5)]:
        for x in range(x0 + quarter, x1 - quarter):
            px, want = rows[y][x * 3:x * 3 + 3], ref[y][x * 3:x * 3 + 3]
            if max(abs(px[i] - want[i]) for i in range(3)) > tolerance:
                found.append((x, y, tuple(px)))
    return found


class ShownAgain(unittest.TestCase):
    """Each case starts the program afresh: a ring left over from one case
    would be in the next one's reference capture."""

    @classmethod
    def setUpClass(cls):
        fresh_folders()

    def setUp(self):
        before = latest_pid()
        self.driver = Driver()
        self.addCleanup(self.driver.close)
        self.pid = wait_until(lambda: latest_pid() != before and latest_pid(), 10, what="start")
        copy_text("a clip to list")
        switch_to_window(self.driver, "index.html")

    def focus_state(self):
        return self.driver.script(
            "const a = document.activeElement;"
            "return [a && a.matches(arguments[0]), !!document.querySelector(arguments[1] + ':focus-visible')];",
            SEARCH, PASTE)

    def shown_then_paste_clicked(self):
        """Opens the panel, captures it as the reference and clicks Paste:
        (the panel, Paste's box, the reference capture)."""
        d = self.driver
        panel = open_panel(self.pid)
        wait_until(lambda: d.script("return document.visibilityState === 'visible'"), 5, what="page visible")
        box = rect(d, PASTE)
        reference = capture(panel, "panel-shown.png")
        click_element(d, panel, PASTE)
        wait_until(lambda: d.script("return document.activeElement.matches(arguments[0])", PASTE), 5,
                   what="Paste focused")
        return panel, box, reference

    def test_no_ring_left_around_paste(self):
        panel, box, reference = self.shown_then_paste_clicked()
        # A key while Paste has the focus: the engine now shows it as keyboard focus.
        keys("key", "Escape")
        wait_until(lambda: not panel_visible(self.pid), 5, what="panel hidden")
        panel = open_panel(self.pid)
        wait_until(lambda: self.focus_state() == [True, False], 5, what="search focused, Paste not")
        # Frames may still arrive for a moment after the show; the last one counts.
        deadline = time.monotonic() + 3
        while True:
            png = capture(panel, "panel-shown-again.png")
            stray = ring_pixels(png, reference, box)
            if not stray or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(stray[:8], [], "a ring is still drawn around Paste in the shown panel")
        keys("key", "Escape")
        wait_until(lambda: not panel_visible(self.pid), 5, what="panel hidden")

    def test_no_ring_left_when_another_window_takes_the_focus(self):
        d = self.driver
        panel = open_panel(self.pid)
        d.script("document.querySelector('.rail-button.pin').click()")
        wait_until(lambda: d.script("return !!document.querySelector('.rail-button.pin.on')"), 5, what="pinned")
        box = rect(d, PASTE)
        reference = capture(panel, "panel-pinned.png")
        click_element(d, panel, PASTE)
        keys("key", "F2")
        wait_until(lambda: d.script("return document.querySelector(arguments[0]).matches(':focus-visible')", PASTE),
                   5, what="Paste keyboard-focused")
        # Another application's window takes the focus; the pinned panel stays.
        other = subprocess.Popen([os.path.join(PEERS, "quendaro_gtk_link_source"), "about:blank"],
                                 stdout=subprocess.PIPE, text=True)
        try:
            win = json.loads(other.stdout.readline())["window"]
            run("xdotool", "windowactivate", "--sync", str(win), check=False, timeout=5)
            wait_until(lambda: active_window() == win, 5, what="other window active")
            wait_until(lambda: d.script("return !document.hasFocus()"), 5, what="panel page inactive")
            deadline = time.monotonic() + 3
            while True:
                stray = ring_pixels(capture(panel, "panel-pinned-inactive.png"), reference, box)
                if not stray or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertEqual(stray[:8], [], "a ring is still drawn around Paste in the inactive panel")
        finally:
            other.terminate()
            other.wait(5)
            other.stdout.close()

    def test_keyboard_focus_wears_the_theme_ring(self):
        d = self.driver
        panel, box, reference = self.shown_then_paste_clicked()
        # A key while Paste has the pointer's focus makes it keyboard focus
        # (Paste is out of the tab order).
        keys("key", "F2")
        wait_until(lambda: d.script("return document.querySelector(arguments[0]).matches(':focus-visible')", PASTE),
                   5, what="Paste keyboard-focused")
        style = d.script("const s = getComputedStyle(document.querySelector(arguments[0]));"
                         "return [s.outlineStyle, s.outlineWidth];", PASTE)
        self.assertEqual(style, ["solid", "3px"])
        # The same colour as --accent-soft, as the engine resolves it.
        got, want = d.script(
            "const probe = document.createElement('i'); probe.style.color = 'var(--accent-soft)';"
            "document.body.append(probe); const want = getComputedStyle(probe).color; probe.remove();"
            "return [getComputedStyle(document.querySelector(arguments[0])).outlineColor, want];", PASTE)
        self.assertEqual(got, want)
        # And the user sees it: a warm ring around Paste, no blue one.
        ring = ring_pixels(capture(panel, "panel-keyboard-focus.png"), reference, box)
        self.assertTrue(ring, "no ring drawn around Paste")
        self.assertEqual([p for p in ring if p[2][2] >= p[2][0]], [])
        keys("key", "Escape")
        wait_until(lambda: not panel_visible(self.pid), 5, what="panel hidden")


if __name__ == "__main__":
    unittest.main(verbosity=2)
