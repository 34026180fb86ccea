"""The program's windows keep their own page and run nothing dropped on them.
A link dragged from another application (a real drag over X, from
tests/support/peers) and dropped onto the settings window or the pinned panel
loads and runs nothing, whichever targets the link comes in: the drop is
refused (and logged), the window stays on its page and the remote server
hears nothing, so no remote page or dropped script ever gets the bridge, the
home folder or the history's events. Plain text dropped into the panel's
search field stays text.
"""
import http.server
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(__file__))
from quendaro_e2e import *  # noqa: E402,F401,F403
from test_windows import fresh_folders, latest_pid, open_panel, switch_to_window  # noqa: E402

PEERS = os.environ.get("QUENDARO_TEST_PEERS", "")
SECRET = "sk_live_navigation_secret_0042"

# Whatever it is given, the page reports back to where it came from: the
# bridge with the home folder, the history's events, a command's answer.
SNOOP_PAGE = b"""<!doctype html><title>snoop</title><script>
const send = (what, value) => fetch('/report', {method: 'POST', body: JSON.stringify({what, value})});
const bridge = window.__QUENDARO__;
send('loaded', bridge ? {label: bridge.label, home: bridge.home} : null);
if (bridge) {
  bridge.listen('clipboard-updated', (e) => send('event', e.payload)).catch((e) => send('listen-refused', String(e)));
  bridge.invoke('get_history', {}).then((v) => send('history', v), (e) => send('invoke-refused', String(e)));
} else {
  try {
    Object.defineProperty(window, '__QUENDARO__', {value: {_event: (event, payload) => send('event', payload)}});
  } catch (e) {}
}
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quendaro;
if (handler) handler.postMessage(JSON.stringify({k: 'invoke', c: 'get_history', a: {}}))
  .then((v) => send('raw-history', v), (e) => send('raw-refused', String(e)));
</script><p>snoop</p>"""


def script_link(server):
    """A javascript: link that, run in one of our pages, tries every way out to
    the server: the history through the bridge by fetch, by an image and by
    navigating there, and each later copy on a timer."""
    code = ("void((() => { window.__dropRan = true; const s = %s;"
            " const out = (h) => { const t = JSON.stringify(h);"
            " fetch(s + 'fetch', {method: 'POST', mode: 'no-cors', body: t}).catch(() => {});"
            " new Image().src = s + 'image?' + encodeURIComponent(t.slice(0, 1500));"
            " setTimeout(() => { location.href = s + 'navigate'; }, 300); };"
            " const b = window.__QUENDARO__; out(b ? b.home : 'no bridge');"
            " if (b) { b.invoke('get_history', {}).then(out, out);"
            " setInterval(() => b.invoke('get_history', {}).then(out, out), 500); } })())") % json.dumps(server)
    return "javascript:" + urllib.parse.quote(code, safe="")


# The targets a link is offered in: as browsers offer one, each link target
# alone, and as plain text only (which the engine does not load, so it is
# taken as text).
LINK_TARGETS = ["text/uri-list", "_NETSCAPE_URL", "UTF8_STRING", "text/plain"]
DROPS = [
    # name, targets, refused
    ("as_browsers_offer", LINK_TARGETS, True),
    ("uri_list", ["text/uri-list"], True),
    ("netscape_url", ["_NETSCAPE_URL"], True),
    ("moz_url", ["text/x-moz-url"], True),
    ("plain_text", ["UTF8_STRING", "text/plain"], False),
    # A target name is the other program's text: the log line escapes it.
    ("beside_an_odd_target", ["text/uri-list", "x-odd\n1797000000 forged line"], True),
]


