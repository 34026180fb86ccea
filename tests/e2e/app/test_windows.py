"""The program's own windows as they render, driven with real key events (xdotool).

Screenshots go to test-artifacts/e2e for a person to look at.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403
from test_store import make_store  # noqa: E402

ARTIFACTS = os.environ.get("QUENDARO_TEST_ARTIFACTS") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", "..", "test-artifacts", "e2e"))
TAKEN = "That shortcut is already used by another app."
DEFAULT_SHORTCUT = "CommandOrControl+Shift+V"


def fresh_folders():
    shutil.rmtree(config_dir(), ignore_errors=True)
    shutil.rmtree(data_dir(), ignore_errors=True)


def latest_pid():
    pids = [int(m.group(1)) for m in (re.search(r" started pid=(\d+) ", l) for l in log_lines()) if m]
    return pids[-1] if pids else None


def seed_history(fillers=60):
    """A store with one clip of every display type on top of many plain rows, as a
    previous run leaves it. Returns the home-folder path of the file clip."""
    first = Program()
    try:
        wait_until(latest_pid, 10, what="store created")
    finally:
        first.stop()
    home_file = os.path.join(os.environ["HOME"], "Documents", "report.pdf")
    now = int(time.time() * 1000)
    rows = [(i, "text", f"secret row {i}: sk_live_{i:04d}ABCDEFGHIJKLMNOPQRSTUV and more text to fill the line",
             None, None, None, None, None, None, None, None) for i in range(fillers)]
    n = fillers
    rows += [
        (n, "text", "function add(a, b) {\n  return a + b;\n}", None, None, None, None, "Code", None, None, None),
        (n + 1, "text", "sk_live_51HxQabcdefghijklmnop", None, None, None, None, "Terminal", "••••••••", None, None),
        (n + 2, "text", "#ff6b2c", None, None, None, None, None, None, None, None),
        (n + 3, "text", "ada@example.org", None, None, None, None, None, None, None, None),
        (n + 4, "text", "https://example.com/articles/clipboard", None, None, None, None, "Firefox", None,
         "Example article", None),
        (n + 5, "file", "report.pdf\nnotes.txt", None, None, 52000, json.dumps([home_file, "/tmp/notes.txt"]),
         "Files", None, None, None),
        (n + 6, "image", "Image (240×128)", None, (240, 128), 30720, None, "Screenshot", None, None,
         "INVOICE 2291"),
        (n + 7, "text", "<p>Shipping <b>notes</b></p>", "<p>Shipping <b>notes</b></p>", None, None, None, "Code",
         None, None, None),
        (n + 8, "text", "Quarterly report draft, please review before Friday.", None, None, None, None, "Firefox",
         None, None, None),
    ]
    images = os.path.join(data_dir(), "images")
    for i, (cid, kind, text, html, size, byte_size, paths, source, masked, link_title, ocr) in enumerate(rows):
        db_rows("INSERT INTO clips (id, kind, text, html, width, height, byte_size, file_paths, source_app, "
                "copied_at, masked, link_title, ocr_text) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                (cid, kind, text, html, size and size[0], size and size[1], byte_size, paths, source,
                 now - (len(rows) - i) * 60_000, masked, link_title, ocr), commit=True)
        if kind == "image":
            for name in (f"{cid}.png", f"{cid}-thumb.png"):
                with open(os.path.join(images, name), "wb") as f:
                    f.write(tiny_png(*size))
    return home_file


# --- WebDriver and pictures -----------------------------------------------------

def screenshot(driver, name=None):
    png = base64.b64decode(driver._req("GET", f"/session/{driver.session}/screenshot"))
    if name:
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, name), "wb") as f:
            f.write(png)
    return png


def capture_window(win, name):
    """The X window's pixels as the X server has them (the driver's snapshot
    covers only the page it started)."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    run("import", "-window", str(win), os.path.join(ARTIFACTS, name), check=False, timeout=20)


