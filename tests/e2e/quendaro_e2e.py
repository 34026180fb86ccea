"""Support for driving the real quendaro program under the private desktop.

Every test runs inside tests/harness/desktop-session, so HOME, XDG_* and
DISPLAY are private. The program is started either by WebKitWebDriver (to
invoke commands from its page) or directly (second start, start-up errors).
"""
import json
import os
import socket
import sqlite3
import subprocess
import time
import urllib.request

BIN = os.environ.get("QUENDARO_BIN", "")
CLIENTS = os.environ.get("QUENDARO_TEST_CLIENTS", "")
APP_ID = os.environ.get("QUENDARO_APP_ID", "org.quendaro.Quendaro")


def config_dir():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], APP_ID)


def data_dir():
    return os.path.join(os.environ["XDG_DATA_HOME"], APP_ID)


def wait_until(pred, timeout=10.0, interval=0.02, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = pred()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last value {last!r})")


def run(*args, check=True, **kw):
    return subprocess.run(args, check=check, capture_output=True, text=True, **kw)


# --- X11 through xdotool / xprop -------------------------------------------

def active_window():
    r = run("xdotool", "getactivewindow", check=False)
    return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else None


def find_windows(name=None, cls=None, only_visible=True):
    args = ["xdotool", "search"]
    if only_visible:
        args.append("--onlyvisible")
    if name is not None:
        args += ["--name", name]
    elif cls is not None:
        args += ["--class", cls]
    r = run(*args, check=False)
    return [int(x) for x in r.stdout.split()]


def window_geometry(win):
    out = run("xdotool", "getwindowgeometry", "--shell", str(win)).stdout
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(vals["WIDTH"]), int(vals["HEIGHT"])


def clipboard_text():
    r = run("xclip", "-selection", "clipboard", "-o", check=False, timeout=5)
    return r.stdout if r.returncode == 0 else None


def copy_text(text):
    # xclip keeps serving the selection in the background until someone else owns it.
    p = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.communicate(text.encode())


# --- The log and the database -----------------------------------------------

