"""Start-up of the real program: second starts while the first is starting,
private folders under umask 022, start-up errors, folders and files another
user placed first, a log file that is not a regular file, and the focus
rules of the panel beside the settings window."""
import glob
import json
import os
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403

# What the program itself keeps in its data folder; anything else there (the
# web engine's storage/, hsts-storage.sqlite, mediakeys/ ...) does not belong.
OWN_DATA = {"history.sqlite", "history.sqlite-wal", "history.sqlite-shm", "images", "icons", "quendaro.log"}


def fresh_folders():
    shutil.rmtree(config_dir(), ignore_errors=True)
    shutil.rmtree(data_dir(), ignore_errors=True)
    shutil.rmtree(os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart"), ignore_errors=True)


def open_to_others(root):
    """Every path under root (root included) whose mode grants group or others anything."""
    loose = []
    for folder, dirs, files in os.walk(root):
        for path in [folder] + [os.path.join(folder, n) for n in files]:
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            if mode & 0o077:
                loose.append((os.path.relpath(path, root), oct(mode)))
    return loose


class SecondStartDuringStartUp(unittest.TestCase):
    """A second start at several moments of the first one's start-up: the
    first runs on and its panel toggles once set-up is done."""

    DELAYS = (0, 0.05, 0.1, 0.2, 0.5)

    def test_second_start_at_each_delay(self):
        for delay in self.DELAYS:
            with self.subTest(delay=delay):
                fresh_folders()
                first = Program()
                time.sleep(delay)
                second = Program("--toggle")
                try:
                    # One of the two hands over and ends with 0; the other runs
                    # on. Started this close together, either may get there
                    # first, as the launcher that the login item races does.
                    ended = wait_until(lambda: [p for p in (first, second) if p.proc.poll() is not None], 15,
                                       what="the handing-over process to end")
                    self.assertEqual(len(ended), 1)
                    quitter = ended[0]
                    runner = second if quitter is first else first
                    self.assertEqual(quitter.wait(5), 0, quitter.err)
                    self.assertEqual(wait_until(started_pid, 20, what="set-up"), runner.proc.pid)
                    # The toggle that came early is carried out, not lost.
                    wait_until(lambda: panel_visible(runner.proc.pid), 10, what="panel shown by the early start")
                    third = Program()
                    self.assertEqual(third.wait(10), 0, third.err)
                    wait_until(lambda: panel_visible(runner.proc.pid) is None, 10, what="panel hidden again")
                    self.assertIsNone(runner.proc.poll(), "the first instance ended")
                    toggles = [l.split(" ", 1)[1] for l in log_lines() if " toggle panel visible=" in l]
                    self.assertEqual(toggles, ["toggle panel visible=false", "toggle panel visible=true"])
                finally:
                    errs = [p.stop() for p in (first, second)]
                for err in errs:
                    self.assertNotIn("state not managed", err or "")


class PrivateFolders(unittest.TestCase):
    """Under umask 022 the data and configuration folders and everything in
    them are the user's alone, and the web engine writes nothing there."""

    def setUp(self):
        self.old_umask = os.umask(0o022)

    def tearDown(self):
        os.umask(self.old_umask)

    def leave_loose_folders(self):
        """What an earlier version left: world-readable folders and files."""
        for folder in (data_dir(), os.path.join(data_dir(), "images"), os.path.join(data_dir(), "icons"),
                       config_dir()):
            os.makedirs(folder, mode=0o755, exist_ok=True)
            os.chmod(folder, 0o755)
        for path in (os.path.join(data_dir(), "history.sqlite"), os.path.join(data_dir(), "quendaro.log")):
            with open(path, "ab"):
                pass
            os.chmod(path, 0o644)
        with open(os.path.join(config_dir(), "settings.json"), "w", encoding="utf-8") as f:
            f.write("{}")
        os.chmod(os.path.join(config_dir(), "settings.json"), 0o644)

    def test_modes_after_start(self):
        for earlier in ("none", "loose folders"):
            with self.subTest(earlier=earlier):
                fresh_folders()
                if earlier == "loose folders":
                    self.leave_loose_folders()
                driver = Driver()
                try:
                    pid = wait_until(started_pid, 15, what="start-up")
                    copy_text("a private text")
                    wait_until(lambda: any(c["text"] == "a private text" for c in driver.invoke("get_history")), 5,
                               what="text clip")
                    copy_png(tiny_png(4, 3))
                    wait_until(lambda: any(c["kind"] == "image" for c in driver.invoke("get_history")), 5,
                               what="image clip")
                    # The settings file is written on the first change.
                    settings = driver.invoke("get_settings")
                    driver.invoke("update_settings", {"settings": dict(settings, historyLimit=500)})
                    # The panel's page has loaded and been shown once.
                    run("xdotool", "key", "ctrl+shift+v")
                    wait_until(lambda: panel_visible(pid), 5, what="panel shown")
                    time.sleep(0.5)
                    names = set(os.listdir(data_dir()))
                    self.assertLessEqual(names, OWN_DATA)
                    self.assertIn("history.sqlite-wal", names)
                    self.assertTrue(os.listdir(os.path.join(data_dir(), "images")))
                    self.assertEqual(open_to_others(data_dir()), [])
                    self.assertTrue(os.path.exists(os.path.join(config_dir(), "settings.json")))
                    self.assertEqual(open_to_others(config_dir()), [])
                finally:
                    driver.close()


class StartUpErrors(unittest.TestCase):
    """Each fatal start-up error names the program and what failed, on stderr
    and, wherever the data folder is the program's own, in quendaro.log: a
    start at login has nobody reading stderr."""

    def setUp(self):
        fresh_folders()
        self.tmp = tempfile.mkdtemp(dir=os.environ["QUENDARO_TEST_ROOT"])

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def touch(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w"):
            pass
        return path

    def test_broken_environments(self):
        a_file = self.touch(os.path.join(self.tmp, "plain-file"))
        data_as_file = os.path.join(self.tmp, "data1")
        self.touch(os.path.join(data_as_file, APP_ID))
        store_as_folder = os.path.join(self.tmp, "data2")
        os.makedirs(os.path.join(store_as_folder, APP_ID, "history.sqlite"))
        images_as_file = os.path.join(self.tmp, "data3")
        self.touch(os.path.join(images_as_file, APP_ID, "images"))
        # (name, environment, the line on stderr, whether the log gets it too)
        cases = [
            ("XDG_DATA_HOME is a file", {"XDG_DATA_HOME": a_file},
             f"quendaro: cannot prepare the data folder: {a_file}/{APP_ID}: Not a directory", False),
            ("data folder is a file", {"XDG_DATA_HOME": data_as_file},
             f"quendaro: cannot prepare the data folder: {data_as_file}/{APP_ID}: Not a directory", False),
            ("store is a folder", {"XDG_DATA_HOME": store_as_folder},
             f"quendaro: cannot prepare the data folder: {store_as_folder}/{APP_ID}/history.sqlite: Is a directory",
             False),
            ("images is a file", {"XDG_DATA_HOME": images_as_file},
             f"quendaro: cannot prepare the data folder: {images_as_file}/{APP_ID}/images: Not a directory", False),
            ("no display", {"DISPLAY": ":59999"},
             'quendaro: cannot open the display ":59999" (GTK could not be initialised)', True),
        ]
        for name, env, expected, logged in cases:
            with self.subTest(name):
                prog = Program(env=dict(os.environ, **env))
                code = prog.wait(20)
                err = prog.stop()
                self.assertNotIn(code, (None, 0), err)
                self.assertIn(expected + "\n", err)
                message = expected.removeprefix("quendaro: ")
                in_log = [line for line in log_lines() if line.endswith(" " + message)]
                self.assertEqual(len(in_log), 1 if logged else 0, log_lines())

    def test_a_store_another_program_holds(self):
        """A lock is no damage: the store stays in place, and the error is logged."""
        os.makedirs(data_dir(), exist_ok=True)
        store = os.path.join(data_dir(), "history.sqlite")
        holder = sqlite3.connect(store, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("CREATE TABLE other (x)")
        holder.execute("PRAGMA locking_mode = EXCLUSIVE")
        holder.execute("BEGIN EXCLUSIVE")
        prog = Program()
        code = prog.wait(60)
        err = prog.stop()
        self.assertNotIn(code, (None, 0), err)
        expected = f"cannot open the history in {data_dir()}: database is locked"
        self.assertIn(f"quendaro: {expected}\n", err)
        self.assertEqual(len([line for line in log_lines() if line.endswith(" " + expected)]), 1, log_lines())
        self.assertEqual(glob.glob(store + ".damaged-*"), [])


class OneInstancePerDataFolder(unittest.TestCase):
    """Starts that cannot reach the running instance over the session bus (no
    bus, another session of the same user) must not share its store: both
    would hand out the same clip ids and overwrite each other's clips."""

    NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}

    @staticmethod
    def other_display():
        """A second X server, as the user's second session would have."""
        n = next(n for n in range(400, 500) if not os.path.exists(f"/tmp/.X{n}-lock")
                 and not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        server = subprocess.Popen(["Xvfb", f":{n}", "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10, what="the second X server")
        return server, f":{n}"

    def test_a_start_in_another_session_leaves_the_running_store_alone(self):
        fresh_folders()
        server, display = self.other_display()
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        first = Program()
        try:
            pid = wait_until(started_pid, 20, what="start-up")
            # A copy made before the capture loop's first pass counts as what
            # was there at start and is not taken: copy until one is.
            def copied():
                copy_text("kept while another start tries")
                time.sleep(0.5)
                return db_rows("SELECT text FROM clips")

            wait_until(copied, 15, interval=0, what="the first clip stored")

            second = Program(env=dict(os.environ, DISPLAY=display, **self.NO_BUS))
            code = second.wait(20)
            err = second.stop()
            self.assertNotIn(code, (None, 0), err)
            self.assertIn(f"quendaro: cannot prepare the data folder: {data_dir()}: "
                          "another instance of Quendaro is using it\n", err)

            copy_text("the first instance still captures")
            wait_until(lambda: len(db_rows("SELECT text FROM clips")) == 2, 5, what="the second clip stored")
            self.assertEqual(sorted(r[0] for r in db_rows("SELECT text FROM clips")),
                             ["kept while another start tries", "the first instance still captures"])
            self.assertIsNone(first.proc.poll())
            self.assertEqual(started_pid(), pid)
        finally:
            first.stop()

        # Once the first has ended, a start without the bus runs.
        later = Program(env=dict(os.environ, **self.NO_BUS))
        try:
            wait_until(lambda: any(f"started pid={later.proc.pid} " in line for line in log_lines()), 20,
                       what="the later start's log line")
        finally:
            later.stop()


class RuntimeFolder(unittest.TestCase):
    """The process ends without tearing down; what it keeps in the runtime
    folder must not pile up from start to start."""

    def test_starts_share_one_private_tray_folder(self):
        runtime = os.environ["XDG_RUNTIME_DIR"]
        for name in os.listdir(runtime):
            if name.startswith("quendaro-tray"):
                shutil.rmtree(os.path.join(runtime, name))
        icon = os.path.join(runtime, "quendaro-tray", "tray-icon.png")

        def written_since(start):
            try:
                return os.stat(icon).st_mtime_ns >= start
            except FileNotFoundError:
                return False

        for _ in range(3):
            start = time.time_ns()
            prog = Program()
            try:
                pid = wait_until(started_pid, 20, what="start-up")
                # This start's icon, not the one an earlier start left.
                wait_until(lambda: written_since(start), 10, what="the tray icon file")
            finally:
                prog.stop()
            wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 10, what="the program's exit")
            os.remove(os.path.join(data_dir(), "quendaro.log"))  # the next start writes it anew
        self.assertEqual([n for n in os.listdir(runtime) if n.startswith("quendaro-tray")], ["quendaro-tray"])
        folder = os.path.join(runtime, "quendaro-tray")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(os.listdir(folder), ["tray-icon.png"])


NOBODY = 65534


def as_other_user(script):
    """Runs a shell script as another local user (nobody), umask 0: what they
    leave behind before the program first starts."""
    run("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sh", "-ec", "umask 0; " + script)


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
class OthersGotThereFirst(unittest.TestCase):
    """In folders other users can write to (a shared data or runtime folder),
    or in the user's own folders left open by an earlier version, another
    user may have made the program's folders or files first. None of them is
    used as it is: another user would read the clips, or steer a write of the
    program through a link onto a file of the user's."""

    def setUp(self):
        fresh_folders()
        # Outside the private test folder, which the other user cannot enter;
        # not sticky, so links in it are followed as in any shared folder.
        self.shared = tempfile.mkdtemp(prefix="quendaro-shared-", dir="/tmp")
        os.chmod(self.shared, 0o777)
        self.victim = os.path.join(self.shared, "victim")
        with open(self.victim, "w", encoding="utf-8") as f:
            f.write("the user's own file")

    def tearDown(self):
        shutil.rmtree(self.shared, ignore_errors=True)

    def loose(self, relative):
        """A folder of the user's that an earlier version left open to all."""
        path = os.path.join(self.shared, relative)
        os.makedirs(path)
        for folder in (path, os.path.dirname(path)):
            os.chmod(folder, 0o777)

    def test_refused_at_start_up(self):
        s, app = self.shared, APP_ID
        # (case, environment, the user's own folder an earlier version left
        # open to all or None, what the other user does, the error)
        cases = [
            ("data folder made by another user, its store open to all", {"XDG_DATA_HOME": f"{s}/d1"}, None,
             f"mkdir -p {s}/d1/{app}; touch {s}/d1/{app}/history.sqlite",
             f"cannot prepare the data folder: {s}/d1/{app}: owned by another user"),
            ("data folder is another user's link", {"XDG_DATA_HOME": f"{s}/d2"}, None,
             f"mkdir -p {s}/d2 {s}/theirs; ln -s {s}/theirs {s}/d2/{app}",
             f"cannot prepare the data folder: {s}/d2/{app}: a symbolic link"),
            ("store placed by another user", {"XDG_DATA_HOME": f"{s}/d3"}, f"d3/{app}",
             f"touch {s}/d3/{app}/history.sqlite",
             f"cannot prepare the data folder: {s}/d3/{app}/history.sqlite: owned by another user"),
            ("log file is a link onto a file of the user's", {"XDG_DATA_HOME": f"{s}/d4"}, f"d4/{app}",
             f"ln -s {self.victim} {s}/d4/{app}/quendaro.log",
             f"cannot prepare the data folder: {s}/d4/{app}/quendaro.log: a symbolic link"),
            ("images folder made by another user", {"XDG_DATA_HOME": f"{s}/d5"}, f"d5/{app}",
             f"mkdir {s}/d5/{app}/images",
             f"cannot prepare the data folder: {s}/d5/{app}/images: owned by another user"),
            ("configuration folder made by another user", {"XDG_CONFIG_HOME": f"{s}/c1"}, None,
             f"mkdir -p {s}/c1/{app}; echo '{{}}' > {s}/c1/{app}/settings.json",
             f"cannot prepare the configuration folder: {s}/c1/{app}: owned by another user"),
            ("settings file placed by another user", {"XDG_CONFIG_HOME": f"{s}/c2"}, f"c2/{app}",
             f"echo '{{}}' > {s}/c2/{app}/settings.json",
             f"cannot prepare the configuration folder: {s}/c2/{app}/settings.json: owned by another user"),
            ("cache folder made by another user", {"XDG_CACHE_HOME": f"{s}/k1"}, None,
             f"mkdir -p {s}/k1/{app}",
             f"cannot prepare the cache folder: {s}/k1/{app}: owned by another user"),
            ("web engine's folder made by another user", {"XDG_CACHE_HOME": f"{s}/k2"}, f"k2/{app}",
             f"mkdir {s}/k2/{app}/webkit",
             f"cannot prepare the cache folder: {s}/k2/{app}/webkit: owned by another user"),
        ]
        for name, env, users_loose_folder, plant, expected in cases:
            with self.subTest(name):
                if users_loose_folder:
                    self.loose(users_loose_folder)
                as_other_user(plant)
                prog = Program(env=dict(os.environ, **env))
                code = prog.wait(20)
                err = prog.stop()
                self.assertNotIn(code, (None, 0), err)
                self.assertIn(f"quendaro: {expected}\n", err)
                with open(self.victim, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "the user's own file")

    def test_tray_folder_of_another_user_is_left_alone(self):
        runtime = self.shared
        planted = os.path.join(runtime, "quendaro-tray")
        as_other_user(f"mkdir {planted}")
        own_temp = tempfile.mkdtemp(dir=os.environ["QUENDARO_TEST_ROOT"])
        self.addCleanup(shutil.rmtree, own_temp, True)
        prog = Program(env=dict(os.environ, XDG_RUNTIME_DIR=runtime, TMPDIR=own_temp))
        try:
            # The name the icon is written under before its rename, made a
            # link onto a file of the user's as soon as the pid is known.
            link = os.path.join(planted, f"tray-icon.png.{prog.proc.pid}")
            as_other_user(f"ln -s {self.victim} {link}")
            icons = wait_until(lambda: glob.glob(os.path.join(own_temp, "quendaro-tray-*", "tray-icon.png")), 20,
                               what="the tray icon in a fresh private folder")
            folder = os.path.dirname(icons[0])
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
            self.assertEqual(os.stat(folder).st_uid, os.geteuid())
            self.assertEqual(os.listdir(planted), [os.path.basename(link)])
            with open(self.victim, encoding="utf-8") as f:
                self.assertEqual(f.read(), "the user's own file")
        finally:
            prog.stop()


def running(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


class LogThatIsNotARegularFile(unittest.TestCase):
    """A FIFO as quendaro.log, with or without a reader, neither holds up the
    start nor receives a line: the program answers, shows its panel and
    captures copies, and the FIFO stays as it was."""

    def setUp(self):
        fresh_folders()

    def test_start_goes_on_without_the_log(self):
        log = os.path.join(data_dir(), "quendaro.log")
        for name, with_reader in (("fifo", False), ("fifo with a reader", True)):
            with self.subTest(name):
                fresh_folders()
                os.makedirs(data_dir(), mode=0o700)
                os.mkfifo(log, 0o600)
                reader = os.open(log, os.O_RDONLY | os.O_NONBLOCK) if with_reader else None
                err = tempfile.TemporaryFile(mode="w+", encoding="utf-8")

                def started():
                    err.seek(0)
                    m = re.search(r"^quendaro: started pid=(\d+) ", err.read(), re.M)
                    return int(m.group(1)) if m else None

                driver = None
                try:
                    driver = Driver(stderr=err)
                    pid = wait_until(started, 20, what="start-up line on stderr")
                    self.assertEqual(driver.invoke("get_settings")["historyLimit"], 1000)
                    text = f"captured beside a {name} log"
                    copy_text(text)
                    wait_until(lambda: any(c.get("text") == text for c in driver.invoke("get_history")), 5,
                               what="the copy captured")
                    run("xdotool", "key", "ctrl+shift+v")
                    wait_until(lambda: panel_visible(pid), 5, what="panel shown")
                    run("xdotool", "key", "ctrl+shift+v")
                    wait_until(lambda: panel_visible(pid) is None, 5, what="panel hidden")
                    self.assertTrue(stat.S_ISFIFO(os.lstat(log).st_mode))
                    if reader is not None:
                        try:
                            self.assertEqual(os.read(reader, 4096), b"")
                        except BlockingIOError:
                            pass  # a writer holds it open, and nothing was written
                finally:
                    if driver:
                        driver.close()
                    # A program stuck on the log outlives its driver and would
                    # take the next start over on the bus.
                    stuck = started()
                    if stuck and running(stuck):
                        os.kill(stuck, signal.SIGKILL)
                        wait_until(lambda: not running(stuck), 5, what="stuck program ended")
                    if reader is not None:
                        os.close(reader)
                    err.close()


class PanelBesideOwnWindows(unittest.TestCase):
    """The panel hides when the focus goes to another window, the settings
    window included; a keyboard grab that leaves it active does not hide it."""

    @classmethod
    def setUpClass(cls):
        fresh_folders()
        cls.driver = Driver()
        cls.pid = wait_until(started_pid, 15, what="start-up")
        cls.editor = Recorder("Gedit", "editor")

    @classmethod
    def tearDownClass(cls):
        cls.editor.close()
        cls.driver.close()

    def show_panel(self):
        self.editor.activate()
        run("xdotool", "key", "ctrl+shift+v")
        panel = wait_until(lambda: panel_visible(self.pid), 5, what="panel shown")
        wait_until(lambda: active_window() == panel, 5, what="panel focused")
        return panel

    @staticmethod
    def hold_grabbed_key():
        run("xdotool", "keydown", "ctrl+shift+k")
        time.sleep(0.3)
        run("xdotool", "keyup", "ctrl+shift+k")

    def settings_window(self):
        if not find_windows(name="^Quendaro Settings$"):
            self.assertIsNone(self.driver.invoke("open_settings", {}))
        return wait_until(lambda: find_windows(name="^Quendaro Settings$"), 5, what="settings window")[0]

    def test_focus_changes(self):
        grabber = subprocess.Popen([os.path.join(CLIENTS, "key_grabber"), "6b", "5"], stdout=subprocess.PIPE,
                                   text=True)
        try:
            self.assertTrue(json.loads(grabber.stdout.readline())["grabbed"])
            cases = [
                ("settings window", lambda: run("xdotool", "windowactivate", str(self.settings_window())), True),
                ("another application", lambda: run("xdotool", "windowactivate", str(self.editor.window)), True),
                # ctrl+shift+k is grabbed by another client: while it is held the
                # keyboard is grabbed and the panel loses focus but stays active.
                ("another client's key grab", self.hold_grabbed_key, False),
            ]
            for name, move_focus, hides in cases:
                with self.subTest(name):
                    self.settings_window()
                    panel = self.show_panel()
                    move_focus()
                    if hides:
                        wait_until(lambda: panel_visible(self.pid) is None, 5, what="panel hidden")
                    else:
                        time.sleep(0.5)
                        self.assertEqual(panel_visible(self.pid), panel)
                        run("xdotool", "key", "ctrl+shift+v")
                        wait_until(lambda: panel_visible(self.pid) is None, 5, what="panel hidden by the shortcut")
        finally:
            grabber.terminate()
            grabber.wait(5)
            grabber.stdout.close()

    def test_settings_window_asks_for_the_dark_variant(self):
        win = self.settings_window()
        out = run("xprop", "-id", str(win), "_GTK_THEME_VARIANT").stdout
        self.assertEqual(out.strip(), '_GTK_THEME_VARIANT(UTF8_STRING) = "dark"')

    def test_autostart_entry_shows_the_product_name(self):
        settings = self.driver.invoke("get_settings")
        self.driver.invoke("update_settings", {"settings": dict(settings, launchAtLogin=True)})
        try:
            autostart = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart")
            [entry] = os.listdir(autostart)
            with open(os.path.join(autostart, entry), encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertIn("Name=Quendaro", lines)
        finally:
            self.driver.invoke("update_settings", {"settings": dict(settings, launchAtLogin=False)})


if __name__ == "__main__":
    unittest.main(verbosity=2)
