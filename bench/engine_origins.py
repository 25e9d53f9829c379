#!/usr/bin/env python3
"""Origins for the engine load benchmark (engine_load), all on 127.0.0.1.

Usage: engine_origins.py HTTP_PORT FLOOD_PORT BOMB_FILE
HTTP_PORT serves:
  /endless  a chunked body that never ends
  /bomb     BOMB_FILE with Content-Encoding: gzip
  /upload   reads the request body (Content-Length) and answers 200 with its size
  /ws       a WebSocket upgrade after which the server sends binary frames without end
FLOOD_PORT sends bytes without end to whoever connects (for CONNECT tunnels).
Every connection ends when its peer goes away.
"""
import asyncio
import base64
import hashlib
import sys

CHUNK = b"x" * 65536


async def read_head(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return method, target, headers


async def http(reader, writer, bomb):
    try:
        method, target, headers = await read_head(reader)
        path = target.split("://", 1)[-1]
        path = path[path.find("/"):] if "/" in path else "/"
        if path.startswith("/endless"):
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n")
            frame = b"%x\r\n" % len(CHUNK) + CHUNK + b"\r\n"
            while True:
                writer.write(frame)
                await writer.drain()
        elif path.startswith("/bomb"):
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(bomb))
            writer.write(bomb)
            await writer.drain()
        elif path.startswith("/upload"):
            left = int(headers.get("content-length", "0"))
            total = 0
            while left > 0:
                piece = await reader.read(min(left, 1 << 20))
                if not piece:
                    break
                left -= len(piece)
                total += len(piece)
            body = b"%d" % total
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(body) + body)
            await writer.drain()
        elif path.startswith("/ws"):
            key = headers.get("sec-websocket-key", "")
            accept = base64.b64encode(hashlib.sha1(
                (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            frame = bytes([0x82, 126]) + (16384).to_bytes(2, "big") + b"w" * 16384
            while True:
                writer.write(frame * 4)
                await writer.drain()
        else:
            writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError, ValueError):
        pass
    finally:
        writer.close()


async def flood(reader, writer):
    try:
        while True:
            writer.write(CHUNK)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def main():
    http_port, flood_port, bomb_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(bomb_file, "rb") as f:
        bomb = f.read()
    a = await asyncio.start_server(lambda r, w: http(r, w, bomb), "127.0.0.1", http_port)
    b = await asyncio.start_server(flood, "127.0.0.1", flood_port)
    print("ready", flush=True)
    async with a, b:
        await asyncio.gather(a.serve_forever(), b.serve_forever())


asyncio.run(main())
