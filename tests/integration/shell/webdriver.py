"""A minimal W3C WebDriver client for WebKitWebDriver (standard library only)."""
import http.client
import json
import os
import signal
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """Starts WebKitWebDriver and one session running `binary` with `args`."""

    def __init__(self, binary, args=(), timeout=20, stderr=None):
        """stderr: a file for what the driver and the program write there (default: dropped)."""
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": list(args)}}}}
        # Now and then, with every desktop test running at once, the driver
        # never answers the new-session request; a second driver gets one.
        for attempt in range(2):
            self._start_driver(stderr)
            try:
                value = self._call("POST", "/session", caps, timeout=timeout)
                break
            except TimeoutError:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
                if attempt == 1:
                    raise
        self.session = value["sessionId"]

    def _start_driver(self, stderr):
        # Another test may take the free port before the driver binds it; the
        # driver then ends at once, and a new port is tried. Its own process
        # group, so that it can be ended with the program it started.
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], start_new_session=True,
                                         stdout=subprocess.DEVNULL, stderr=stderr or subprocess.DEVNULL)
            if self._serving(deadline=time.monotonic() + 10):
                return
            self.proc.kill()
            self.proc.wait()
        raise WebDriverError("WebKitWebDriver did not start")

    def _serving(self, deadline):
        """True once this driver answers /status; false when it ended or took too long."""
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=1)
                conn.request("GET", "/status")
                ok = conn.getresponse().status == 200
                conn.close()
                if ok and self.proc.poll() is None:
                    return True
            except OSError:
                pass
            time.sleep(0.02)
        return False

    def _call(self, method, path, body=None, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        data = json.dumps(body if body is not None else {}) if method == "POST" else None
        conn.request(method, path, body=data, headers={"Content-Type": "application/json"})
        resp = conn.getresponse()
        raw = resp.read()
        conn.close()
        payload = json.loads(raw.decode("utf-8")) if raw else {}
        value = payload.get("value")
        if resp.status >= 400:
            raise WebDriverError("%s %s: %s" % (method, path, value))
        return value

    def cmd(self, method, path, body=None, timeout=30):
        return self._call(method, "/session/%s%s" % (self.session, path), body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=30):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout)

    def invoke(self, command, args=None):
        """Runs __QUENDARO__.invoke in the page; returns ("ok", value) or ("err", message)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUENDARO__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done(['ok', v === undefined ? '<undefined>' : v]),"
            "  (e) => done(['err', e instanceof Error ? e.message : '<not an Error> ' + String(e)]));",
            command, args if args is not None else {})

    def shell_op(self, name, args=None):
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUENDARO__.shellOp(arguments[0], arguments[1]).then("
            "  (v) => done(['ok', v === undefined ? '<undefined>' : v]),"
            "  (e) => done(['err', e instanceof Error ? e.message : String(e)]));",
            name, args if args is not None else {})

    def wait_for(self, script, timeout=10, *args):
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError("timed out waiting for: " + script)
            time.sleep(0.05)

    def window_handles(self):
        return self.cmd("GET", "/window/handles")

    def switch_to(self, handle):
        self.cmd("POST", "/window", {"handle": handle})

    def delete_session(self):
        if self.session:
            session, self.session = self.session, None
            self._call("DELETE", "/session/%s" % session, timeout=10)

    def close(self):
        try:
            self.delete_session()
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