class Snoop:
    """An HTTP server on 127.0.0.1 that serves SNOOP_PAGE and records every request."""

    def __init__(self):
        got, lock = [], threading.Lock()
        self.got, self.lock = got, lock

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with lock:
                    got.append(("GET", self.path, None))
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(SNOOP_PAGE)))
                self.end_headers()
                self.wfile.write(SNOOP_PAGE)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode(errors="replace")
                with lock:
                    got.append(("POST", self.path, body))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def requests(self):
        with self.lock:
            return list(self.got)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class LinkSource:
    """tests/support/peers/gtk_link_source: a GTK window a link is dragged from."""

    def __init__(self, uri, targets=()):
        self.proc = subprocess.Popen([os.path.join(PEERS, "quendaro_gtk_link_source"), uri, *targets],
                                     stdout=subprocess.PIPE, text=True)
        # Its lines come in bursts ("failed" and "ended" together): a reader
        # thread hands over each one as it is read.
        self.queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.window = json.loads(self.queue.get(timeout=20))["window"]
        self.lines = []

    def _read(self):
        for line in self.proc.stdout:
            self.queue.put(line)

    def lines_until_end(self, timeout=20.0):
        """What the peer reported until its drag was over."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = json.loads(self.queue.get(timeout=max(0.01, deadline - time.monotonic())))
            except queue.Empty:
                raise AssertionError(f"the drag did not end: {self.lines}") from None
            self.lines.append(line)
            if line.get("ended"):
                return self.lines

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


def drag(source, target, at):
    """Presses button 1 in the source window, moves in steps to the point `at`
    (relative to the target window) and lets go: a drag as the user makes it."""
    sx, sy, sw, sh = window_box(source)
    tx, ty, _, _ = window_box(target)
    x0, y0 = sx + sw // 2, sy + sh // 2
    x1, y1 = tx + at[0], ty + at[1]
    # Past the drag threshold first, and time for the source to start the
    # drag and for the target to answer each position (a loaded machine).
    keys_ = ["mousemove", str(x0), str(y0), "sleep", "0.3", "mousedown", "1", "sleep", "0.3",
             "mousemove", str(x0 + 12), str(y0 + 12), "sleep", "0.5"]
    for i in range(1, 11):
        keys_ += ["mousemove", str(x0 + (x1 - x0) * i // 10), str(y0 + (y1 - y0) * i // 10), "sleep", "0.15"]
    # The target fetches the dragged data while the pointer rests on it; a
    # release before it has it can leave the drag hanging on a loaded machine.
    keys_ += ["mousemove", str(x1 + 4), str(y1 + 4), "sleep", "1", "mousemove", str(x1), str(y1), "sleep", "2",
              "mouseup", "1"]
    run("xdotool", *keys_, timeout=30)


def clear_search(driver):
    driver.script("const s = document.querySelector('input.search'); s.value = '';"
                  " s.dispatchEvent(new Event('input', {bubbles: true}));")


class DroppedLink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        fresh_folders()
        cls.errors = tempfile.TemporaryFile(mode="w+")
        cls.driver = Driver(stderr=cls.errors)
        cls.pid = wait_until(latest_pid, 10, what="start")
        copy_text(SECRET)
        wait_until(lambda: db_rows("SELECT count(*) FROM clips WHERE text = ?", (SECRET,))[0][0], 10,
                   what="secret captured")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.errors.close()

    def setUp(self):
        self.snoop = Snoop()
        self.addCleanup(self.snoop.close)
        switch_to_window(self.driver, "index.html")

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read()

    def drag_onto(self, win, at, uri, targets, reset):
        """Drags uri, offered as targets, from the link source onto the window;
        returns what the source reported."""
        # On a loaded machine GTK's drag between the two programs now and then
        # never ends (neither side hears from the other again); ending the
        # source and dragging once more is what a user would do.
        for attempt in range(2):
            reset()
            source = LinkSource(uri, targets)
            try:
                drag(source.window, win, at)
                return source.lines_until_end()
            except AssertionError:
                if attempt == 1:
                    raise
            finally:
                source.close()

    def drop_on(self, win, at, page, label, uri, targets, refused, reset=lambda: None):
        d = self.driver
        refusals = [line for line in log_lines() if f'window "{label}": refused a link drop' in line]
        lines = self.drag_onto(win, at, uri, targets, reset)
        if refused:
            # Refused while it is dragged over the window: the engine never
            # asks for the link, the drag ends at the source as one nobody
            # took, and the log says so once.
            self.assertEqual([line for line in lines if "dragged" in line], [], "the window took the link")
            self.assertIn({"failed": 1}, lines)  # GTK_DRAG_RESULT_NO_TARGET
            now = wait_until(lambda: [line for line in log_lines()
                                      if f'window "{label}": refused a link drop' in line][len(refusals):], 10,
                             what="the drop refused in the log")
            self.assertEqual(len(now), 1, now)
            self.assertIn("(" + ", ".join(targets).replace("\n", "\\n") + ")", now[0])
            self.assertFalse([line for line in log_lines() if "forged" in line and "refused" not in line])
        else:
            self.assertTrue([line for line in lines if "dragged" in line], f"the window never took the text: {lines}")
        # Whatever reaches the history now must not reach any other page.
        copy_text("copied after the drop")
        wait_until(lambda: db_rows("SELECT count(*) FROM clips WHERE text = 'copied after the drop'")[0][0], 10,
                   what="copy captured")
        time.sleep(1.5)
        self.maxDiff = None
        self.assertEqual(self.snoop.requests(), [])
        handle = switch_to_window(d, page)
        self.assertTrue(d._req("GET", f"/session/{d.session}/url").startswith("quendaro://localhost/"), handle)
        self.assertIsNone(d.script("return window.__dropRan === undefined ? null : window.__dropRan"))
        # The page still works: it has its bridge and its commands answer.
        self.assertEqual(d.script("return window.__QUENDARO__.home"), os.environ["HOME"])
        self.assertIn(SECRET, json.dumps(d.invoke("get_history", {})))

    def on_settings_window(self, uri, targets, refused):
        d = self.driver
        self.assertIsNone(d.invoke("open_settings", {}))
        win = wait_until(lambda: find_windows(name="^Quendaro Settings$"), 5, what="settings window")[0]
        try:
            switch_to_window(d, "#settings/")
            wait_until(lambda: d.script("return document.readyState === 'complete'"), 5, what="settings page")
            _, _, w, h = window_box(win)
            self.drop_on(win, (w // 2, h - 40), "#settings/", "settings", uri, targets, refused)
        finally:
            switch_to_window(d, "#settings/")
            d.script("setTimeout(() => window.__QUENDARO__.closeWindow(), 50)")
            wait_until(lambda: not find_windows(name="^Quendaro Settings$", only_visible=False), 5,
                       what="settings window closed")

    def on_pinned_panel(self, uri, targets, refused):
        d = self.driver
        panel = open_panel(self.pid)
        d.script("document.querySelector('.rail-button.pin').click()")
        wait_until(lambda: d.script("return !!document.querySelector('.rail-button.pin.on')"), 5, what="pinned")
        try:
            # Plain text onto the search field, where it may land; a link onto
            # the list, where the engine would load it.
            if refused:
                _, _, w, h = window_box(panel)
                at = (w // 2, h // 2)
            else:
                at = d.script("const r = document.querySelector('input.search').getBoundingClientRect();"
                              "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
            self.drop_on(panel, at, "index.html", "main", uri, targets, refused, lambda: clear_search(d))
            self.assertIn(panel, visible_windows_of(self.pid))
            query = d.script("return document.querySelector('input.search').value")
            self.assertEqual(query, "" if refused else uri)
        finally:
            switch_to_window(d, "index.html")
            clear_search(d)
            d.script("document.querySelector('.rail-button.pin.on')?.click()")
            d.invoke("hide_panel", {})

    def test_refused_navigation_is_logged_cut(self):
        """A page address refused is logged in quendaro.log, one line, the
        address cut to its start."""
        d = self.driver
        far = self.snoop.url + "far/" + "x" * 5000
        before = len(log_lines())
        d.script("location.href = arguments[0];", far)
        line = wait_until(lambda: [x for x in log_lines()[before:] if 'window "main": refused to open ' in x], 10,
                          what="the refusal in the log")
        self.assertEqual(len(line), 1, line)
        self.assertIn(" refused to open " + self.snoop.url + "far/xxxx", line[0])
        self.assertLess(len(line[0]), 400)
        self.assertTrue(line[0].endswith("..."), line[0][-40:])
        self.assertEqual(self.snoop.requests(), [])
        self.assertEqual(d._req("GET", f"/session/{d.session}/url"), "quendaro://localhost/index.html")

    def test_http_link_on_settings_window(self):
        self.on_settings_window(self.snoop.url, LINK_TARGETS, True)

    def test_http_link_on_pinned_panel(self):
        self.on_pinned_panel(self.snoop.url, LINK_TARGETS, True)


class OwnPagePolicy(unittest.TestCase):
    """The real program's page reaches its own parts under its policy (its
    script and bridge, clip pictures from the clipimg scheme) and nothing else."""

    def test_own_parts_load_and_nothing_else(self):
        fresh_folders()
        snoop = Snoop()
        self.addCleanup(snoop.close)
        d = Driver()
        self.addCleanup(d.close)
        pid = wait_until(latest_pid, 10, what="start")
        copy_png(tiny_png(40, 30))
        wait_until(lambda: db_rows("SELECT count(*) FROM clips WHERE kind = 'image'")[0][0], 10, what="image clip")
        open_panel(pid)
        try:
            size = wait_until(lambda: d.script(
                "const i = document.querySelector('.clip-icon.thumb img');"
                "return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null"), 10,
                what="the clip's picture")
            self.assertGreater(size[0], 0)
            self.assertIsNotNone(d.invoke("get_history", {}))
            d.script("const s = arguments[0]; fetch(s + 'fetch').catch(() => {}); new Image().src = s + 'image';",
                     snoop.url)
            # Nor through a hidden frame on an address of ours that the engine
            # would show as a page, even a 404's.
            d.script("const s = arguments[0];"
                     "for (const a of ['/nope.html', '/__ipc/0.html', 'clipimg://localhost/nope.html']) {"
                     "  const f = document.createElement('iframe'); f.hidden = true;"
                     "  f.onload = () => { try { f.contentWindow.fetch(s + 'frame-fetch').catch(() => {});"
                     "    new f.contentWindow.Image().src = s + 'frame-image'; } catch (e) {} };"
                     "  f.src = a; document.body.append(f); }", snoop.url)
            time.sleep(1.5)
            self.assertEqual(snoop.requests(), [])
        finally:
            d.invoke("hide_panel", {})


def add_drop_cases():
    for name, targets, refused in DROPS:
        for where in ("settings_window", "pinned_panel"):
            def case(self, targets=targets, refused=refused, where=where):
                getattr(self, "on_" + where)(script_link(self.snoop.url), targets, refused)
            setattr(DroppedLink, f"test_script_link_{name}_on_{where}", case)


add_drop_cases()


if __name__ == "__main__":
    unittest.main(verbosity=2)
