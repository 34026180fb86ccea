"""An https release feed on 127.0.0.1 for the updater tests.

feed_server.py ROOT CERT KEY: serves the files under ROOT; a file NAME.redirect
answers NAME with a 302 to the address it holds, NAME.stall answers with
the start of a body and then nothing more, NAME.endless with as many zero
bytes as it names and no Content-Length, and NAME.delay makes NAME wait as
many seconds as it names. Prints "port N" once listening,
then one "GET /path" line per request, flushed at once.
"""
import http.server
import os
import shutil
import ssl
import sys
import time

ROOT, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET " + self.path, flush=True)
        path = os.path.join(ROOT, self.path.lstrip("/"))
        if os.path.isfile(path + ".redirect"):
            with open(path + ".redirect") as f:
                self.send_response(302)
                self.send_header("Location", f.read().strip())
                self.send_header("Content-Length", "0")
                self.end_headers()
            return
        if os.path.isfile(path + ".stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"{" * 10)
            self.wfile.flush()
            time.sleep(3600)
            return
        if os.path.isfile(path + ".endless"):
            with open(path + ".endless") as f:
                left = int(f.read())
            self.send_response(200)
            self.end_headers()
            chunk = bytes(1 << 20)
            try:
                while left > 0:
                    self.wfile.write(chunk[: min(left, len(chunk))])
                    left -= len(chunk)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        if os.path.isfile(path + ".delay"):
            with open(path + ".delay") as f:
                time.sleep(float(f.read()))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            self.send_response(200)
            self.send_header("Content-Length", str(os.fstat(f.fileno()).st_size))
            self.end_headers()
            try:
                shutil.copyfileobj(f, self.wfile)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
