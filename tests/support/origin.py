#!/usr/bin/env python3
"""A small HTTP/1.1 origin for the engine's end-to-end tests, on 127.0.0.1 only.

Prints the port it listens on, then serves until killed:
  /echo           method, target, headers and body of the request, as text
  /gzip           a gzip-encoded text body
  /cookies        two Set-Cookie headers
  /redirect       302 to /echo
  /missing        404
  /status/N       status N with an empty body
  /large?size=N   N bytes of "0123456789"
  /slow           three chunks with pauses, chunked
  /video?size=N   N bytes labelled video/mp4
  /drop           a head with a Content-Length, then the connection is cut
"""
import gzip
import socketserver
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs


class Origin(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        size = int(query.get("size", ["0"])[0])
        body = self.body()
        if url.path == "/echo":
            text = f"{self.command} {self.path}\n".encode()
            for name, value in self.headers.items():
                text += f"{name}: {value}\n".encode()
            self.send(200, text + b"\n" + body, [("Content-Type", "text/plain")])
        elif url.path == "/gzip":
            self.send(200, gzip.compress(b"hello gzip " * 100),
                      [("Content-Type", "text/plain"), ("Content-Encoding", "gzip")])
        elif url.path == "/cookies":
            self.send(200, b"ok", [("Set-Cookie", "a=1; Path=/"), ("Set-Cookie", "b=2; Path=/")])
        elif url.path == "/redirect":
            self.send(302, b"", [("Location", "/echo")])
        elif url.path == "/missing":
            self.send(404, b"nothing here", [("Content-Type", "text/plain")])
        elif url.path.startswith("/status/"):
            self.send(int(url.path[8:]))
        elif url.path == "/large":
            self.send(200, (b"0123456789" * (size // 10 + 1))[:size],
                      [("Content-Type", "application/octet-stream")])
        elif url.path == "/video":
            self.send(200, (b"v" * size), [("Content-Type", "video/mp4")])
        elif url.path == "/slow":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"one ", b"two ", b"three"):
                self.wfile.write(b"%X\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.2)
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/drop":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"partial")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        else:
            self.send(404)

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_PATCH = do_OPTIONS = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", 0), Origin)
    print(server.server_address[1], flush=True)
    server.serve_forever()
