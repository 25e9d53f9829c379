#!/usr/bin/python3
"""Records mitmproxy-har-dump.har: curl fetches and posts bodies of known bytes through
mitmdump running the har_dump addon that Debian's mitmproxy package ships among its examples,
to and from a loopback origin. The origin prints the bytes it sent and received, the figures
the tests expect.

Usage: make-har-dump-fixture.py [OUTPUT.har]   (needs Debian's mitmproxy and curl)
"""
import gzip
import http.server
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ADDON = "/usr/share/doc/mitmproxy/examples/contrib/har_dump.py"

# Text, not "mostly binary" as har_dump judges it, which it would write as Base64.
LATIN1 = ("Grüße aus Köln, schöne Grüße! " * 20).encode("latin-1")[:400]
UTF8 = ("Crème brûlée for the café, please. " * 10).encode("utf-8")[:300]

# Response bodies by path: (Content-Type, bytes, gzip-coded on the wire).
RESPONSES = {
    "/latin1-gzip": ("text/plain", LATIN1, True),
    "/latin1-text": ("text/plain", LATIN1, False),
    "/utf8-gzip": ("text/plain; charset=utf-8", UTF8, True),
    "/json": ("application/json", '{"name": "café"}'.encode("utf-8"), False),
}
# Request bodies: (path, Content-Type, bytes, gzip-coded on the wire).
REQUESTS = [
    ("/echo/latin1", "text/plain", "Grüße aus Köln: äöü!".encode("latin-1"), False),
    ("/echo/utf8-gzip", "text/plain", "café crème brûlée".encode("utf-8"), True),
]

log = []


class Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send_body(self, content_type, body, coded):
        wire = gzip.compress(body, mtime=0) if coded else body
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if coded:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(wire)))
        self.end_headers()
        self.wfile.write(wire)

    def do_GET(self):
        content_type, body, coded = RESPONSES[self.path]
        log.append(("sent", self.path, body, len(gzip.compress(body, mtime=0)) if coded else None))
        self.send_body(content_type, body, coded)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.headers.get("Content-Encoding") == "gzip":
            body = gzip.decompress(body)
        log.append(("received", self.path, body, None))
        self.send_body("text/plain", b"ok", False)

    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    output = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "mitmproxy-har-dump.har"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    port = free_port()
    with tempfile.TemporaryDirectory() as confdir:
        proxy = subprocess.Popen(
            ["mitmdump", "--quiet", "--listen-host", "127.0.0.1", "--listen-port", str(port),
             "--set", f"confdir={confdir}", "-s", ADDON, "--set", f"hardump={output}"])
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", port)).close()
                    break
                except OSError:
                    time.sleep(0.1)
            curl = ["curl", "--silent", "--show-error", "--noproxy", "", "-x",
                    f"http://127.0.0.1:{port}", "-o", os.devnull]
            for path in RESPONSES:
                subprocess.run(curl + [origin + path], check=True)
            for path, content_type, body, coded in REQUESTS:
                wire = gzip.compress(body, mtime=0) if coded else body
                extra = ["-H", "Content-Encoding: gzip"] if coded else []
                subprocess.run(curl + ["-H", f"Content-Type: {content_type}"] + extra +
                               ["--data-binary", "@-", origin + path], input=wire, check=True)
        finally:
            # har_dump writes the file when mitmdump shuts down.
            proxy.send_signal(signal.SIGINT)
            proxy.wait(30)
    for kind, path, body, coded_size in log:
        coded = f" ({coded_size} bytes gzip-coded)" if coded_size else ""
        print(f"{kind} {path}: {len(body)} bytes{coded} {body.hex(' ')}")


if __name__ == "__main__":
    main()