def decode_rgb(png):
    """(width, height, rows of RGB bytes) of a PNG, through ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png, capture_output=True,
                          check=True).stdout.split()
    w, h = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", "png:-", "-alpha", "off", "-depth", "8", "rgb:-"], input=png,
                         capture_output=True, check=True).stdout
    return w, h, [raw[y * w * 3:(y + 1) * w * 3] for y in range(h)]


def stray_pixels(png, area, keep, fill, tolerance=2):
    """Pixels in area (x0, y0, x1, y1) outside the keep rectangles that differ from fill."""
    _, _, rows = decode_rgb(png)
    x0, y0, x1, y1 = area
    stray = []
    for y in range(y0, y1):
        row = rows[y]
        for x in range(x0, x1):
            if any(kx0 <= x < kx1 and ky0 <= y < ky1 for kx0, ky0, kx1, ky1 in keep):
                continue
            px = row[x * 3:x * 3 + 3]
            if max(abs(px[i] - fill[i]) for i in range(3)) > tolerance:
                stray.append((x, y, tuple(px)))
    return stray


def switch_to_window(driver, fragment):
    """Makes the driver's page the window whose address contains fragment."""
    for h in driver.window_handles():
        driver._req("POST", f"/session/{driver.session}/window", {"handle": h})
        if fragment in driver._req("GET", f"/session/{driver.session}/url"):
            return h
    raise AssertionError(f"no window at {fragment}")


def click_element(driver, win, css):
    """A real pointer click (xdotool) on the element's centre in the X window win."""
    x, y = driver.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                         "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", css)
    run("xdotool", "mousemove", "--window", str(win), str(x), str(y), "click", "1")


def keys(*args):
    run("xdotool", *args)


def open_panel(pid):
    assert Program("--toggle").wait(10) == 0
    panel = wait_until(lambda: panel_visible(pid), 5, what="panel shown")
    wait_until(lambda: active_window() == panel, 5, what="panel focused")
    return panel


class PanelRendering(unittest.TestCase):
    """The panel in the real window, light and dark: every clip type, then a full
    history cleared from the keyboard leaves only the empty state."""

    def run_theme(self, theme):
        fresh_folders()
        home_file = seed_history()
        env_before = os.environ.get("GTK_THEME")
        os.environ["GTK_THEME"] = "Adwaita:dark" if theme == "dark" else "Adwaita"
        try:
            driver = Driver()
        finally:
            if env_before is None:
                os.environ.pop("GTK_THEME")
            else:
                os.environ["GTK_THEME"] = env_before
        try:
            pid = wait_until(latest_pid, 10, what="start")
            self.assertEqual(driver.script("return matchMedia('(prefers-color-scheme: dark)').matches"),
                             theme == "dark")
            open_panel(pid)
            wait_until(lambda: driver.script("return document.querySelectorAll('.clip').length") > 0, 5,
                       what="rows")
            screenshot(driver, f"panel-{theme}.png")
            # Real keys walk the list: rich text, image, file (its home-folder path shows short).
            keys("key", "Down")
            keys("key", "Down")
            wait_until(lambda: driver.script("return !!document.querySelector('.preview-image img')"), 5,
                       what="image preview")
            screenshot(driver, f"panel-{theme}-image.png")
            keys("key", "Down")
            paths = wait_until(lambda: driver.script(
                "return [...document.querySelectorAll('.preview-files li')].map(e => e.textContent)"), 5,
                what="file preview")
            self.assertEqual(paths, ["~" + home_file[len(os.environ["HOME"]):], "/tmp/notes.txt"])
            screenshot(driver, f"panel-{theme}-file.png")
            keys("key", "Down", "Down", "Down", "Down")
            wait_until(lambda: driver.script("return document.querySelector('.clip.active')?.dataset.index") == "7",
                       5, what="the secret selected")
            wait_until(lambda: driver.script("return !!document.querySelector('.secret-badge')"), 5,
                       what="masked preview")
            screenshot(driver, f"panel-{theme}-secret.png")
            # Scroll far down, filter, then clear everything with the keyboard.
            for _ in range(40):
                keys("key", "Down")
            keys("type", "--delay", "20", "secret")
            wait_until(lambda: driver.script("return document.querySelector('.search').value") == "secret", 5,
                       what="query typed")
            keys("key", "ctrl+shift+Delete")
            keys("key", "ctrl+shift+Delete")
            wait_until(lambda: driver.invoke("get_history") == [], 5, what="history cleared")
            keys("key", "ctrl+a", "BackSpace")
            wait_until(lambda: driver.script("return document.querySelector('.empty-title')?.textContent")
                       == "Nothing copied yet", 5, what="empty state")
            driver._req("POST", f"/session/{driver.session}/execute/async", {"script": (
                "const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => "
                "requestAnimationFrame(() => done())), 2000);"), "args": []})
            geometry = driver.script("""
                const box = (e, pad) => { const r = e.getBoundingClientRect();
                  return [Math.floor(r.left) - pad, Math.floor(r.top) - pad,
                          Math.ceil(r.right) + pad, Math.ceil(r.bottom) + pad]; };
                const list = document.querySelector('.list');
                const fill = getComputedStyle(document.querySelector('.panel')).backgroundColor;
                return { list: box(list, -2), keep: [...document.querySelector('.empty').children].map(e => box(e, 2)),
                         fill: fill.match(/\\d+/g).map(Number).slice(0, 3), dpr: devicePixelRatio,
                         preview: document.querySelector('.preview')?.textContent,
                         hints: document.querySelectorAll('.statusbar .hint').length };""")
            self.assertEqual(geometry["dpr"], 1)
            self.assertEqual(geometry["preview"], "Nothing to preview")
            self.assertEqual(geometry["hints"], 0)
            png = screenshot(driver, f"panel-{theme}-cleared.png")
            stray = stray_pixels(png, geometry["list"], geometry["keep"], geometry["fill"])
            self.assertEqual(stray[:5], [], f"{len(stray)} pixels of the cleared list are not the plain fill")
        finally:
            driver.close()

    def test_light(self):
        self.run_theme("light")

    def test_dark(self):
        self.run_theme("dark")


