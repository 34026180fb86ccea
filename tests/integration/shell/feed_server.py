"""An https release feed on 127.0.0.1 for the updater tests.

feed_server.py ROOT CERT KEY: serves the files under ROOT; a file NAME.redirect
answers NAME with a 302 to the address it holds. Prints "port N" once
listening, then one "GET /path" line per request, flushed at once.
"""
import http.server
import os
import ssl
import sys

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
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