def log_lines():
    try:
        with open(os.path.join(data_dir(), "quendaro.log"), encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def db_rows(sql, params=(), commit=False):
    con = sqlite3.connect(os.path.join(data_dir(), "history.sqlite"), timeout=5)
    try:
        rows = con.execute(sql, params).fetchall()
        if commit:
            con.commit()
        return rows
    finally:
        con.close()


def tiny_png(width, height):
    """An RGBA PNG of the given size with a few distinct colours."""
    import struct
    import zlib
    raw = b"".join(b"\0" + b"".join(bytes((x * 40 % 256, y * 60 % 256, 120, 255)) for x in range(width))
                   for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def copy_png(data):
    p = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.communicate(data)


# --- WebDriver ----------------------------------------------------------------

def _free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class InvokeError(Exception):
    pass


class Driver:
    """WebKitWebDriver with one session on the program's panel page."""

    def __init__(self, args=(), binary=None, stderr=None):
        """stderr: a file for what the driver and the program write there (default: dropped)."""
        # Another test may take the free port before the driver binds it; the
        # driver then ends at once, and a new port is tried.
        for _ in range(5):
            self.port = _free_port()
            self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                         stdout=subprocess.DEVNULL, stderr=stderr or subprocess.DEVNULL)
            try:
                wait_until(lambda: self.proc.poll() is not None or self._up(), 10, what="WebKitWebDriver")
            except AssertionError:
                pass
            if self.proc.poll() is None and self._up():
                break
            self.proc.kill()
            self.proc.wait()
        else:
            raise AssertionError("WebKitWebDriver did not start")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary or BIN, "args": list(args)}}}}
        value = self._req("POST", "/session", caps, timeout=30)
        self.session = value["sessionId"]
        self.script("return document.readyState")
        wait_until(lambda: self.script("return document.readyState") == "complete", 20, what="page load")

    def _up(self):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=1)
            return True
        except Exception:
            return False

    def _req(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.read().decode(errors='replace')}") from None

    def script(self, js, *args):
        return self._req("POST", f"/session/{self.session}/execute/sync", {"script": js, "args": list(args)})

    def invoke(self, cmd, args=None, raw_args_json=None):
        """Calls a back-end command; returns its reply or raises InvokeError with the error text."""
        arg_expr = raw_args_json if raw_args_json is not None else json.dumps(args if args is not None else {})
        js = ("const done = arguments[arguments.length - 1];"
              f"window.__QUENDARO__.invoke({json.dumps(cmd)}, {arg_expr})"
              ".then(r => done({ok: r === undefined ? null : r}), e => done({err: String(e && e.message)}));")
        out = self._req("POST", f"/session/{self.session}/execute/async", {"script": js, "args": []})
        if "err" in out:
            raise InvokeError(out["err"])
        return out["ok"]

    def window_handles(self):
        return self._req("GET", f"/session/{self.session}/window/handles")

    def close(self):
        try:
            self._req("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Recorder:
    """The paste-recording test window (tests/e2e/clients/paste_recorder)."""

    def __init__(self, cls, title="paste recorder"):
        self.proc = subprocess.Popen([os.path.join(CLIENTS, "paste_recorder"), cls, title],
                                     stdout=subprocess.PIPE, text=True)
        self.window = json.loads(self.proc.stdout.readline())["window"]

    def activate(self):
        run("xdotool", "windowactivate", "--sync", str(self.window), check=False, timeout=5)
        wait_until(lambda: active_window() == self.window, 5, what="recorder active")

    def next_paste(self, timeout=5.0):
        import select
        r, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not r:
            return None
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


def visible_windows_of(pid):
    r = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
    return [int(x) for x in r.stdout.split()]


def window_name(win):
    r = run("xdotool", "getwindowname", str(win), check=False)
    return r.stdout.rstrip("\n")


def window_box(win):
    """x, y, width and height of a window (xdotool)."""
    out = run("xdotool", "getwindowgeometry", "--shell", str(win)).stdout
    v = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def panel_visible(pid):
    """The panel's window id when it is mapped, else None. (A drag leaves GTK's
    1x1 helper windows of the program mapped too: they are not the panel.)"""
    for w in visible_windows_of(pid):
        if window_name(w) != "Quendaro Settings" and window_box(w)[2] > 100:
            return w
    return None


def started_pid():
    import re
    for line in log_lines():
        m = re.fullmatch(r"\d+ started pid=(\d+) accessibility_trusted=true post_events=true", line)
        if m:
            return int(m.group(1))
    return None


class TrayWatcher:
    """tests/e2e/clients/sni_watcher on the private bus; reads the tray item and drives its menu."""

    def __init__(self):
        self.proc = subprocess.Popen([os.path.join(CLIENTS, "sni_watcher")], stdout=subprocess.PIPE, text=True)
        assert json.loads(self.proc.stdout.readline()).get("ready")
        self.item = None

    def wait_item(self, timeout=15.0):
        import select
        r, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not r:
            raise AssertionError("no tray item registered")
        self.item = json.loads(self.proc.stdout.readline())
        return self.item

    def _call(self, path, method, *args):
        return run("gdbus", "call", "--session", "--dest", self.item["sender"], "--object-path", path,
                   "--method", method, "--", *args, timeout=10).stdout

    def item_path(self):
        s = self.item["service"]
        return s if s.startswith("/") else "/StatusNotifierItem"

    def prop(self, name):
        return self._call(self.item_path(), "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)

    def menu_path(self):
        import re
        m = re.search(r"objectpath '([^']+)'", self.prop("Menu"))
        return m.group(1)

    def menu_layout(self):
        return self._call(self.menu_path(), "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []")

    def click(self, item_id):
        self._call(self.menu_path(), "com.canonical.dbusmenu.Event", str(item_id), "'clicked'", "<0>", "0")

    def menu_items(self):
        """(dbusmenu id, label, shortcut text) of the top-level items; a separator has label None."""
        import re
        out = self.menu_layout()
        items = []
        for m in re.finditer(r"<\((\d+), \{([^{}]*)\}, @av \[\]\)>", out):
            props = m.group(2)
            label = re.search(r"'label': <'([^']*)'>", props)
            keys = re.search(r"'shortcut': <\[\[([^\]]*)\]\]>", props)
            sep = "'type': <'separator'>" in props
            items.append((int(m.group(1)), None if sep else (label.group(1) if label else ""),
                          keys.group(1).replace("'", "").replace(", ", "+") if keys else None))
        return items

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


class Program:
    """The program started directly (not by the driver), with its stderr captured."""

    def __init__(self, *args, env=None, binary=None):
        self.proc = subprocess.Popen([binary or BIN, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     text=True, env=env)
        self.err = None

    def wait(self, timeout=10):
        try:
            _, self.err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.proc.returncode

    def stop(self):
        """Ends the program if it still runs; returns everything it wrote to stderr."""
        if self.err is None:
            if self.proc.poll() is None:
                self.proc.terminate()
            try:
                _, self.err = self.proc.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                _, self.err = self.proc.communicate()
        return self.err
