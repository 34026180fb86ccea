"""The history store as a user meets it: a damaged file at start, what a clear or a lowered size leaves on disk,
and special files in place of the store's and the settings' files."""
import glob
import os
import re
import shutil
import signal
import sqlite3
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403

STORE_FILES = ("history.sqlite", "history.sqlite-wal", "history.sqlite-shm")


def fresh_folders():
    shutil.rmtree(config_dir(), ignore_errors=True)
    shutil.rmtree(data_dir(), ignore_errors=True)


def history(driver):
    return driver.invoke("get_history")


def wait_clip(driver, text, timeout=5):
    return wait_until(lambda: next((c for c in history(driver) if c.get("text") == text), None), timeout,
                      what=f"clip {text!r}")


def files_holding(secret):
    found = []
    for name in STORE_FILES:
        path = os.path.join(data_dir(), name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                if secret in f.read():
                    found.append(name)
    return found


def kept_files():
    return sorted(glob.glob(os.path.join(data_dir(), "history.sqlite.damaged-*")))


def earlier_text(i):
    return f"earlier clip {i} " + "e" * 300


def make_store(rows, logged=0):
    """A store of an earlier run, written the way the program writes it. The
    newest `logged` rows are only in its log, as a run that was killed leaves
    them; the store's files are returned then."""
    os.makedirs(data_dir(), exist_ok=True)
    path = os.path.join(data_dir(), "history.sqlite")
    con = sqlite3.connect(path)
    con.executescript(
        "CREATE TABLE clips (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, text TEXT NOT NULL, rtf BLOB, html TEXT, "
        "width INTEGER, height INTEGER, byte_size INTEGER, file_paths TEXT, source_app TEXT, source_bundle TEXT, "
        "copied_at INTEGER NOT NULL, masked TEXT, link_title TEXT, link_image INTEGER NOT NULL DEFAULT 0, "
        "ocr_text TEXT, image_hash INTEGER);"
        "CREATE INDEX clips_copied_at ON clips(copied_at DESC);")

    def add(ids):
        con.executemany("INSERT INTO clips (id, kind, text, file_paths, copied_at) VALUES (?, 'text', ?, '[]', ?)",
                        [(i, earlier_text(i), 1_600_000_000_000 + i) for i in ids])
        con.commit()

    add(range(rows - logged))
    files = None
    if logged:
        con.execute("PRAGMA journal_mode = WAL")
        add(range(rows - logged, rows))
        # Taken while the connection is open: closing would fold the log in.
        files = {}
        for name in ("history.sqlite", "history.sqlite-wal"):
            with open(os.path.join(data_dir(), name), "rb") as f:
                files[name] = f.read()
    con.close()
    if files:
        for name, data in files.items():
            with open(os.path.join(data_dir(), name), "wb") as f:
                f.write(data)
        if os.path.exists(path + "-shm"):
            os.remove(path + "-shm")


def damage_store(damage):
    path = os.path.join(data_dir(), "history.sqlite")
    with open(path, "rb") as f:
        damaged = damage(f.read())
    with open(path, "wb") as f:
        f.write(damaged)
    return damaged


def with_format_number(data, number):
    return data[:44] + number.to_bytes(4, "big") + data[48:]


def with_a_column_renamed(data):
    at = data.index(b"masked TEXT")
    assert at < 4096
    return data[:at + 5] + b"x" + data[at + 6:]


class DamagedStoreAtStart(unittest.TestCase):
    def test_damaged_store_is_kept_and_the_history_works(self):
        fresh_folders()
        make_store(600)
        path = os.path.join(data_dir(), "history.sqlite")
        with open(path, "rb") as f:
            whole = f.read()
        damaged = whole[: len(whole) // 2]
        with open(path, "wb") as f:
            f.write(damaged)

        driver = Driver()
        try:
            wait_until(started_pid, 10, what="start-up log line")
            kept = kept_files()
            self.assertEqual(len(kept), 1, os.listdir(data_dir()))
            with open(kept[0], "rb") as f:
                self.assertEqual(f.read(), damaged)
            notes = [l for l in log_lines() if kept[0] in l]
            self.assertEqual(len(notes), 1, log_lines())
            self.assertIn("history.sqlite was damaged", notes[0])

            clips = history(driver)
            self.assertGreater(len(clips), 50)
            self.assertTrue(all(c["text"].startswith("earlier clip ") for c in clips))
            copy_text("copied after the damage")
            new = wait_clip(driver, "copied after the damage")
            gone = clips[-1]["id"]
            self.assertIsNone(driver.invoke("delete_clip", {"id": gone}))
        finally:
            driver.close()

        driver = Driver()
        try:
            clips = history(driver)
            self.assertEqual(clips[0]["id"], new["id"])
            self.assertNotIn(gone, [c["id"] for c in clips])
            self.assertEqual(kept_files(), kept)
            self.assertIsNone(driver.invoke("clear_history"))
        finally:
            driver.close()

        driver = Driver()
        try:
            self.assertEqual(history(driver), [])
            self.assertEqual(kept_files(), [])  # the clear took the kept file's old clips too
        finally:
            driver.close()


class DamageShapesAtStart(unittest.TestCase):
    """A start never ends for good on a damaged store: whatever the damage,
    the file is kept as it was, the readable clips come back, each its own,
    and the next start finds a sound store."""

    def test_each_damage_is_kept_and_its_readable_clips_come_back(self):
        # (name, clips only in the log, damage of the main file, clips that must come back)
        cases = [
            ("unknown schema format number", 0, lambda d: with_format_number(d, 28), 600),
            ("a column's name in the table's text", 0, with_a_column_renamed, 600),
            ("cut inside its last page", 0, lambda d: d[:-1000], 570),
            ("cut inside its last page, with a log", 100, lambda d: d[:-1000], 570),
        ]
        for name, logged, damage, at_least in cases:
            with self.subTest(name):
                fresh_folders()
                make_store(600, logged)
                damaged = damage_store(damage)
                driver = Driver()
                try:
                    wait_until(started_pid, 10, what="start-up log line")
                    kept = [k for k in kept_files() if not k.endswith(("-wal", "-shm"))]
                    self.assertEqual(len(kept), 1, os.listdir(data_dir()))
                    with open(kept[0], "rb") as f:
                        self.assertEqual(f.read(), damaged)
                    self.assertEqual(len([l for l in log_lines() if "history.sqlite was damaged" in l]), 1,
                                     log_lines())
                    clips = history(driver)
                    self.assertGreaterEqual(len(clips), at_least)
                    self.assertEqual([c["id"] for c in clips if c["text"] != earlier_text(c["id"])], [])
                finally:
                    driver.close()
                driver = Driver()
                try:
                    self.assertEqual(len(history(driver)), len(clips))
                    self.assertEqual(len([l for l in log_lines() if "history.sqlite was damaged" in l]), 1)
                finally:
                    driver.close()


class ClearLeavesNothing(unittest.TestCase):
    def test_cleared_secrets_are_in_no_store_file(self):
        fresh_folders()
        secrets = [b"Kx9-secret-one-5521", b"Kx9-secret-two-7730", b"Kx9-secret-three-1206"]
        driver = Driver()
        try:
            wait_until(started_pid, 10, what="start-up log line")
            for secret in secrets:
                copy_text("my password is " + secret.decode())
                wait_clip(driver, "my password is " + secret.decode())
            self.assertTrue(any(files_holding(s) for s in secrets))  # the search sees what is there

            self.assertIsNone(driver.invoke("clear_history"))
            self.assertEqual(history(driver), [])
            for secret in secrets:
                self.assertEqual(files_holding(secret), [], secret)
            copy_text("after the clear")
            wait_clip(driver, "after the clear")
            for secret in secrets:
                self.assertEqual(files_holding(secret), [], secret)
        finally:
            driver.close()
        for secret in secrets:
            self.assertEqual(files_holding(secret), [], f"{secret} after exit")

        driver = Driver()
        try:
            self.assertEqual([c["text"] for c in history(driver)], ["after the clear"])
            for secret in secrets:
                self.assertEqual(files_holding(secret), [], f"{secret} after the next start")
        finally:
            driver.close()


CLIP_FILE = re.compile(r"(0|[1-9][0-9]*)(\.png|-thumb\.png|-link\.png)")


def images_dir():
    return os.path.join(data_dir(), "images")


def clip_files():
    return sorted(n for n in os.listdir(images_dir()) if CLIP_FILE.fullmatch(n))


class ClearCutShort(unittest.TestCase):
    """A clear killed after its delete reached the file but before the image files went."""

    FOREIGN = ["notes.txt", "040.png", "x-thumb.png"]

    def test_kill_during_clear_then_restart_and_clear_again(self):
        fresh_folders()
        make_store(40)
        db_rows("UPDATE clips SET kind = 'image', text = 'Image (2x2)', width = 2, height = 2, image_hash = id "
                "WHERE id < 12", commit=True)
        os.makedirs(images_dir(), exist_ok=True)
        for i in range(12):
            for suffix in (".png", "-thumb.png"):
                with open(os.path.join(images_dir(), f"{i}{suffix}"), "wb") as f:
                    f.write(tiny_png(2, 2))
        for name in self.FOREIGN:
            with open(os.path.join(images_dir(), name), "w") as f:
                f.write("not ours")
        self.assertEqual(len(clip_files()), 24)

        driver = Driver()
        pin = None
        try:
            pid = wait_until(started_pid, 10, what="start-up log line")
            self.assertEqual(len(history(driver)), 40)
            # A reader holding an older snapshot keeps the clear's final
            # checkpoint waiting, after the delete and before the files.
            pin = sqlite3.connect(os.path.join(data_dir(), "history.sqlite"), isolation_level=None)
            pin.execute("BEGIN")
            self.assertEqual(pin.execute("SELECT COUNT(*) FROM clips").fetchone()[0], 40)
            threading.Thread(target=lambda: self.clear_quietly(driver), daemon=True).start()
            wait_until(lambda: db_rows("SELECT COUNT(*) FROM clips")[0][0] == 0, 10, interval=0.002,
                       what="the clear's delete")
            os.kill(pid, signal.SIGKILL)
            self.assertEqual(len(clip_files()), 24)  # the kill came before the files went
        finally:
            if pin is not None:
                pin.close()
            driver.close()

        driver = Driver()
        try:
            wait_until(lambda: len([l for l in log_lines() if " started pid=" in l]) == 2, 10, what="second start")
            self.assertEqual(history(driver), [])
            self.assertEqual(clip_files(), [])
            self.assertEqual(sorted(os.listdir(images_dir())), sorted(self.FOREIGN))

            # Damaged files kept from an earlier start hold old clips too.
            kept = [os.path.join(data_dir(), "history.sqlite.damaged-1700000000" + s) for s in ("", "-wal", "-shm")]
            for path in kept:
                with open(path, "wb") as f:
                    f.write(b"earlier clip 7 " + b"e" * 300)
            copy_text("copied before the second clear")
            wait_clip(driver, "copied before the second clear")
            self.assertIsNone(driver.invoke("clear_history"))
            self.assertEqual(history(driver), [])
            self.assertEqual(kept_files(), [])
            self.assertEqual(sorted(os.listdir(images_dir())), sorted(self.FOREIGN))
        finally:
            driver.close()

    @staticmethod
    def clear_quietly(driver):
        try:
            driver.invoke("clear_history")
        except Exception:
            pass  # the program was killed while it answered


class LoweredLimit(unittest.TestCase):
    def test_trimmed_clips_are_in_no_store_file(self):
        fresh_folders()
        make_store(100)
        driver = Driver()
        try:
            wait_until(started_pid, 10, what="start-up log line")
            self.assertEqual(len(history(driver)), 100)
            trimmed = [f"earlier clip {i} ".encode() for i in range(80)]
            self.assertTrue(all(files_holding(t) for t in trimmed[:3]))  # the search sees what is there
            settings = driver.invoke("get_settings")
            settings["historyLimit"] = 20
            self.assertEqual(driver.invoke("update_settings", {"settings": settings})["historyLimit"], 20)
            self.assertEqual(len(history(driver)), 20)
            for text in trimmed:
                self.assertEqual(files_holding(text), [], text)
            self.assertTrue(files_holding(b"earlier clip 99 "))
        finally:
            driver.close()


class SavedLimitAtStart(unittest.TestCase):
    def test_start_loads_as_many_clips_as_the_saved_limit_and_keeps_the_rest(self):
        """The store is opened while the program starts, with the limit read from the settings file."""
        for limit in (30, 20_000):
            with self.subTest(limit=limit):
                fresh_folders()
                make_store(1200)
                os.makedirs(config_dir(), exist_ok=True)
                with open(os.path.join(config_dir(), "settings.json"), "w", encoding="utf-8") as f:
                    f.write('{"historyLimit": %d}\n' % limit)
                driver = Driver()
                try:
                    wait_until(started_pid, 10, what="start-up log line")
                    clips = history(driver)
                    self.assertEqual([c["id"] for c in clips], list(range(1199, 1199 - min(limit, 1200), -1)))
                    self.assertEqual(driver.invoke("get_settings")["historyLimit"], limit)
                finally:
                    driver.close()
                con = sqlite3.connect(os.path.join(data_dir(), "history.sqlite"))
                self.assertEqual(con.execute("SELECT COUNT(*) FROM clips").fetchone()[0], 1200)
                con.close()


class LongTextInTheStore(unittest.TestCase):
    def test_list_shows_the_start_and_every_use_gets_the_whole_text(self):
        fresh_folders()
        make_store(3)
        whole = "".join(f"line {i:07d} of a long text\n" for i in range(120_000))  # about 3 MB
        con = sqlite3.connect(os.path.join(data_dir(), "history.sqlite"))
        con.execute("INSERT INTO clips (id, kind, text, file_paths, copied_at) VALUES (7, 'text', ?, '[]', ?)",
                    (whole, 1_600_000_000_010))
        con.commit()
        con.close()

        driver = Driver()
        try:
            wait_until(started_pid, 10, what="start-up log line")
            clips = history(driver)
            self.assertEqual([c["id"] for c in clips], [7, 2, 1, 0])
            self.assertEqual(clips[0]["text"], whole[:2000])
            self.assertTrue(clips[0]["truncated"])
            self.assertEqual(driver.invoke("get_clip_text", {"id": 7}), whole)

            # Copied again from another application: the same clip moves up.
            copy_text("something else")
            wait_clip(driver, "something else")
            copy_text(whole)
            wait_until(lambda: history(driver)[0]["id"] == 7, 10, what="the long clip back on top")
            self.assertEqual(len(history(driver)), 5)
            self.assertEqual(db_rows("SELECT count(*) FROM clips WHERE text = ?", (whole,)), [(1,)])

            # Picked with the copy action: the clipboard gets the whole text.
            copy_text("newest")
            wait_clip(driver, "newest")
            self.assertIsNone(driver.invoke("paste_clip", {"id": 7, "action": "copy"}))
            self.assertEqual(clipboard_text(), whole)
        finally:
            driver.close()


class SpecialFiles(unittest.TestCase):
    """Neither a FIFO nor a device in place of a file holds up or swells the start."""

    def setUp(self):
        fresh_folders()

    def test_settings_file_that_is_not_a_regular_file_reads_as_defaults(self):
        os.makedirs(config_dir(), exist_ok=True)
        path = os.path.join(config_dir(), "settings.json")
        for name, make in (("fifo", lambda: os.mkfifo(path, 0o600)), ("/dev/zero", lambda: os.symlink("/dev/zero", path))):
            with self.subTest(name):
                if os.path.lexists(path):
                    os.unlink(path)
                make()
                shutil.rmtree(data_dir(), ignore_errors=True)
                driver = Driver()
                try:
                    wait_until(started_pid, 20, what="start-up log line")
                    self.assertEqual(driver.invoke("get_settings")["historyLimit"], 1000)
                finally:
                    driver.close()

    def test_store_that_is_a_fifo_ends_the_start_with_its_name(self):
        os.makedirs(data_dir(), exist_ok=True)
        store = os.path.join(data_dir(), "history.sqlite")
        os.mkfifo(store, 0o600)
        prog = Program()
        code = prog.wait(20)
        err = prog.stop()
        self.assertNotIn(code, (None, 0), err)
        self.assertIn(store, err)
        self.assertIn("not a regular file", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
