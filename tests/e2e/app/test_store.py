"""The history store as a user meets it: a damaged file at start, and what a clear leaves on disk."""
import glob
import os
import shutil
import sqlite3
import sys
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


def make_store(rows):
    """A store of an earlier run, written the way the program writes it."""
    os.makedirs(data_dir(), exist_ok=True)
    con = sqlite3.connect(os.path.join(data_dir(), "history.sqlite"))
    con.executescript(
        "CREATE TABLE clips (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, text TEXT NOT NULL, rtf BLOB, html TEXT, "
        "width INTEGER, height INTEGER, byte_size INTEGER, file_paths TEXT, source_app TEXT, source_bundle TEXT, "
        "copied_at INTEGER NOT NULL, masked TEXT, link_title TEXT, link_image INTEGER NOT NULL DEFAULT 0, "
        "ocr_text TEXT, image_hash INTEGER);"
        "CREATE INDEX clips_copied_at ON clips(copied_at DESC);")
    con.executemany("INSERT INTO clips (id, kind, text, file_paths, copied_at) VALUES (?, 'text', ?, '[]', ?)",
                    [(i, f"earlier clip {i} " + "e" * 300, 1_600_000_000_000 + i) for i in range(rows)])
    con.commit()
    con.close()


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
            self.assertEqual(kept_files(), kept)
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
