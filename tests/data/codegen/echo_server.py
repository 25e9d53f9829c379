#!/usr/bin/env python3
"""Loopback echo server for the generated-code tests: logs every request it gets (method,
target, header lines in order with their raw bytes, body) as one JSON line per request
into the file given as argument, answers 200, and prints its port on start. The body is read
as its head frames it: Content-Length bytes, or chunks. What it cannot read as a request (a
head it refuses, a body cut short of its Content-Length) is logged as {"error": ...}. A request to /replay (with any query) is answered with its body, sent as it is,
and the connection closed: a raw response for a client to read."""
import base64
import http.server
import json
import sys

LOG = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def __getattr__(self, name):
        if name.startswith('do_'):
            return self.echo
        raise AttributeError(name)

    def read_chunked(self):
        body = b''
        while True:
            size = int(self.rfile.readline().split(b';')[0], 16)
            if size == 0:
                while self.rfile.readline() not in (b'\r\n', b'\n', b''):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline()

    def send_error(self, code, message=None, explain=None):
        with open(LOG, 'a') as log:
            log.write(json.dumps({'error': code}) + '\n')
        super().send_error(code, message, explain)

    def echo(self):
        if 'chunked' in (self.headers.get('Transfer-Encoding') or '').lower():
            body = self.read_chunked()
        else:
            length = int(self.headers.get('Content-Length') or 0)
            body = self.rfile.read(length) if length else b''
            if len(body) != length:
                # The connection ended before the length the head gave.
                with open(LOG, 'a') as log:
                    log.write(json.dumps({'error': 'short body', 'length': length,
                                          'read': len(body)}) + '\n')
                self.close_connection = True
                return
        # http.server reads header bytes as Latin-1: encoding back gives the bytes sent.
        record = {
            'method': self.command,
            'target': self.path,
            'headers': [[k.encode('latin-1').hex(), v.encode('latin-1').hex()]
                        for k, v in self.headers.items()],
            'body': base64.b64encode(body).decode(),
        }
        with open(LOG, 'a') as log:
            log.write(json.dumps(record) + '\n')
        if self.path.split('?')[0] == '/replay':
            self.wfile.write(body)
            self.close_connection = True
            return
        answer = b'echoed'
        self.send_response(200)
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
