"""A copied web address gets its page's title and image, shown in the panel's preview."""
import functools
import http.server
import os
import shutil
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from quendaro_e2e import *  # noqa: E402,F401,F403

TITLE = "Quendaro link test"


@functools.lru_cache(maxsize=None)
def blank_png(width, height):
    """Transparent RGBA pixels, deflated row by row: 11000x11000 is under half a megabyte."""
    import zlib
    packer = zlib.compressobj()
    row = b"\0" * (1 + 4 * width)
    idat = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", idat) + chunk(b"IEND", b""))


class PageServer:
    """A page with a preview image on 127.0.0.1, recording each request's path and User-Agent."""

    def __init__(self):
        self.requests = []
        self.hanging = threading.Event()
        owner = self
        image = tiny_png(40, 20)
        huge = blank_png(11000, 11000)
        # Pages whose og:image is the given path, and the images at the paths
        # they must be asked for.
        pages = {"/page.html": "/pic.png", "/other.html": "/pic.png", "/huge.html": "/huge.png",
                 "/umlaut.html": "/b\u00fcld.png"}
        images = {"/pic.png": image, "/huge.png": huge, "/b%C3%BCld.png": tiny_png(30, 10)}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append((self.path, self.headers.get("User-Agent")))
                if self.path == "/hang":
                    owner.hanging.set()
                    time.sleep(30)  # accepts and never answers within the client's limit
                    return
                if self.path in pages:
                    body = (f'<html><head><meta property="og:title" content="{TITLE}">'
                            f'<meta property="og:image" content="{pages[self.path]}"></head></html>').encode()
                    kind = "text/html; charset=utf-8"
                elif self.path in images:
                    body, kind = images[self.path], "image/png"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


class LinkPreview(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(config_dir(), ignore_errors=True)
        shutil.rmtree(data_dir(), ignore_errors=True)
        self.server = PageServer()
        self.driver = Driver()
        self.pid = wait_until(started_pid, 10, what="start-up log line")

    def tearDown(self):
        self.driver.close()
        self.server.close()

    def clip_with_text(self, text):
        return next((c for c in self.driver.invoke("get_history") if c["text"] == text), None)

    def test_copied_address_gets_title_and_image_in_the_preview(self):
        # Off by default: the address is stored and nothing is fetched.
        off = self.server.url("/other.html")
        copy_text(off)
        wait_until(lambda: self.clip_with_text(off), 5, what="clip with previews off")
        time.sleep(1.5)
        self.assertEqual(self.server.requests, [])

        settings = self.driver.invoke("get_settings")
        settings["linkPreviews"] = True
        self.driver.invoke("update_settings", {"settings": settings})
        address = self.server.url("/page.html")
        copy_text(address)
        clip = wait_until(lambda: (c := self.clip_with_text(address)) and c["linkImage"] and c, 20,
                          what="link preview")
        self.assertEqual(clip["linkTitle"], TITLE)
        ua = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Quendaro"
        self.assertEqual(self.server.requests, [("/page.html", ua), ("/pic.png", ua)])
        self.assertEqual(db_rows("SELECT link_title, link_image FROM clips WHERE id = ?", (clip["id"],)),
                         [(TITLE, 1)])
        self.assertEqual(png_size(os.path.join(data_dir(), "images", f"{clip['id']}-link.png")), (40, 20))
        # The earlier address stays without a preview.
        self.assertIsNone(self.clip_with_text(off)["linkTitle"])

        # The panel, opened by a second start, previews the newest clip.
        self.assertEqual(Program().wait(10), 0)
        wait_until(lambda: panel_visible(self.pid), 5, what="panel shown")
        shown = wait_until(lambda: self.driver.script(
            "const p = document.querySelector('.preview-link');"
            "if (!p) return null;"
            "const img = p.querySelector('img'), title = p.querySelector('.link-title');"
            "return img && img.complete && img.naturalWidth > 0 && title"
            "  ? [title.textContent, img.naturalWidth, img.naturalHeight, img.getBoundingClientRect().width > 0]"
            "  : null;"), 10, what="link preview in the panel")
        self.assertEqual(shown, [TITLE, 40, 20, True])


    def turn_previews_on(self):
        settings = self.driver.invoke("get_settings")
        self.driver.invoke("update_settings", {"settings": dict(settings, linkPreviews=True)})

    def test_image_far_beyond_the_preview_size_is_refused_unread(self):
        self.turn_previews_on()
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from the present size
        with open(f"/proc/{self.pid}/status") as f:
            base = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        address = self.server.url("/huge.html")
        copy_text(address)
        clip = wait_until(lambda: (c := self.clip_with_text(address)) and c["linkTitle"] and c, 20,
                          what="link title")
        self.assertFalse(clip["linkImage"])
        self.assertIn("/huge.png", [path for path, _ in self.server.requests])
        with open(f"/proc/{self.pid}/status") as f:
            peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        self.assertLess(peak - base, 150 * 1024, "the 484 MB of pixels were decoded")

    def test_image_address_beyond_ascii_is_asked_for_as_the_url_standard_writes_it(self):
        self.turn_previews_on()
        address = self.server.url("/umlaut.html")
        copy_text(address)
        clip = wait_until(lambda: (c := self.clip_with_text(address)) and c["linkImage"] and c, 20,
                          what="link preview")
        self.assertIn("/b%C3%BCld.png", [path for path, _ in self.server.requests])
        self.assertEqual(png_size(os.path.join(data_dir(), "images", f"{clip['id']}-link.png")), (30, 10))


class QuitDuringPreview(unittest.TestCase):
    """A preview still waiting on the network does not hold the tray's Quit."""

    def test_quit_is_prompt_while_a_page_hangs(self):
        shutil.rmtree(config_dir(), ignore_errors=True)
        shutil.rmtree(data_dir(), ignore_errors=True)
        os.makedirs(config_dir())
        with open(os.path.join(config_dir(), "settings.json"), "w") as f:
            f.write('{"linkPreviews": true}')
        server = PageServer()
        tray = TrayWatcher()
        prog = Program()
        try:
            wait_until(started_pid, 10, what="start-up log line")
            tray.wait_item()
            # What is on the clipboard at the capture loop's first pass counts
            # as there before the start: copy until the loop takes a copy.
            wait_until(lambda: copy_text("before the link") or db_rows(
                "SELECT count(*) FROM clips WHERE text = 'before the link'")[0][0], 10, interval=0.5,
                       what="capture running")
            copy_text(server.url("/hang"))
            self.assertTrue(server.hanging.wait(10), "the preview never asked for the page")
            items = dict((label, i) for i, label, _ in tray.menu_items())
            start = time.monotonic()
            tray.click(items["Quit Quendaro"])
            self.assertEqual(prog.wait(10), 0)
            # The client's own limit is 8 s; the exit must not wait for it.
            self.assertLess(time.monotonic() - start, 5)
        finally:
            prog.stop()
            tray.close()
            server.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
