#!/usr/bin/env python3
"""A crowd of slow clients of the proxy, all on 127.0.0.1, for the descriptor tests.

Usage: crowd.py KIND COUNT PROXY_PORT TARGET_PORT [returns|stays]
KIND is one of:
  headless  a request head that never ends
  longpoll  a whole GET for TARGET_PORT/hold, which the origin answers late
  body      a POST head for 1 MB, 1 KB of it, then nothing
  tls       a CONNECT to TARGET_PORT, a TLS handshake with the proxy, then silence
  hello     a CONNECT to TARGET_PORT, the start of a TLS handshake, then silence
  relay     a CONNECT to TARGET_PORT, a line that is neither TLS nor HTTP, then silence
A client that returns (the default) comes back a second after each close; one that stays
holds its first connection and is gone once the proxy closes it. Prints "READY" a second after
every client has made its first try (time for the proxy to act on it), then runs until
killed.
"""
import asyncio
import resource
import ssl
import sys

# One context for all: making one loads the system's certificates, which takes a while.
TLS = ssl.create_default_context()
TLS.check_hostname = False
TLS.verify_mode = ssl.CERT_NONE


async def one(kind, proxy, target, returns, tried):
    first = True
    while first or returns:
        writer = None
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", proxy)
            origin = b"http://127.0.0.1:%d" % target
            if kind == "headless":
                writer.write(b"GET " + origin + b"/ HTTP/1.1\r\nHost: a\r\n")
            elif kind == "longpoll":
                writer.write(b"GET " + origin + b"/hold HTTP/1.1\r\nHost: a\r\n\r\n")
            elif kind == "body":
                writer.write(b"POST " + origin + b"/ HTTP/1.1\r\nHost: a\r\n"
                             b"Content-Length: 1000000\r\n\r\n" + b"b" * 1024)
            elif kind == "relay":
                writer.write(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: a\r\n\r\n" % target)
                await reader.readuntil(b"\r\n\r\n")
                writer.write(b"hello\r\n")
            elif kind == "tls":
                writer.write(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: a\r\n\r\n" % target)
                await reader.readuntil(b"\r\n\r\n")
                await writer.start_tls(TLS, server_hostname="localhost")
            elif kind == "hello":
                writer.write(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: a\r\n\r\n" % target)
                await reader.readuntil(b"\r\n\r\n")
                # A handshake record that announces more than it brings.
                writer.write(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
            await writer.drain()
            if first:
                first = False
                tried.release()
            await reader.read()
        except (OSError, asyncio.IncompleteReadError, ssl.SSLError, ValueError):
            pass
        finally:
            if writer:
                writer.transport.abort()
        if first:
            first = False
            tried.release()
        await asyncio.sleep(1)


async def main(kind, count, proxy, target, returns):
    tried = asyncio.Semaphore(0)
    tasks = [asyncio.create_task(one(kind, proxy, target, returns, tried)) for _ in range(count)]
    for _ in range(count):
        await tried.acquire()
    await asyncio.sleep(1)
    print("READY", flush=True)
    await asyncio.gather(*tasks)
    await asyncio.Event().wait()


if __name__ == "__main__":
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    returns = len(sys.argv) < 6 or sys.argv[5] == "returns"
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), returns))
