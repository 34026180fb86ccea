"""The window shell driven through WebKitWebDriver against a small program
built on it (shell_test_app): assets, invoke bridge, events, capability,
URI schemes and drag areas. Run inside tests/harness/desktop-session."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver  # noqa: E402

APP = sys.argv.pop(1) if len(sys.argv) > 1 else None


def wait_until(fn, timeout=10, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(interval)


class RecordingServer:
    """An HTTP server on 127.0.0.1 that answers every request with a small page
    (or picture, script, font: the browser takes what it gets) and records it."""

    def __init__(self):
        import http.server
        import threading

        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                requests.append(self.command + " " + self.path)
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                body = b"<!doctype html><title>remote</title><p>remote</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Driver(APP)
        cls.main = cls.d.window_handles()[0]
        cls.d.wait_for("return document.readyState === 'complete' && window.__mainModuleLoaded === true")

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def setUp(self):
        self.d.switch_to(self.main)

    def page(self, script, *args):
        """Runs an async snippet that settles a promise `p`; returns its value."""
        return self.d.execute_async(
            "const done = arguments[arguments.length - 1];"
            "(async () => {" + script + "})().then(done, (e) => done('THREW ' + e));", *args)

    def state(self, label):
        kind, value = self.d.invoke("window_state", {"label": label})
        return value if kind == "ok" else None

    # -- page and asset table ------------------------------------------------

    def test_page_loads_from_asset_table(self):
        info = self.d.execute(
            "return {href: location.href, label: window.__QUENDARO__.label,"
            " version: window.__QUENDARO__.version, home: window.__QUENDARO__.home,"
            " bg: getComputedStyle(document.body).backgroundColor,"
            " window: document.body.dataset.window,"
            " base: window.__QUENDARO__.convertFileSrc('', 'clipimg')}")
        self.assertEqual(info, {"href": "quendaro://localhost/index.html", "label": "main", "version": "1.0.30",
                                "home": os.environ["HOME"], "bg": "rgb(250, 250, 250)", "window": "main", "base": "clipimg://localhost/"})
        # Each asset is served with the type of its extension; unknown keys are 404.
        got = self.page(
            "const out = {};"
            "for (const k of ['/index.html', '/assets/app.js', '/assets/style.css', '/missing.js']) {"
            "  const r = await fetch(k); out[k] = [r.status, r.headers.get('content-type'), (await r.text()).length];"
            "} return out;")
        self.assertEqual(got["/index.html"][:2], [200, "text/html"])
        self.assertEqual(got["/assets/app.js"][:2], [200, "text/javascript"])
        self.assertEqual(got["/assets/style.css"][:2], [200, "text/css"])
        self.assertEqual(got["/missing.js"][0], 404)
        for key in ("/index.html", "/assets/app.js", "/assets/style.css"):
            with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "assets", key[1:]), "rb") as f:
                self.assertEqual(got[key][2], len(f.read().decode("utf-8")), key)

    # -- invoke --------------------------------------------------------------

    def test_invoke_round_trips(self):
        cases = [
            ("echo", {"a": 1, "s": "ü ✓ 😀", "nested": {"z": [1, 2], "a": None}}, ["ok", {"a": 1, "s": "ü ✓ 😀", "nested": {"z": [1, 2], "a": None}}]),
            ("null", {}, ["ok", None]),
            ("async", {}, ["ok", "from a worker"]),
            ("fail", {}, ["err", "Couldn't do it: ünïcode reason"]),
            ("forget", {}, ["err", "command forget finished without a reply"]),
            ("no_such_command", {}, ["err", "command no_such_command not found"]),
        ]
        for cmd, args, want in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.d.invoke(cmd, args), want)

    def test_reply_keeps_key_order_and_text(self):
        text = self.page("return JSON.stringify(await window.__QUENDARO__.invoke('unicode'));")
        self.assertEqual(text, '{"zeta":"Ωmega ✓ 😀","alpha":1,"mid":[true,null,"\u2028"],"beta":{"y":2,"x":1}}')
        # Keys whose value is undefined are dropped from the arguments.
        echoed = self.page("return JSON.stringify(await window.__QUENDARO__.invoke('echo', {b: 1, a: undefined, c: 'x'}));")
        self.assertEqual(echoed, '{"b":1,"c":"x"}')

    def test_large_reply_and_event(self):
        self.assertEqual(self.d.invoke("make_big", {"items": 2000})[0], "ok")
        n = self.page("const v = await window.__QUENDARO__.invoke('big', {items: 2000});"
                      "return [v.length, v[1999].id, v[1].text.length, v[0].text];")
        self.assertEqual(n, [2000, 1999, 1900, 'Ωmega ✓ 😀 \u2028 "q" nul\u0000 end é😀'])
        # A small event sent after a large one still arrives after it.
        self.d.execute("window.__bigCount = 0; window.__received = [];")
        self.page("await Promise.all([window.__QUENDARO__.invoke('emit_big', {items: 2000}),"
                  " window.__QUENDARO__.invoke('emit', {event: 'order', payload: 'after'})]);")
        self.assertEqual(self.d.wait_for("return window.__bigCount"), 2000)
        got = self.d.wait_for("return window.__received.length >= 2 && window.__received")
        self.assertEqual(got, [{"event": "big", "payload": 2000}, {"event": "order", "payload": "after"}])

    def test_argument_errors(self):
        prefix = "invalid args `{}` for command `typed`: "
        cases = [
            ({"id": "7", "flag": True}, "id", 'invalid type: string "7", expected u64'),
            ({"id": -1, "flag": True}, "id", "invalid value: integer `-1`, expected u64"),
            ({"id": 1.5, "flag": True}, "id", "invalid type: floating point `1.5`, expected u64"),
            ({"id": 18446744073709551616, "flag": True}, "id", "invalid type: floating point"),
            ({"flag": True}, "id", "command typed missing required key id"),
            ({"id": 1, "flag": "true"}, "flag", 'invalid type: string "true", expected a boolean'),
            ({"id": 1}, "flag", "command typed missing required key flag"),
            ({"id": 1, "flag": False, "tab": 5}, "tab", "invalid type: integer `5`, expected a string"),
        ]
        for args, key, reason in cases:
            with self.subTest(args=args):
                kind, msg = self.d.invoke("typed", args)
                self.assertEqual(kind, "err")
                self.assertTrue(msg.startswith(prefix.format(key) + reason), msg)
        self.assertEqual(self.d.invoke("typed", {"id": 9007199254740991, "flag": False, "tab": None}),
                         ["ok", {"id": 9007199254740991, "flag": False, "tab": None}])
        self.assertEqual(self.d.invoke("typed", {"id": 0, "flag": True, "tab": "clipboard"}),
                         ["ok", {"id": 0, "flag": True, "tab": "clipboard"}])

    # -- capability ----------------------------------------------------------

    def test_capability(self):
        refused = ["window:hide", "window:show", "window:set_size", "window:set_content_protected",
                   "updater:check", "global-shortcut:register", "autostart:enable", "made:up"]
        for op in refused:
            with self.subTest(op=op):
                kind, msg = self.d.shell_op(op)
                self.assertEqual(kind, "err")
                self.assertIn(op + " not allowed", msg)
        self.assertEqual(self.d.shell_op("app:version"), ["ok", "1.0.30"])
        self.assertEqual(self.d.shell_op("window:is_visible"), ["ok", True])
        self.assertEqual(self.d.shell_op("event:listen", {"event": "x"}), ["ok", None])
        kind, msg = self.d.shell_op("path:join")
        self.assertEqual([kind, msg], ["err", "path:join is not supported by this shell"])
        # The program's own commands need no grant.
        self.assertEqual(self.d.invoke("null")[0], "ok")

    # -- URI schemes ---------------------------------------------------------

    def test_custom_scheme(self):
        ok = self.page("const r = await fetch('testscheme://localhost/ok');"
                       "return [r.status, r.headers.get('content-type'), await r.text()];")
        self.assertEqual(ok, [200, "text/plain", "hello"])
        # A bare 404 gets no CORS header: fetch from another origin fails,
        # and an <img> reports an error.
        missing = self.page("try { const r = await fetch('testscheme://localhost/nope'); return 'status ' + r.status; }"
                            "catch (e) { return 'rejected'; }")
        self.assertEqual(missing, "rejected")
        img = self.page("return await new Promise((res) => { const i = new Image();"
                        "i.onload = () => res('load'); i.onerror = () => res('error');"
                        "i.src = 'testscheme://localhost/nope'; });")
        self.assertEqual(img, "error")

    def test_every_answer_carries_the_page_policy(self):
        # Assets, 404s, the bridge's payload path and the custom scheme's
        # answers whatever their status: no document of ours, framed or shown
        # by the engine from a 404's address, runs without the page's policy.
        # (A bare 404 of the custom scheme cannot be read from the page.)
        want = {"/index.html": 200, "/assets/app.js": 200, "/missing.js": 404, "/__ipc/0": 404,
                "testscheme://localhost/ok": 200, "testscheme://localhost/gone": 404}
        got = self.page("const out = {};"
                        "for (const u of arguments[0]) {"
                        "  const r = await fetch(u); out[u] = [r.status, r.headers.get('content-security-policy')];"
                        "} return out;", list(want))
        policy = got["/index.html"][1]
        self.assertTrue(policy and policy.startswith("default-src "), policy)
        self.assertEqual({address: [status, value == policy] for address, (status, value) in got.items()},
                         {address: [status, True] for address, status in want.items()})

    # -- events and windows --------------------------------------------------

    def test_events_reach_both_windows(self):
        self.assertEqual(self.d.invoke("open_settings", {"tab": "clipboard"}), ["ok", None])
        self.assertEqual(self.d.invoke("open_settings")[1], 'a window with the label "settings" already exists')
        handles = wait_until(lambda: [h for h in self.d.window_handles() if h != self.main])
        self.assertEqual(len(handles), 1)
        settings = handles[0]
        st = self.state("settings")
        self.assertEqual((st["width"], st["height"], st["visible"]), (680, 600, True))
        self.d.switch_to(settings)
        self.d.wait_for("return window.__unlistenPing !== undefined")
        self.assertEqual(self.d.execute("return [location.hash, window.__QUENDARO__.label]"),
                         ["#settings/clipboard", "settings"])
        self.d.switch_to(self.main)
        self.d.wait_for("return window.__unlistenPing !== undefined")
        # The new window took the focus: the handler saw main lose it.
        self.assertTrue(self.d.wait_for(
            "return window.__received.some((e) => e.payload && e.payload.kind === 'focus-lost'"
            " && e.payload.label === 'main')"))
        self.d.execute("window.__received = [];")
        self.d.switch_to(settings)
        self.d.execute("window.__received = [];")

        self.d.switch_to(self.main)
        self.assertEqual(self.d.invoke("emit", {"event": "ping", "payload": {"n": 1, "t": "é ✓"}})[0], "ok")
        self.d.invoke("emit_from_thread", {"event": "ping", "payload": 2})
        want = [{"event": "ping", "payload": {"n": 1, "t": "é ✓"}}, {"event": "ping", "payload": 2}]
        for h in (self.main, settings):
            self.d.switch_to(h)
            self.assertEqual(self.d.wait_for("return window.__received.length >= 2 && window.__received"), want)

        # After unlisten the main window no longer hears it; settings still does.
        self.d.switch_to(self.main)
        self.d.execute("window.__unlistenPing();")
        self.d.invoke("emit", {"event": "ping", "payload": 3})
        self.d.switch_to(settings)
        self.d.wait_for("return window.__received.length >= 3")
        self.d.switch_to(self.main)
        time.sleep(0.2)
        self.assertEqual(len(self.d.execute("return window.__received")), 2)

        # The settings page closes its own window (granted window:close).
        self.d.switch_to(settings)
        # (Later, so the driver has its script result before the page goes.)
        self.d.execute("setTimeout(() => window.__QUENDARO__.closeWindow(), 100);")
        self.d.switch_to(self.main)
        self.assertTrue(wait_until(lambda: self.state("settings") is None))

    def test_retained_event_reaches_pages_listening_before_and_after(self):
        listen = ("window.__got = window.__got || {};"
                  "window.__got[arguments[1]] = [];"
                  "window.__QUENDARO__.listen(arguments[0], (e) => window.__got[arguments[1]].push(e.payload))"
                  ".then(() => arguments[arguments.length - 1](true));")
        got = lambda name: self.d.execute("return (window.__got || {})[arguments[0]]", name)
        self.d.execute_async(listen, "update-ready-test", "before")
        self.d.execute_async(listen, "plain-test", "plain before")
        self.assertEqual(self.d.invoke("emit_retained", {"event": "update-ready-test", "payload": "1.0.31"})[0], "ok")
        self.assertEqual(self.d.invoke("emit", {"event": "plain-test", "payload": "x"})[0], "ok")
        self.assertEqual(self.d.wait_for("return window.__got['before'].length > 0 && window.__got['before']"),
                         ["1.0.31"])
        # A listener added afterwards gets it with its listen call; an ordinary event is not kept.
        self.d.execute_async(listen, "update-ready-test", "after")
        self.d.execute_async(listen, "plain-test", "plain after")
        self.assertEqual(self.d.wait_for("return window.__got['after'].length > 0 && window.__got['after']"),
                         ["1.0.31"])
        time.sleep(0.3)
        self.assertEqual(got("before"), ["1.0.31"], "the first listener got it twice")
        self.assertEqual(got("after"), ["1.0.31"])
        self.assertEqual(got("plain after"), [])
        # A page loaded after the event gets it once.
        # The driver's own reload waits for the new page; a script's reload
        # races the next script against the unload.
        self.d.cmd("POST", "/refresh", {})
        self.d.wait_for("return document.readyState === 'complete' && window.__mainModuleLoaded === true"
                        " && window.__got === undefined")
        self.d.execute_async(listen, "update-ready-test", "reloaded")
        self.assertEqual(self.d.wait_for("return window.__got['reloaded'].length > 0 && window.__got['reloaded']"),
                         ["1.0.31"])
        time.sleep(0.3)
        self.assertEqual(got("reloaded"), ["1.0.31"])

    def test_window_operations(self):
        self.assertEqual(self.d.invoke("window_op", {"label": "main", "op": "hide"})[0], "ok")
        self.assertFalse(self.state("main")["visible"])
        self.assertEqual(self.d.invoke("window_op", {"label": "main", "op": "show"})[0], "ok")
        self.assertTrue(self.state("main")["visible"])
        self.assertEqual(self.d.invoke("window_op", {"label": "main", "op": "focus"})[0], "ok")
        self.assertTrue(wait_until(lambda: self.state("main")["focused"]))
        self.d.invoke("window_op", {"label": "main", "op": "size", "w": 480, "h": 540})
        self.assertTrue(wait_until(lambda: (self.state("main")["width"], self.state("main")["height"]) == (480, 540)))
        self.d.invoke("window_op", {"label": "main", "op": "move", "x": 100, "y": 120})
        self.assertTrue(wait_until(lambda: (self.state("main")["x"], self.state("main")["y"]) == (100, 120)))
        self.d.invoke("window_op", {"label": "main", "op": "center"})
        # Centred on the 1920x1080 screen (the work area may leave out panels).
        st = wait_until(lambda: (lambda s: s if abs(s["x"] - (1920 - 480) // 2) <= 2 else None)(self.state("main")))
        self.assertIsNotNone(st)
        self.d.invoke("window_op", {"label": "main", "op": "size", "w": 440, "h": 520})
        # A hide asked from another thread is done on the main thread within its bound.
        kind, r = self.d.invoke("hide_from_thread")
        self.assertEqual((kind, r["done"], r["visible"]), ("ok", True, False), r)
        self.assertLess(r["ms"], 1000)
        self.d.invoke("window_op", {"label": "main", "op": "show"})
        self.assertEqual(self.d.invoke("monitor_at", {"x": 100, "y": 100}),
                         ["ok", {"x": 0, "y": 0, "width": 1920, "height": 1080, "scale": 1.0}])
        self.assertEqual(self.d.invoke("monitor_at", {"x": 5000, "y": 100}), ["ok", None])

    def test_drag_area_moves_window(self):
        if self.state("settings"):
            self.d.invoke("window_op", {"label": "settings", "op": "hide"})
        self.d.invoke("window_op", {"label": "main", "op": "move", "x": 300, "y": 200})
        start = wait_until(lambda: (lambda s: s if (s["x"], s["y"]) == (300, 200) else None)(self.state("main")))
        self.assertIsNotNone(start)

        def drag(px, py, dx, dy, until=None):
            x, y = start["x"] + px, start["y"] + py
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], check=True)
            time.sleep(0.2)
            for i in range(1, 11):
                subprocess.run(["xdotool", "mousemove", str(x + dx * i // 10), str(y + dy * i // 10)], check=True)
                time.sleep(0.02)
            if until:
                # On a slow machine the move may begin only after the pointer
                # arrived: keep the button down and nudge until it has.
                deadline = time.monotonic() + 5
                while not until() and time.monotonic() < deadline:
                    subprocess.run(["xdotool", "mousemove", str(x + dx + 1), str(y + dy)], check=True)
                    subprocess.run(["xdotool", "mousemove", str(x + dx), str(y + dy)], check=True)
                    time.sleep(0.1)
            subprocess.run(["xdotool", "mouseup", "1"], check=True)

        # A press on a control inside the area does not move the window.
        button = self.d.execute("const r = document.getElementById('inner').getBoundingClientRect();"
                                "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];")
        drag(button[0], button[1], 120, 80)
        time.sleep(0.3)
        st = self.state("main")
        self.assertEqual((st["x"], st["y"]), (300, 200))

        # A press on the area itself does.
        drag(170, 8, 150, 100, until=lambda: (lambda s: (s["x"], s["y"]) == (450, 300))(self.state("main")))
        moved = wait_until(lambda: (lambda s: s if (s["x"], s["y"]) == (450, 300) else None)(self.state("main")))
        self.assertIsNotNone(moved, self.state("main"))
        # The application-wide window-event handler saw the move.
        self.assertTrue(self.d.wait_for(
            "return window.__received.some((e) => e.event === 'window-event' && e.payload.kind === 'moved'"
            " && e.payload.label === 'main' && e.payload.x === 450 && e.payload.y === 300)"))

        # A double press asks the shell to toggle maximisation.
        self.d.execute("window.__received = [];")
        st = self.state("main")
        subprocess.run(["xdotool", "mousemove", str(st["x"] + 170), str(st["y"] + 8), "click", "--repeat", "2",
                        "--delay", "60", "1"], check=True)
        got = self.d.wait_for("return window.__received.find((e) => e.event === 'window-event'"
                              " && e.payload.kind === 'maximize')")
        self.assertEqual(got["payload"], {"label": "main", "kind": "maximize"})


class RemotePageTest(unittest.TestCase):
    """A window keeps the application's own page: no remote page is ever loaded
    into it or opened from it, and a message without the bridge's key is a
    remote page's, which gets no shell operation and no command."""

    def test_remote_addresses_are_refused(self):
        import tempfile

        server = RecordingServer()
        requests = server.requests
        remote = server.url
        errors = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(errors.close)

        def stderr():
            errors.seek(0)
            return errors.read()

        d = Driver(APP, stderr=errors)

        def refused(name):
            return wait_until(lambda: "refused to open " + remote + name in stderr())

        try:
            d.wait_for("return window.__mainModuleLoaded === true")
            d.execute("window.__samePage = true;")
            # From a script: the page itself, a subframe. The page's policy
            # stops the subframe before the shell is asked; the server's list
            # at the end shows it went nowhere.
            for name, script, asked in [("location", "location.href = arguments[0];", True),
                                        ("frame", "const f = document.createElement('iframe'); f.src = arguments[0];"
                                                  " document.body.append(f);", False)]:
                with self.subTest(attempt=name):
                    d.execute(script, remote + name)
                    if asked:
                        self.assertTrue(refused(name))
            # From a real click (a user gesture, so no popup blocker steps in):
            # a link, a link to a new window, a script opening one.
            kind, st = d.invoke("window_state", {"label": "main"})
            self.assertEqual(kind, "ok")
            for name in ("follow", "link", "open"):
                with self.subTest(attempt=name):
                    d.execute(
                        "const [href, how] = arguments; const a = document.createElement('a');"
                        "a.id = 'cover'; a.textContent = 'x'; a.style.cssText = 'position: fixed; inset: 0;"
                        " z-index: 99999; display: block';"
                        "if (how === 'open') { a.href = '#'; a.onclick = (e) => { e.preventDefault();"
                        "  window.__opened = window.open(href); }; }"
                        "else { a.href = href; if (how === 'link') a.target = '_blank'; }"
                        "document.body.append(a);", remote + name, name)
                    subprocess.run(["xdotool", "mousemove", str(st["x"] + st["width"] // 2),
                                    str(st["y"] + st["height"] // 2), "click", "1"], check=True)
                    self.assertTrue(refused(name))
                    d.execute("document.getElementById('cover').remove();")
            # The driver's own navigation goes the same way.
            try:
                d.cmd("POST", "/url", {"url": remote + "driver"}, timeout=10)
            except Exception:
                pass
            self.assertTrue(refused("driver"))
            self.assertEqual(d.execute("return [location.href, window.__samePage, window.__opened]"),
                             ["quendaro://localhost/index.html", True, None])
            self.assertEqual(d.shell_op("app:version"), ["ok", "1.0.30"])
            self.assertEqual(requests, [], "the remote server was asked")

            # Posted past the bridge, without its key (or with a made-up one).
            raw = ("const done = arguments[arguments.length - 1];"
                   "window.webkit.messageHandlers.quendaro.postMessage(JSON.stringify(arguments[0])).then("
                   "  (v) => done(['ok', v]), (e) => done(['err', e.message]));")
            for key in ({}, {"t": "0" * 32}):
                with self.subTest(key=key):
                    kind, msg = d.execute_async(raw, dict(k="op", c="app:version", a={}, **key))
                    self.assertEqual(kind, "err")
                    self.assertIn("app:version not allowed", msg)
                    self.assertEqual(d.execute_async(raw, dict(k="invoke", c="null", a={}, **key)),
                                     ["err", "command null not allowed from a remote page"])
        finally:
            d.close()
            server.close()

    # Each way a script in our page could send something out, or run more
    # script; the page's policy lets none of them through.
    SEND_OUT = [
        ("fetch", "fetch(s + 'fetch').catch(() => {});"),
        ("fetch_no_cors", "fetch(s + 'post', {method: 'POST', mode: 'no-cors', body: 'x'}).catch(() => {});"),
        ("xhr", "const x = new XMLHttpRequest(); x.open('GET', s + 'xhr'); try { x.send(); } catch (e) {}"),
        ("beacon", "try { navigator.sendBeacon(s + 'beacon', 'x'); } catch (e) {}"),
        ("websocket", "try { new WebSocket(s.replace('http', 'ws') + 'ws'); } catch (e) {}"),
        ("image", "new Image().src = s + 'image';"),
        ("css_image", "const e = document.createElement('div'); e.style.cssText ="
                      " 'width: 9px; height: 9px; background-image: url(' + s + 'css)'; document.body.append(e);"),
        ("font", "new FontFace('remote', 'url(' + s + 'font)').load().catch(() => {});"),
        ("script", "const e = document.createElement('script'); e.src = s + 'script'; document.head.append(e);"),
        ("stylesheet", "const e = document.createElement('link'); e.rel = 'stylesheet'; e.href = s + 'style';"
                       " document.head.append(e);"),
        ("form", "const f = document.createElement('form'); f.method = 'POST'; f.action = s + 'form';"
                 " document.body.append(f); f.submit();"),
    ]
    RUN_MORE = [
        ("inline_script", "const e = document.createElement('script'); e.textContent = 'window.__ran.push(1)';"
                          " document.body.append(e);"),
        ("handler_attribute", "const e = document.createElement('img'); e.setAttribute('onerror',"
                              " 'window.__ran.push(2)'); e.src = 'testscheme://localhost/nope'; document.body.append(e);"),
        ("javascript_address", "location.href = 'javascript:window.__ran.push(3)';"),
        ("javascript_frame", "const f = document.createElement('iframe'); f.src = 'javascript:parent.__ran.push(4)';"
                             " document.body.append(f);"),
        ("worker", "try { new Worker('/assets/worker.js').onmessage = () => window.__ran.push(5); } catch (e) {}"),
    ]
    # A hidden frame on an address of the program's own schemes that the
    # engine shows as a page (one ending in .html, even a 404's), whose fetch
    # and Image the page then uses: no frame loads, and one that did would
    # be held by its own answer's policy. Answers with the frame's address
    # once the frame has loaded (or been stopped).
    FRAMES = [
        ("app_404", "/nope.html"),
        ("ipc_404", "/__ipc/0.html"),
        ("custom_scheme_404", "testscheme://localhost/nope.html"),
    ]
    FRAME_SCRIPT = (
        "const [address, out] = arguments; const done = arguments[arguments.length - 1];"
        "const f = document.createElement('iframe'); f.hidden = true;"
        "f.onload = () => { let href; try { href = f.contentWindow.location.href; } catch (e) { href = String(e); }"
        "  try { f.contentWindow.fetch(out + 'fetch').catch(() => {}); new f.contentWindow.Image().src = out + 'image'; }"
        "  catch (e) {}"
        "  done(href); };"
        "f.src = address; document.body.append(f);")

    def test_page_sends_nothing_to_other_addresses(self):
        server = RecordingServer()
        self.addCleanup(server.close)
        d = Driver(APP)
        try:
            d.wait_for("return window.__mainModuleLoaded === true")
            d.execute("window.__ran = [];")
            for name, script in self.SEND_OUT + self.RUN_MORE:
                with self.subTest(way=name):
                    d.execute("const s = arguments[0];" + script, server.url)
            for name, address in self.FRAMES:
                with self.subTest(frame=name):
                    # Stopped: the frame keeps its empty first document.
                    self.assertEqual(d.execute_async(self.FRAME_SCRIPT, address, server.url + name + "-"),
                                     "about:blank")
            time.sleep(1.5)
            self.assertEqual(server.requests, [], "the remote server was asked")
            self.assertEqual(d.execute("return window.__ran"), [])
            # The program's own schemes still answer: its assets, the custom
            # scheme by fetch and as an image, and the bridge.
            own = d.execute_async(
                "const done = arguments[0]; (async () => {"
                " const a = await fetch('/assets/style.css'); const t = await fetch('testscheme://localhost/ok');"
                " const img = await new Promise((res) => { const i = new Image(); i.onload = () => res('load');"
                "  i.onerror = () => res('error'); i.src = 'testscheme://localhost/pixel'; });"
                " return [a.status, await t.text(), img, await window.__QUENDARO__.invoke('null')];"
                "})().then(done, (e) => done('THREW ' + e));")
            self.assertEqual(own, [200, "hello", "load", None])
            self.assertEqual(d.execute("return location.href"), "quendaro://localhost/index.html")
        finally:
            d.close()


class FetchFallbackTest(unittest.TestCase):
    """Large payloads without the web process extension: the page fetches them."""

    def test_large_reply_and_event_by_fetch(self):
        os.environ["QUENDARO_NO_WEBEXT"] = "1"
        try:
            d = Driver(APP, ["--hidden"])
        finally:
            del os.environ["QUENDARO_NO_WEBEXT"]
        try:
            d.wait_for("return window.__mainModuleLoaded === true")
            # The bridge fetches through the page's fetch: record each answer's policy.
            d.execute("const fetch0 = window.fetch; window.__payloadPolicies = [];"
                      "window.fetch = (...a) => fetch0(...a).then((r) => {"
                      "  window.__payloadPolicies.push([r.status, r.headers.get('content-security-policy')]); return r; });")
            d.invoke("make_big", {"items": 1000})
            n = d.execute_async("const done = arguments[0];"
                                "window.__QUENDARO__.invoke('big', {items: 1000}).then((v) => done(v.length), (e) => done(String(e)));")
            self.assertEqual(n, 1000)
            d.invoke("emit_big", {"items": 1000})
            self.assertEqual(d.wait_for("return window.__bigCount"), 1000)
            fetched = d.execute("return window.__payloadPolicies")
            policy = d.execute_async("const done = arguments[0];"
                                     "fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')));")
            self.assertTrue(policy)
            self.assertEqual(fetched, [[200, policy], [200, policy]])
            # Both payloads were fetched once and are gone from the store.
            status = d.execute_async("const done = arguments[0];"
                                     "fetch('quendaro://localhost/__ipc/1').then((r) => done(r.status), (e) => done(String(e)));")
            self.assertEqual(status, 404)
        finally:
            d.close()


class HiddenStartAndCloseTest(unittest.TestCase):
    def test_hidden_window_loads_and_driver_close_ends_program(self):
        d = Driver(APP, ["--hidden"])
        try:
            d.wait_for("return window.__mainModuleLoaded === true")
            self.assertEqual(d.invoke("window_state", {"label": "main"})[1]["visible"], False)
            pid = d.invoke("pid")[1]
            d.delete_session()

            def gone():
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        return f.read().split(") ")[1].startswith("Z")
                except OSError:  # gone, possibly while being read
                    return True
            # The driver is still running: the program ends by itself.
            self.assertTrue(wait_until(gone, timeout=10), "the program outlived its WebDriver session")
        finally:
            d.close()


class LifecycleTest(unittest.TestCase):
    """The program on its own, without a driver."""

    def run_app(self, mode):
        return subprocess.run([APP, "--hidden", "--lifecycle=" + mode], capture_output=True, text=True, timeout=60)

    def test_setup_error_is_fatal(self):
        r = self.run_app("fail")
        self.assertEqual(r.returncode, 1)
        self.assertIn("set-up failed on purpose", r.stderr)

    def test_exit_code_from_a_task_posted_by_another_thread(self):
        r = self.run_app("exit-from-thread")
        self.assertEqual(r.returncode, 7, r.stderr)

    def test_restart_runs_the_program_again_in_place(self):
        r = self.run_app("restart")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.split()
        self.assertEqual(lines[0], "STARTED")
        self.assertEqual(lines[2:], ["RESTARTED", lines[1]])

    def test_restart_after_update_runs_the_new_program_file(self):
        import shutil
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            app = os.path.join(tmp, "app")
            shutil.copy(APP, app)
            new = os.path.join(tmp, "new")
            with open(new, "w") as f:
                f.write("#!/bin/sh\necho NEW VERSION \"$@\"\n")
            os.chmod(new, 0o755)
            r = subprocess.run([app, "--hidden", "--lifecycle=restart-after-update"], capture_output=True, text=True,
                               timeout=60, env=dict(os.environ, SHELL_TEST_UPDATE_WITH=new))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.strip(), "NEW VERSION --hidden --lifecycle=restart-after-update")


if __name__ == "__main__":
    unittest.main(verbosity=2)