def x_size(win):
    """The window's size (xwininfo) and its minimum and maximum sizes (WM_NORMAL_HINTS)."""
    info = run("xwininfo", "-id", str(win)).stdout
    size = tuple(int(re.search(rf"^\s*{k}: (\d+)$", info, re.M).group(1)) for k in ("Width", "Height"))
    hints = run("xprop", "-id", str(win), "WM_NORMAL_HINTS").stdout
    bounds = [tuple(map(int, re.search(rf"program specified {k} size: (\d+) by (\d+)", hints).groups()))
              for k in ("minimum", "maximum")]
    return size, bounds[0], bounds[1]


class PanelSize(unittest.TestCase):
    """The preview setting changed while the panel is hidden sizes it at the
    next show, smaller as well as larger."""

    def test_preview_setting_sizes_the_next_show(self):
        fresh_folders()
        driver = Driver()
        try:
            pid = wait_until(latest_pid, 10, what="start")
            for preview, width in ((True, 820), (False, 480), (True, 820), (False, 480)):
                driver.invoke("update_settings", {"settings": dict(driver.invoke("get_settings"),
                                                                   showPreview=preview)})
                panel = open_panel(pid)
                expected = ((width, 540), (width, 540), (width, 540))
                wait_until(lambda: x_size(panel) == expected, 5,
                           what=f"size, minimum and maximum {expected} with the preview {preview}")
                self.assertEqual(driver.script("return [innerWidth, innerHeight]"), [width, 540])
                capture_window(panel, f"panel-{width}.png")
                self.assertEqual(Program("--toggle").wait(10), 0)
                wait_until(lambda: not panel_visible(pid), 5, what="panel hidden")
        finally:
            driver.close()


class HiddenPanelList(unittest.TestCase):
    """While the panel is hidden its page leaves list updates unrendered; shown,
    the newest list is in place before the page turns visible. A long history's
    list travels apart from the event and is read only when shown."""

    def test_newest_list_is_in_place_when_the_panel_shows(self):
        for earlier_clips in (0, 300):
            with self.subTest(earlier_clips=earlier_clips):
                fresh_folders()
                if earlier_clips:
                    make_store(earlier_clips)
                self.newest_list_on_show()

    def newest_list_on_show(self):
        driver = Driver()
        first_title = "return document.querySelector('.clip .clip-title')?.textContent ?? null"
        try:
            pid = wait_until(latest_pid, 10, what="start")
            copy_text("first copy")
            wait_until(lambda: driver.invoke("get_history")[:1] and driver.invoke("get_history")[0]["text"]
                       == "first copy", 5, what="first copy stored")
            open_panel(pid)
            wait_until(lambda: driver.script(first_title) == "first copy", 5, what="first copy shown")
            self.assertEqual(Program("--toggle").wait(10), 0)
            wait_until(lambda: driver.script("return document.visibilityState") == "hidden", 5, what="page hidden")

            for text in ("second copy", "third copy"):
                copy_text(text)
                wait_until(lambda: driver.invoke("get_history")[0]["text"] == text, 5, what=f"{text} stored")
                time.sleep(0.5)
                self.assertEqual(driver.script(first_title), "first copy")
            driver.script("window.__atVisible = null; document.addEventListener('visibilitychange', () => {"
                          " if (document.visibilityState === 'visible' && window.__atVisible === null)"
                          " window.__atVisible = document.querySelector('.clip .clip-title')?.textContent ?? ''; });")
            open_panel(pid)
            wait_until(lambda: driver.script("return window.__atVisible") is not None, 5, what="page visible")
            self.assertEqual(driver.script("return window.__atVisible"), "third copy")
        finally:
            driver.close()


