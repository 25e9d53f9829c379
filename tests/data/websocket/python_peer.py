"""Second real peer for the relay tests, on Debian's python3-websockets.

  python3 python_peer.py server [cert key]
      echo server (wss with the certificate and key); prints "PORT <n>"
  python3 python_peer.py client <proxyPort> <ws URL>
      opens a CONNECT tunnel through the proxy, then sends text and bytes, pings, and
      asks the server to close ("close-me"); prints one line per event.
  python3 python_peer.py large <proxyPort> <ws URL>
      the same tunnel; sends 3 MB of random bytes and right behind them a text, and says
      whether the echoes came back whole and in order.
  python3 python_peer.py large-close <proxyPort> <ws URL>
      the same tunnel; sends 3 MB and closes at once. The server prints the size of every
      binary message it gets ("got <n>").
"""
import os
import asyncio
import socket
import ssl
import sys

import websockets


async def serve(cert=None, key=None):
    async def echo(ws, path=None):
        async for message in ws:
            if isinstance(message, bytes):
                print("got", len(message), flush=True)
            if message == "close-me":
                await ws.close(4001, "server says bye")
                return
            await ws.send(message)

    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    async with websockets.serve(echo, "127.0.0.1", 0, ssl=context, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        await asyncio.Future()


def tunnel(proxy_port, host_port):
    sock = socket.create_connection(("127.0.0.1", proxy_port))
    sock.sendall(f"CONNECT {host_port} HTTP/1.1\r\nHost: {host_port}\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(1)
        if not chunk:
            raise RuntimeError("tunnel closed")
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(answer.decode())
    return sock


async def client(proxy_port, url):
    host_port = url.split("/")[2]
    sock = tunnel(proxy_port, host_port)
    async with websockets.connect(url, sock=sock, compression=None) as ws:
        print("open", flush=True)
        await ws.send("hello from python")
        print("text", await ws.recv(), flush=True)
        await ws.send(b"\x00\xffbytes")
        print("binary", (await ws.recv()).hex(), flush=True)
        pong = await ws.ping(b"py")
        await asyncio.wait_for(pong, 5)
        print("pong", flush=True)
        await ws.send("close-me")
        try:
            await ws.recv()
        except websockets.ConnectionClosed as closed:
            print("close", closed.code, closed.reason, flush=True)


async def large(proxy_port, url):
    host_port = url.split("/")[2]
    sock = tunnel(proxy_port, host_port)
    big = os.urandom(3 * 1024 * 1024)
    async with websockets.connect(url, sock=sock, compression=None, max_size=None) as ws:
        await ws.send(big)
        await ws.send("after")
        echoed = await ws.recv()
        print("large", "whole" if echoed == big else f"differs ({len(echoed)} bytes)", flush=True)
        print("text", await ws.recv(), flush=True)


async def large_then_close(proxy_port, url):
    host_port = url.split("/")[2]
    sock = tunnel(proxy_port, host_port)
    async with websockets.connect(url, sock=sock, compression=None, max_size=None) as ws:
        await ws.send(os.urandom(3 * 1024 * 1024))
    print("closed", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "server":
        asyncio.run(serve(*sys.argv[2:4]))
    elif sys.argv[1] == "large":
        asyncio.run(large(int(sys.argv[2]), sys.argv[3]))
    elif sys.argv[1] == "large-close":
        asyncio.run(large_then_close(int(sys.argv[2]), sys.argv[3]))
    else:
        asyncio.run(client(int(sys.argv[2]), sys.argv[3]))
