"""`make install` into a temporary PREFIX, and the installed program under the private desktop.

test_install.py BUILD_DIR VERSION: runs the install step of `make install`
(cmake --install BUILD_DIR --prefix PREFIX) into a folder of the private
session, checks the layout, then starts PREFIX/bin/quendaro.
"""
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import quendaro_e2e as e2e  # noqa: E402

BUILD = sys.argv.pop(1)
VERSION = sys.argv.pop(1)  # the project's version, from the build
APP_ID = "org.quendaro.Quendaro"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def loaded_extensions(pid):
    paths = set()
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/maps") as f:
                paths |= {line.split()[-1] for line in f if "libquendaro_webext.so" in line}
        except OSError:
            pass
    return paths


class MakeInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = os.path.join(os.environ["QUENDARO_TEST_ROOT"], "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True, capture_output=True)
        cls.release = os.path.join(cls.prefix, "lib/quendaro", VERSION)

    def test_layout(self):
        p = self.prefix
        self.assertEqual(os.readlink(os.path.join(p, "lib/quendaro/current")), VERSION)
        self.assertEqual(os.readlink(os.path.join(p, "bin/quendaro")), "../lib/quendaro/current/quendaro")
        self.assertTrue(os.access(os.path.join(p, "bin/quendaro"), os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(self.release, "webext/libquendaro_webext.so")))
        for size, side in (("32x32", 32), ("128x128", 128), ("256x256", 256)):
            icon = os.path.join(p, "share/icons/hicolor", size, "apps", APP_ID + ".png")
            self.assertTrue(os.path.islink(icon), icon)
            self.assertTrue(os.path.realpath(icon).startswith(os.path.realpath(self.release) + "/"), icon)
            self.assertEqual(png_size(icon), (side, side))
        with open(os.path.join(p, "share/applications", APP_ID + ".desktop")) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(entry["Exec"], os.path.join(p, "bin/quendaro"))
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Type"], "Application")
        # A second install over the first keeps the same layout.
        subprocess.run(["cmake", "--install", BUILD, "--prefix", p], check=True, capture_output=True)
        self.assertEqual(os.readlink(os.path.join(p, "lib/quendaro/current")), VERSION)

    def test_installed_program_starts_and_loads_its_own_extension(self):
        e2e.BIN = os.path.join(self.prefix, "bin/quendaro")
        program = e2e.Program()
        try:
            e2e.wait_until(e2e.started_pid, 20, what="start-up log line")
            extensions = e2e.wait_until(lambda: loaded_extensions(program.proc.pid), 30,
                                        what="a web process with the extension")
            self.assertEqual(extensions, {os.path.join(os.path.realpath(self.release), "webext/libquendaro_webext.so")})
            time.sleep(1)
            self.assertIsNone(program.proc.poll())
        finally:
            err = program.stop()
        self.assertIn("quendaro: update check failed: ", err)

    def test_login_entry_still_starts_the_program_after_an_update(self):
        # A prefix of its own: this test replaces the release.
        prefix = os.path.join(os.environ["QUENDARO_TEST_ROOT"], "prefix-login")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
        releases = os.path.join(prefix, "lib/quendaro")
        e2e.BIN = os.path.join(prefix, "bin/quendaro")
        driver = e2e.Driver()
        try:
            pid = e2e.wait_until(e2e.started_pid, 20, what="start-up log line")
            settings = driver.invoke("get_settings")
            driver.invoke("update_settings", {"settings": dict(settings, launchAtLogin=True)})
        finally:
            driver.close()
        e2e.wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 10, what="the first instance's exit")
        autostart = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart")
        [name] = os.listdir(autostart)
        with open(os.path.join(autostart, name), encoding="utf-8") as f:
            exec_line = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)["Exec"]
        os.remove(os.path.join(autostart, name))
        self.assertEqual(exec_line, os.path.join(releases, "current/quendaro"))

        # What a self-update leaves: a newer release behind `current`, the old one gone.
        shutil.copytree(os.path.join(releases, VERSION), os.path.join(releases, "99.0.0"), symlinks=True)
        os.remove(os.path.join(releases, "current"))
        os.symlink("99.0.0", os.path.join(releases, "current"))
        shutil.rmtree(os.path.join(releases, VERSION))
        os.remove(os.path.join(e2e.data_dir(), "quendaro.log"))  # the next start writes it anew
        login_start = subprocess.Popen([exec_line], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            e2e.wait_until(e2e.started_pid, 20, what="start-up log line")
        finally:
            login_start.terminate()
            login_start.communicate(timeout=10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
