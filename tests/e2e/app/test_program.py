"""The real program under the private desktop, driven as a user would."""
import json
import os
import re
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403

DEFAULT_SETTINGS = {
    "shortcut": "CommandOrControl+Shift+V", "launchAtLogin": False, "autoPaste": True, "captureImages": True,
    "showPreview": True, "historyLimit": 1000, "copyScreenshots": False, "linkPreviews": False,
    "recognizeText": True, "maskSensitive": True, "showInScreenSharing": False,
}
LDQ, RDQ = "\u201c", "\u201d"
TAKEN = "That shortcut is already used by another app."


def fresh_folders():
    shutil.rmtree(config_dir(), ignore_errors=True)
    shutil.rmtree(data_dir(), ignore_errors=True)
    shutil.rmtree(os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart"), ignore_errors=True)


def file_text(path):
    """The file's text, None when there is no file."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def history(driver):
    return driver.invoke("get_history")


def wait_clip(driver, text, timeout=5):
    return wait_until(lambda: next((c for c in history(driver) if c.get("text") == text), None), timeout,
                      what=f"clip {text!r}")


class ProgramAtStart(unittest.TestCase):
    """A program just started on fresh folders, before anything is changed."""

    @classmethod
    def setUpClass(cls):
        fresh_folders()
        cls.tray = TrayWatcher()
        cls.driver = Driver()
        cls.pid = wait_until(started_pid, 10, what="start-up log line")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.tray.close()

    def test_01_start_state(self):
        lines = log_lines()
        self.assertTrue(any(re.fullmatch(rf"\d+ started pid={self.pid} accessibility_trusted=true post_events=true",
                                         l) for l in lines), lines)
        self.assertFalse(os.path.exists(os.path.join(config_dir(), "settings.json")))
        self.assertIsNone(panel_visible(self.pid))
        self.assertEqual(self.driver.invoke("get_settings"), DEFAULT_SETTINGS)
        for sub in ("images", "icons", "history.sqlite"):
            self.assertTrue(os.path.exists(os.path.join(data_dir(), sub)), sub)
        # The tray item: tooltip and the menu of three items around one separator.
        self.tray.wait_item()
        self.assertIn("'Quendaro'", self.tray.prop("Title"))
        self.assertEqual([item[1:] for item in self.tray.menu_items()],
                         [("Open Quendaro", None), ("Settings\u2026", "Control+comma"), (None, None),
                          ("Quit Quendaro", "Control+q")])


class RunningProgram(unittest.TestCase):
    """One program instance for the whole class; each case sets up what it
    needs and puts back the settings it changes."""

    @classmethod
    def setUpClass(cls):
        fresh_folders()
        cls.driver = Driver()
        cls.pid = wait_until(started_pid, 10, what="start-up log line")
        cls.editor = Recorder("Gedit", "editor")
        cls.terminal = None

    @classmethod
    def tearDownClass(cls):
        for r in (cls.editor, cls.terminal):
            if r:
                r.close()
        cls.driver.close()

    def open_panel_from(self, recorder):
        recorder.activate()
        run("xdotool", "key", "ctrl+shift+v")
        panel = wait_until(lambda: panel_visible(self.pid), 5, what="panel shown")
        wait_until(lambda: active_window() == panel, 5, what="panel focused")
        return panel

    def test_02_copy_is_captured(self):
        copy_text("captured from xclip")
        clip = wait_clip(self.driver, "captured from xclip")
        self.assertEqual(clip["kind"], "text")
        rows = db_rows("SELECT id, text FROM clips WHERE text = ?", ("captured from xclip",))
        self.assertEqual(rows, [(clip["id"], "captured from xclip")])

    def record_events(self, *names):
        self.driver.script("window.__events = []; for (const n of arguments[0]) "
                           "window.__QUENDARO__.listen(n, e => window.__events.push([e.event, e.payload]));",
                           list(names))
        time.sleep(0.1)

    def recorded_events(self):
        return self.driver.script("return window.__events")

    def test_03_shortcut_and_second_start_toggle(self):
        self.record_events("panel-shown")
        panel = self.open_panel_from(self.editor)
        wait_until(lambda: self.recorded_events() == [["panel-shown", None]], 5, what="panel-shown")
        self.assertEqual(window_geometry(panel), (820, 540))
        run("xdotool", "key", "ctrl+shift+v")
        wait_until(lambda: panel_visible(self.pid) is None, 5, what="panel hidden")
        wait_until(lambda: active_window() == self.editor.window, 5, what="focus back on the editor")
        # A second start (with or without arguments) toggles the running instance and exits.
        self.editor.activate()
        second = Program("--toggle")
        self.assertEqual(second.wait(10), 0)
        wait_until(lambda: panel_visible(self.pid), 5, what="panel shown by a second start")
        second = Program()
        self.assertEqual(second.wait(10), 0)
        wait_until(lambda: panel_visible(self.pid) is None, 5, what="panel hidden by a second start")
        wait_until(lambda: active_window() == self.editor.window, 5, what="focus back after second start")
        toggles = [l.split(" ", 1)[1] for l in log_lines() if " toggle panel visible=" in l]
        self.assertEqual(toggles[-4:], ["toggle panel visible=false", "toggle panel visible=true"] * 2)
        # Clicking another window hides an unpinned panel without handing focus back.
        self.open_panel_from(self.editor)
        run("xdotool", "windowactivate", str(self.editor.window))
        wait_until(lambda: panel_visible(self.pid) is None, 5, what="panel hidden on focus loss")

    def test_04_pick_pastes_into_previous_window(self):
        copy_text("pick me please")
        clip = wait_clip(self.driver, "pick me please")
        copy_text("something newer")
        wait_clip(self.driver, "something newer")
        count_before = len(history(self.driver))
        self.open_panel_from(self.editor)
        self.assertIsNone(self.driver.invoke("paste_clip", {"id": clip["id"]}))
        got = self.editor.next_paste(5)
        self.assertEqual(got, {"keys": "ctrl+v", "text": "pick me please"})
        self.assertIsNone(panel_visible(self.pid))
        hist = history(self.driver)
        self.assertEqual(hist[0]["id"], clip["id"])
        # The program's own write is not captured again (two capture periods).
        time.sleep(1.0)
        self.assertEqual(len(history(self.driver)), count_before)
        line = [l for l in log_lines() if " paste target=" in l][-1]
        self.assertRegex(line, rf"^\d+ paste target=Some\(Focus\({self.editor.window}\)\) "
                               r"frontmost=Some\(Focus\(\d+\)\) after=\d+ms trusted=true post_events=true "
                               r"posted=Ok\(\(\)\)$")

    def test_05_terminal_gets_ctrl_shift_v(self):
        type(self).terminal = Recorder("XTerm", "terminal")
        copy_text("ls -la")
        clip = wait_clip(self.driver, "ls -la")
        self.open_panel_from(self.terminal)
        self.assertIsNone(self.driver.invoke("paste_clip", {"id": clip["id"], "action": "plain"}))
        self.assertEqual(self.terminal.next_paste(5), {"keys": "ctrl+shift+v", "text": "ls -la"})

    def test_06_copy_action_pastes_nothing(self):
        copy_text("only copy this")
        clip = wait_clip(self.driver, "only copy this")
        copy_text("newest")
        wait_clip(self.driver, "newest")
        lines_before = len([l for l in log_lines() if " paste target=" in l])
        self.open_panel_from(self.editor)
        self.assertIsNone(self.driver.invoke("paste_clip", {"id": clip["id"], "action": "copy"}))
        self.assertIsNone(self.editor.next_paste(1.0))
        self.assertEqual(clipboard_text(), "only copy this")
        self.assertEqual(history(self.driver)[0]["id"], clip["id"])
        wait_until(lambda: active_window() == self.editor.window, 5, what="focus handed back")
        self.assertEqual(len([l for l in log_lines() if " paste target=" in l]), lines_before)

    def test_07_pinned_panel_stays(self):
        copy_text("pinned pick")
        clip = wait_clip(self.driver, "pinned pick")
        self.assertIsNone(self.driver.invoke("set_pinned", {"pinned": True}))
        panel = self.open_panel_from(self.editor)
        self.assertIsNone(self.driver.invoke("paste_clip", {"id": clip["id"]}))
        self.assertEqual(self.editor.next_paste(5)["text"], clip["text"])
        self.assertEqual(panel_visible(self.pid), panel)
        self.assertEqual(active_window(), self.editor.window)
        # hide_panel hides a pinned panel anyway and hands focus back.
        # The toggle hides a pinned panel too; hide_panel (Escape) as well, handing focus back.
        run("xdotool", "key", "ctrl+shift+v")
        wait_until(lambda: panel_visible(self.pid) is None, 5, what="pinned panel hidden by the shortcut")
        self.open_panel_from(self.editor)
        self.assertIsNone(self.driver.invoke("hide_panel"))
        wait_until(lambda: panel_visible(self.pid) is None, 5, what="pinned panel hidden by hide_panel")
        wait_until(lambda: active_window() == self.editor.window, 5, what="focus back after hide_panel")
        self.assertIsNone(self.driver.invoke("set_pinned", {"pinned": False}))

    def test_08_missing_clip(self):
        before = history(self.driver)
        with self.assertRaisesRegex(InvokeError, "^clip not found$"):
            self.driver.invoke("paste_clip", {"id": 987654})
        self.assertEqual(history(self.driver), before)

    def test_09_bad_input_changes_nothing(self):
        before = history(self.driver)
        settings_before = self.driver.invoke("get_settings")
        cases = [
            ("get_clip_text", "{}", r"^invalid args `id` for command `get_clip_text`: command get_clip_text missing required key id$"),
            ("delete_clip", '{"id":"1"}', r'^invalid args `id` for command `delete_clip`: invalid type: string "1", expected u64$'),
            ("delete_clip", '{"id":-1}', r"^invalid args `id` for command `delete_clip`: invalid value: integer `-1`, expected u64$"),
            ("delete_clip", '{"id":1.5}', r"^invalid args `id` for command `delete_clip`: invalid type: floating point"),
            ("delete_clip", '{"id":18446744073709551616}', r"^invalid args `id` for command `delete_clip`: "),
            ("paste_clip", "{}", r"^invalid args `id` for command `paste_clip`: "),
            ("paste_clip", '{"id":0,"action":5}', r"^invalid args `action` for command `paste_clip`: "),
            ("copy_image_text", '{"id":null}', r"^invalid args `id` for command `copy_image_text`: "),
            ("set_pinned", '{"pinned":"true"}', r"^invalid args `pinned` for command `set_pinned`: "),
            ("set_pinned", "{}", r"^invalid args `pinned` for command `set_pinned`: "),
            ("accessibility_status", "{}", r"^invalid args `prompt` for command `accessibility_status`: "),
            ("open_settings", '{"tab":1}', r"^invalid args `tab` for command `open_settings`: "),
            ("update_settings", "{}", r"^invalid args `settings` for command `update_settings`: "),
            ("update_settings", '{"settings":{"historyLimit":-5}}', r"^invalid args `settings` for command `update_settings`: "),
            ("update_settings", '{"settings":{"autoPaste":null}}', r"^invalid args `settings` for command `update_settings`: "),
            ("update_settings", '{"settings":"x"}', r"^invalid args `settings` for command `update_settings`: .*struct Settings"),
            ("update_settings", '{"settings":[' + ",".join(["true"] * 12) + "]}", r"^invalid args `settings` for command `update_settings`: "),
            ("Get_History", "{}", r"^command Get_History not found$"),
            ("GET_SETTINGS", "{}", r"^command GET_SETTINGS not found$"),
            ("get_history ", "{}", r"^command get_history  not found$"),
            ("open_panel", "{}", r"^command open_panel not found$"),
        ]
        for cmd, args, pattern in cases:
            with self.subTest(cmd=cmd, args=args):
                with self.assertRaises(InvokeError) as cm:
                    self.driver.invoke(cmd, raw_args_json=args)
                self.assertRegex(str(cm.exception), pattern)
        self.assertEqual(history(self.driver), before)
        self.assertEqual(self.driver.invoke("get_settings"), settings_before)
        self.assertIsNone(panel_visible(self.pid))
        self.assertIs(self.driver.invoke("accessibility_status", {"prompt": False}), True)
        self.assertEqual(self.driver.invoke("desktop_limits"), [])

    def test_10_get_clip_text_and_delete(self):
        long_text = "x" * 2500
        copy_text(long_text)
        clip = wait_until(lambda: next((c for c in history(self.driver) if c.get("truncated")), None), 5)
        self.assertEqual(self.driver.invoke("get_clip_text", {"id": clip["id"]}), long_text)
        self.assertIsNone(self.driver.invoke("get_clip_text", {"id": 424242}))
        self.assertIsNone(self.driver.invoke("delete_clip", {"id": clip["id"]}))
        self.assertNotIn(clip["id"], [c["id"] for c in history(self.driver)])
        self.assertEqual(db_rows("SELECT count(*) FROM clips WHERE id = ?", (clip["id"],)), [(0,)])
        self.assertIsNone(self.driver.invoke("delete_clip", {"id": 424242}))

    def test_11_update_settings(self):
        path = os.path.join(config_dir(), "settings.json")
        saved = file_text(path)
        # Invalid shortcut: exact error, nothing saved, old shortcut still works.
        bad = dict(DEFAULT_SETTINGS, shortcut="Ctrl++V")
        with self.assertRaises(InvokeError) as cm:
            self.driver.invoke("update_settings", {"settings": bad})
        self.assertEqual(str(cm.exception), f"{LDQ}Ctrl++V{RDQ} isn't a valid shortcut.")
        self.assertEqual(file_text(path), saved)
        # A shortcut another client holds.
        grabber = subprocess.Popen([os.path.join(CLIENTS, "key_grabber"), "6b", "5"], stdout=subprocess.PIPE,
                                   text=True)
        try:
            self.assertTrue(json.loads(grabber.stdout.readline())["grabbed"])
            with self.assertRaises(InvokeError) as cm:
                self.driver.invoke("update_settings", {"settings": dict(DEFAULT_SETTINGS, shortcut="Ctrl+Shift+K")})
            self.assertEqual(str(cm.exception), TAKEN)
        finally:
            grabber.terminate()
            grabber.wait(5)
            grabber.stdout.close()
        self.assertEqual(file_text(path), saved)
        self.assertEqual(self.driver.invoke("get_settings")["shortcut"], "CommandOrControl+Shift+V")
        self.open_panel_from(self.editor)
        run("xdotool", "key", "ctrl+shift+v")
        wait_until(lambda: panel_visible(self.pid) is None, 5, what="old shortcut still toggles")

        # Clamp, file form, settings-changed, login item.
        new = dict(DEFAULT_SETTINGS, historyLimit=5, launchAtLogin=True, shortcut="Control+Alt+KeyJ")
        self.record_events("settings-changed")
        reply = self.driver.invoke("update_settings", {"settings": new})
        self.assertEqual(reply, dict(new, historyLimit=20))
        wait_until(lambda: self.recorded_events() == [["settings-changed", reply]], 5, what="settings-changed")
        with open(path, encoding="utf-8") as f:
            content = f.read()
        expected = "{\n" + ",\n".join(f'  "{k}": {json.dumps(v)}' for k, v in dict(new, historyLimit=20).items()) + "\n}"
        self.assertEqual(content, expected)
        self.assertFalse(os.path.exists(path.replace(".json", ".json.tmp")))
        autostart = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart")
        self.assertEqual(len(os.listdir(autostart)), 1)
        self.assertEqual(self.driver.invoke("get_settings"), dict(new, historyLimit=20))
        reply = self.driver.invoke("update_settings", {"settings": dict(new, launchAtLogin=False, historyLimit=1000)})
        self.assertFalse(reply["launchAtLogin"])
        self.assertEqual(os.listdir(autostart) if os.path.isdir(autostart) else [], [])
        # The new shortcut toggles the panel.
        self.editor.activate()
        run("xdotool", "key", "ctrl+alt+j")
        wait_until(lambda: panel_visible(self.pid), 5, what="panel by the new shortcut")
        run("xdotool", "key", "ctrl+alt+j")
        wait_until(lambda: panel_visible(self.pid) is None, 5, what="panel hidden by the new shortcut")
        self.driver.invoke("update_settings", {"settings": DEFAULT_SETTINGS})

    def test_12_lowering_limit_trims_rows(self):
        copy_png(tiny_png(5, 3))
        image = wait_until(lambda: next((c for c in history(self.driver) if c["kind"] == "image"), None), 5,
                           what="image clip")
        images = os.path.join(data_dir(), "images")
        self.assertTrue(os.path.exists(os.path.join(images, f"{image['id']}.png")))
        for i in range(25):
            copy_text(f"trim clip {i}")
            wait_clip(self.driver, f"trim clip {i}")
        self.assertGreater(db_rows("SELECT count(*) FROM clips")[0][0], 20)
        reply = self.driver.invoke("update_settings", {"settings": dict(DEFAULT_SETTINGS, historyLimit=20)})
        self.assertEqual(reply["historyLimit"], 20)
        self.assertEqual(len(history(self.driver)), 20)
        self.assertEqual(db_rows("SELECT count(*) FROM clips")[0][0], 20)
        self.assertFalse([f for f in os.listdir(images) if f.startswith(f"{image['id']}.") or
                          f.startswith(f"{image['id']}-")])
        self.driver.invoke("update_settings", {"settings": DEFAULT_SETTINGS})

    def test_13_settings_window(self):
        self.open_panel_from(self.editor)
        self.assertIsNone(self.driver.invoke("open_settings", {}))
        win = wait_until(lambda: find_windows(name="^Quendaro Settings$"), 5, what="settings window")[0]
        self.assertIsNone(panel_visible(self.pid))
        self.assertEqual(window_geometry(win), (680, 600))
        urls = self.window_urls()
        self.assertIn("index.html#settings/general", " ".join(urls))
        # A second call reuses the window and sends the tab to it.
        self.driver.script("window.__tabs = []; window.__QUENDARO__.listen('settings-tab', e => window.__tabs.push(e.payload));")
        time.sleep(0.1)
        self.assertIsNone(self.driver.invoke("open_settings", {"tab": "clipboard"}))
        wait_until(lambda: self.driver.script("return window.__tabs") == ["clipboard"], 5, what="settings-tab")
        self.assertEqual(find_windows(name="^Quendaro Settings$"), [win])

    def window_urls(self):
        d = self.driver
        here = d._req("GET", f"/session/{d.session}/window")
        urls = []
        for h in d.window_handles():
            d._req("POST", f"/session/{d.session}/window", {"handle": h})
            urls.append(d._req("GET", f"/session/{d.session}/url"))
        d._req("POST", f"/session/{d.session}/window", {"handle": here})
        return urls

    def test_14_clear_history_removes_every_row(self):
        copy_text("before the clear")
        wait_clip(self.driver, "before the clear")
        # Rows the program never loaded, as an earlier run with a larger limit leaves them,
        # with their image files.
        images = os.path.join(data_dir(), "images")
        orphans = [900001, 900002]
        for oid in orphans:
            db_rows("INSERT INTO clips (id, kind, text, copied_at) VALUES (?, 'image', '', 1)", (oid,), commit=True)
            for name in (f"{oid}.png", f"{oid}-thumb.png"):
                with open(os.path.join(images, name), "wb") as f:
                    f.write(tiny_png(2, 2))
        self.assertIsNone(self.driver.invoke("clear_history"))
        self.assertEqual(history(self.driver), [])
        self.assertEqual(db_rows("SELECT count(*) FROM clips"), [(0,)])
        self.assertEqual(os.listdir(images), [])
        # Capture goes on after a clear.
        copy_text("after the clear")
        wait_clip(self.driver, "after the clear")


class RestartApp(unittest.TestCase):
    """A program of its own: the restart ends the one the case started."""

    @classmethod
    def setUpClass(cls):
        fresh_folders()
        cls.driver = Driver()
        wait_until(started_pid, 10, what="start-up log line")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()

    def test_99_restart_app(self):
        starts = [l for l in log_lines() if " started pid=" in l]
        try:
            self.driver.script("window.__QUENDARO__.invoke('restart_app'); return null;")
        except RuntimeError:
            pass  # the page may be gone before the driver gets its answer
        wait_until(lambda: len([l for l in log_lines() if " started pid=" in l]) == len(starts) + 1, 15,
                   what="a new start after the restart")
        lines = log_lines()
        self.assertIn("restart requested", [l.split(" ", 1)[1] for l in lines])
        new_pid = int(re.search(r"started pid=(\d+)", [l for l in lines if " started pid=" in l][-1]).group(1))
        try:
            os.kill(new_pid, 0)
        finally:
            os.kill(new_pid, 15)


def child_environ(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        kids = f.read().split()
    if not kids:
        return None
    with open(f"/proc/{kids[0]}/environ", "rb") as f:
        return dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)


class ShortcutTakenDuringPaste(unittest.TestCase):
    """A program of its own: the case leaves it without its shortcut."""

    def test_lost_shortcut_is_logged(self):
        import select
        fresh_folders()
        driver = Driver()
        editor = Recorder("Gedit", "editor")
        grabber = None
        try:
            wait_until(started_pid, 10, what="start-up log line")
            copy_text("pasted while another grabs")
            clip = wait_clip(driver, "pasted while another grabs")
            # Another client tries for Ctrl+Shift+V without pause; the shortcut
            # is lifted only while the keys of a paste are sent.
            grabber = subprocess.Popen([os.path.join(CLIENTS, "key_grabber"), "76", "5", "--until-grabbed"],
                                       stdout=subprocess.PIPE, text=True)
            grabbed = False
            for _ in range(30):
                editor.activate()
                self.assertIsNone(driver.invoke("paste_clip", {"id": clip["id"]}))
                editor.next_paste(5)
                if select.select([grabber.stdout], [], [], 0.2)[0]:
                    grabbed = json.loads(grabber.stdout.readline())["grabbed"]
                    break
            self.assertTrue(grabbed, "the other client never got the combination")
            wait_until(lambda: [l for l in log_lines() if "could not be registered again after a paste" in l], 5,
                       what="the lost shortcut in the log")
        finally:
            if grabber:
                grabber.terminate()
                grabber.wait(5)
                grabber.stdout.close()
            editor.close()
            driver.close()


class CopyImageText(unittest.TestCase):
    def test_recognised_text_goes_to_the_clipboard(self):
        fresh_folders()
        first = Program()
        try:
            wait_until(started_pid, 10, what="store created")
        finally:
            first.stop()
        # An image clip whose text was recognised, and one without text, as a
        # previous run leaves them.
        db_rows("INSERT INTO clips (id, kind, text, copied_at, width, height, ocr_text) "
                "VALUES (7, 'image', '', 1000, 2, 2, 'Invoice 4711')", commit=True)
        db_rows("INSERT INTO clips (id, kind, text, copied_at, width, height) VALUES (8, 'image', '', 2000, 2, 2)",
                commit=True)
        driver = Driver()
        try:
            with self.assertRaises(InvokeError) as cm:
                driver.invoke("copy_image_text", {"id": 8})
            self.assertEqual(str(cm.exception), "No text was found in this image.")
            with self.assertRaises(InvokeError):
                driver.invoke("copy_image_text", {"id": 99})
            self.assertIsNone(driver.invoke("copy_image_text", {"id": 7}))
            self.assertEqual(clipboard_text(), "Invoice 4711")
            # Not the program's own write: the capture loop takes it in as a text clip.
            wait_clip(driver, "Invoice 4711")
        finally:
            driver.close()


class TrayMenu(unittest.TestCase):
    def test_open_and_settings_items(self):
        fresh_folders()
        tray = TrayWatcher()
        prog = Program()
        try:
            tray.wait_item()
            pid = wait_until(started_pid, 10, what="start")
            items = dict((label, i) for i, label, _ in tray.menu_items())
            tray.click(items["Open Quendaro"])
            wait_until(lambda: panel_visible(pid), 5, what="panel opened from the tray")
            tray.click(items["Settings\u2026"])
            win = wait_until(lambda: find_windows(name="^Quendaro Settings$"), 5, what="settings window")[0]
            wait_until(lambda: panel_visible(pid) is None, 5, what="panel hidden for the settings")
            self.assertEqual(window_geometry(win), (680, 600))
        finally:
            prog.stop()
            tray.close()


class StartupFallback(unittest.TestCase):
    def setUp(self):
        fresh_folders()

    def write_settings(self, doc):
        os.makedirs(config_dir(), exist_ok=True)
        with open(os.path.join(config_dir(), "settings.json"), "w", encoding="utf-8") as f:
            f.write(doc)

    def test_invalid_shortcut_falls_back(self):
        doc = json.dumps(dict(DEFAULT_SETTINGS, shortcut="Shift+Nope"), indent=2)
        self.write_settings(doc)
        prog = Program()
        try:
            wait_until(started_pid, 10, what="start")
            self.assertEqual(Program("--toggle").wait(10), 0)
            wait_until(lambda: panel_visible(prog.proc.pid), 5, what="panel from second start")
        finally:
            err = prog.stop()
        self.assertIn(f"quendaro: {LDQ}Shift+Nope{RDQ} isn't a valid shortcut. Falling back to the default shortcut.\n",
                      err)
        with open(os.path.join(config_dir(), "settings.json"), encoding="utf-8") as f:
            self.assertEqual(f.read(), doc)

    def test_both_shortcuts_taken_ends_the_program(self):
        self.write_settings(json.dumps(dict(DEFAULT_SETTINGS, shortcut="Ctrl+Shift+K")))
        grabbers = [subprocess.Popen([os.path.join(CLIENTS, "key_grabber"), ks, "5"], stdout=subprocess.PIPE,
                                     text=True) for ks in ("6b", "76")]
        try:
            for g in grabbers:
                self.assertTrue(json.loads(g.stdout.readline())["grabbed"])
            prog = Program()
            code = prog.wait(20)
            err = prog.stop()
        finally:
            for g in grabbers:
                g.terminate()
                g.wait(5)
                g.stdout.close()
        self.assertNotEqual(code, 0)
        self.assertIn(f"quendaro: {TAKEN} Falling back to the default shortcut.\n", err)
        self.assertIn(TAKEN, err.split("Falling back to the default shortcut.\n", 1)[1])

    def test_environment_is_prepared(self):
        base = {k: v for k, v in os.environ.items() if k != "WEBKIT_DISABLE_DMABUF_RENDERER"}
        for extra, dmabuf in (({"GDK_BACKEND": "wayland", "WEBKIT_DISABLE_DMABUF_RENDERER": "0"}, b"0"),
                              ({}, b"1")):
            with self.subTest(env=extra):
                fresh_folders()
                prog = Program("--some-argument", env=dict(base, **extra))
                try:
                    # Started at all: with GDK_BACKEND=wayland GTK would find no display.
                    pid = wait_until(started_pid, 15, what="start")
                    self.assertEqual(pid, prog.proc.pid)
                    # The web engine's processes inherit the environment as the program left it.
                    environ = wait_until(lambda: child_environ(pid), 10, what="web process")
                    self.assertEqual(environ[b"GDK_BACKEND"], b"x11")
                    self.assertEqual(environ[b"WEBKIT_DISABLE_DMABUF_RENDERER"], dmabuf)
                finally:
                    prog.stop()

    def test_tray_quit_exits_zero(self):
        tray = TrayWatcher()
        prog = Program()
        try:
            tray.wait_item()
            items = dict((label, i) for i, label, _ in tray.menu_items())
            tray.click(items["Quit Quendaro"])
            self.assertEqual(prog.wait(10), 0)
        finally:
            prog.stop()
            tray.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
