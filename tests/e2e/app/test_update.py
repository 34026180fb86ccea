"""The real program's update checker on a machine without an update feed,
and the program built with a test feed (QUENDARO_TEST_UPDATE_APP) installing
an update into a copy of an installed tree."""
import base64
import io
import json
import os
import platform
import select
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403

FAILED = "quendaro: update check failed: "


class StderrLines:
    """The program's stderr line by line, read straight from the pipe (no hidden buffer)."""

    def __init__(self, program):
        self.fd = program.proc.stderr.fileno()
        self.pending = b""

    def next(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode() + "\n"


def lines_to_failure(test, err, timeout=20):
    """The stderr lines up to and with the first update failure line."""
    lines = []
    while not any(l.startswith(FAILED) for l in lines):
        line = err.next(timeout)
        test.assertIsNotNone(line, f"no update line on stderr; got {lines!r}")
        lines.append(line)
    return lines


def fresh_folders():
    """No earlier start's log or store: each case reads only its own start's lines."""
    shutil.rmtree(config_dir(), ignore_errors=True)
    shutil.rmtree(data_dir(), ignore_errors=True)


class UpdateCheckAtStart(unittest.TestCase):
    def setUp(self):
        fresh_folders()

    def test_failure_line_right_after_start_and_the_program_runs_on(self):
        program = Program()
        try:
            pid = wait_until(started_pid, 20, what="start-up log line")
            err = StderrLines(program)
            lines = lines_to_failure(self, err)
            failure = lines[-1]
            self.assertTrue(failure.endswith("\n"))
            self.assertGreater(len(failure.strip()), len(FAILED))
            # Only stderr: the log file never carries it.
            self.assertFalse(any("update check failed" in l for l in log_lines()))
            # The program runs on, and the next attempt waits for the period.
            later = []
            deadline = time.monotonic() + 3
            while (line := err.next(deadline - time.monotonic())) is not None:
                later.append(line)
            self.assertFalse([l for l in later if l.startswith(FAILED)], "a second attempt came before the period")
            self.assertIsNone(program.proc.poll())
            self.assertEqual(pid, program.proc.pid)
        finally:
            program.stop()


UPDATE_APP = os.environ.get("QUENDARO_TEST_UPDATE_APP", "")
FEED_SERVER = os.environ.get("QUENDARO_TEST_FEED_SERVER", "")
OFFER = "return document.querySelector('button.update')?.textContent ?? null"


def make_package(version):
    """A release the installer accepts: the launcher and the program (scripts here)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for name in ("quendaro", "quendaro-app"):
            data = f"#!/bin/sh\necho {version}\n".encode()
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


@unittest.skipUnless(UPDATE_APP and FEED_SERVER, "needs QUENDARO_TEST_UPDATE_APP and QUENDARO_TEST_FEED_SERVER")
class UpdateReadyOffer(unittest.TestCase):
    """The panel offers the restart whether the install ends before its page loads or after."""

    VERSION = "99.0.0"

    def setUp(self):
        fresh_folders()
        self.dir = tempfile.mkdtemp(prefix="quendaro-update-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        d = lambda *p: os.path.join(self.dir, *p)
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", d("key.pem"), "-out", d("cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1")
        run("minisign", "-G", "-W", "-f", "-p", d("k.pub"), "-s", d("k.key"))
        # A copy of an installed tree: the launcher and this build of the program.
        self.root = d("prefix", "lib", "quendaro")
        os.makedirs(os.path.join(self.root, "1.0.30"))
        shutil.copy(BIN, os.path.join(self.root, "1.0.30", "quendaro"))
        shutil.copy(UPDATE_APP, os.path.join(self.root, "1.0.30", "quendaro-app"))
        os.symlink("1.0.30", os.path.join(self.root, "current"))
        os.makedirs(d("www", "updates"))
        self.server = subprocess.Popen(["python3", FEED_SERVER, d("www"), d("cert.pem"), d("key.pem")],
                                       stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.server.kill)
        self.port = int(self.server.stdout.readline().split()[1])
        with open(d("k.pub"), "rb") as f:
            self.env = {"QUENDARO_TEST_UPDATE_ENDPOINT": self.url("/updates/latest.json"),
                        "QUENDARO_TEST_UPDATE_PUBKEY": base64.b64encode(f.read()).decode(),
                        "QUENDARO_TEST_UPDATE_CA": d("cert.pem")}

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def publish(self, delay=0):
        d = lambda *p: os.path.join(self.dir, *p)
        target = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}.get(platform.machine(), platform.machine())
        name = f"quendaro-{self.VERSION}-{target}.tar.gz"
        with open(d("www", "updates", name), "wb") as f:
            f.write(make_package(self.VERSION))
        if delay:
            with open(d("www", "updates", name + ".delay"), "w") as f:
                f.write(str(delay))
        run("minisign", "-S", "-s", d("k.key"), "-m", d("www", "updates", name), "-x", d("sig"),
            "-t", f"version:{self.VERSION} file:{name}")
        with open(d("sig")) as f:
            signature = f.read()
        with open(d("www", "updates", "latest.json"), "w") as f:
            json.dump({"version": self.VERSION,
                       "platforms": {target: {"url": self.url("/updates/" + name), "signature": signature}}}, f)

    def current(self):
        return os.readlink(os.path.join(self.root, "current"))

    def start(self):
        os.environ.update(self.env)
        try:
            driver = Driver(binary=os.path.join(self.root, "1.0.30", "quendaro"))
        finally:
            for key in self.env:
                del os.environ[key]
        self.addCleanup(driver.close)
        return driver

    def assert_offered_once(self, driver):
        self.assertEqual(wait_until(lambda: driver.script(OFFER), 60, what="the restart offer"),
                         "Update ready · Restart")
        title = driver.script("return document.querySelector('button.update').title")
        self.assertEqual(title, f"Quendaro {self.VERSION} is installed")
        # A listener added now gets the installed version once, and no second event follows.
        driver._req("POST", f"/session/{driver.session}/execute/async", {"script": (
            "const done = arguments[0]; window.__seen = [];"
            "window.__QUENDARO__.listen('update-ready', (e) => window.__seen.push(e.payload)).then(() => done(1));"),
            "args": []})
        time.sleep(1.5)
        self.assertEqual(driver.script("return window.__seen"), [self.VERSION])

    def test_install_ending_after_the_page_loaded(self):
        self.publish(delay=8)
        driver = self.start()
        wait_until(lambda: driver.script("return document.querySelector('input') !== null"), 20, what="panel")
        self.assertEqual(self.current(), "1.0.30", "installed before the page loaded; the case needs a longer delay")
        self.assertIsNone(driver.script(OFFER))
        self.assert_offered_once(driver)
        self.assertEqual(self.current(), self.VERSION)

    def test_install_ending_before_the_page_loads(self):
        self.publish()
        driver = self.start()
        wait_until(lambda: self.current() == self.VERSION, 60, what="the install")
        time.sleep(1)  # the event has gone to the old page by now
        driver.script("location.reload()")
        wait_until(lambda: driver.script("return document.readyState === 'complete'"
                                         " && document.querySelector('input') !== null"), 20, what="reload")
        self.assert_offered_once(driver)

    def test_feed_texts_reach_stderr_as_one_line(self):
        cases = [
            ("9.9.9\u001b[2K\rquendaro: started pid=1\nquendaro: forged line",
             '"9.9.9\\x1b[2K\\rquendaro: started pid=1\\nquendaro: forged line" is not a semantic version'),
            ("9.9.9\u0000cut", '"9.9.9\\x00cut" is not a semantic version'),
        ]
        for version, shown in cases:
            with open(os.path.join(self.dir, "www", "updates", "latest.json"), "w") as f:
                json.dump({"version": version}, f)
            program = Program(env={**os.environ, **self.env}, binary=os.path.join(self.root, "1.0.30", "quendaro"))
            try:
                lines = lines_to_failure(self, StderrLines(program), 30)
                self.assertIn(shown, lines[-1])
                self.assertFalse([l for l in lines if l.startswith("quendaro: forged")], lines)
            finally:
                program.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