class SettingsKeys(unittest.TestCase):
    """The settings window with real key events: Super as X11 reports it, and a
    combination another application holds."""

    @classmethod
    def setUpClass(cls):
        fresh_folders()
        cls.driver = Driver()
        cls.pid = wait_until(latest_pid, 10, what="start")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()

    def setUp(self):
        d = self.driver
        switch_to_window(d, "index.html")
        self.assertIsNone(d.invoke("open_settings", {}))
        self.win = wait_until(lambda: find_windows(name="^Quendaro Settings$"), 5, what="settings window")[0]
        switch_to_window(d, "#settings/")
        wait_until(lambda: d.script("return !!document.querySelector('.recorder')"), 5, what="recorder")
        run("xdotool", "windowactivate", "--sync", str(self.win), check=False, timeout=5)
        wait_until(lambda: active_window() == self.win, 5, what="settings focused")

    def tearDown(self):
        d = self.driver
        switch_to_window(d, "index.html")
        d.invoke("update_settings", {"settings": dict(d.invoke("get_settings"), shortcut=DEFAULT_SHORTCUT)})

    def shortcut(self):
        return self.driver.invoke("get_settings")["shortcut"]

    def recording(self):
        return self.driver.script("return !!document.querySelector('.recorder.recording')")

    def start_recording(self):
        click_element(self.driver, self.win, ".recorder")
        wait_until(self.recording, 5, what="recording")

    def test_super_key(self):
        d = self.driver
        # Super and a digit records Super+Digit1.
        self.start_recording()
        keys("key", "super+1")
        wait_until(lambda: self.shortcut() == "Super+Digit1", 5, what="Super+Digit1 stored")
        self.assertEqual(d.script("return document.querySelector('.recorder').textContent"), "Super1")
        # Control, then Super, released: only modifiers, nothing recorded, still recording.
        self.start_recording()
        keys("keydown", "ctrl", "keydown", "super", "keyup", "super", "keyup", "ctrl")
        time.sleep(0.3)
        self.assertTrue(self.recording())
        self.assertEqual(self.shortcut(), "Super+Digit1")
        keys("key", "Escape")
        wait_until(lambda: not self.recording(), 5, what="recording ended by Escape")
        self.assertEqual(self.shortcut(), "Super+Digit1")
        capture_window(self.win, "settings-general.png")
        # Super+W closes the window; the program runs on.
        keys("key", "super+w")
        wait_until(lambda: not find_windows(name="^Quendaro Settings$", only_visible=False), 5,
                   what="settings window closed")
        os.kill(self.pid, 0)

    def test_combination_held_by_another_application(self):
        d = self.driver
        grabber = subprocess.Popen([os.path.join(CLIENTS, "key_grabber"), "6b", "5"], stdout=subprocess.PIPE,
                                   text=True)
        try:
            self.assertTrue(json.loads(grabber.stdout.readline())["grabbed"])
            self.start_recording()
            keys("key", "ctrl+shift+k")
            wait_until(lambda: d.script("return document.querySelector('.inline-error')?.textContent"), 5,
                       what="error line")
            self.assertEqual(d.script("return document.querySelector('.inline-error').textContent"), " " + TAKEN)
            self.assertFalse(self.recording())
            self.assertEqual(d.script("return document.querySelector('.recorder').textContent"), "CtrlShiftV")
            self.assertEqual(self.shortcut(), DEFAULT_SHORTCUT)
            capture_window(self.win, "settings-shortcut-taken.png")
        finally:
            grabber.terminate()
            grabber.wait(5)
            grabber.stdout.close()
        # A combination nobody holds is recorded as usual, and the error line goes.
        self.start_recording()
        keys("key", "ctrl+alt+j")
        wait_until(lambda: self.shortcut() == "Control+Alt+KeyJ", 5, what="Control+Alt+KeyJ stored")
        wait_until(lambda: d.script("return !document.querySelector('.inline-error')"), 5, what="error gone")


if __name__ == "__main__":
    unittest.main(verbosity=2)
