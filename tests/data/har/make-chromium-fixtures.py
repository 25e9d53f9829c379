#!/usr/bin/python3
"""Records chromium-text-readings.har: headless Chromium, driven over the DevTools protocol,
fetches bodies of known bytes from a loopback origin; each entry's text is what Chromium gives
for it (Network.getResponseBody, Network.getRequestPostData), placed as its DevTools HAR export
places it. The origin prints the bytes it sent and received, the figures the tests expect.

Usage: make-chromium-fixtures.py [OUTPUT.har]   (needs Debian's chromium and python3-websockets)
"""
import asyncio
import datetime
import http.server
import itertools
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

import websockets

# Response bodies by path: (Content-Type, bytes).
RESPONSES = {
    "/utf8-no-charset": ("text/plain", "süß:äöü ÄÖÜ!".encode("utf-8")),
    "/latin1-no-charset": ("text/plain", "Grüße aus Köln: äöü!".encode("latin-1")),
    "/utf8-charset": ("text/plain; charset=utf-8", "süß:äöü ÄÖÜ!".encode("utf-8")),
}
# Request bodies: (path, Content-Type, bytes).
REQUESTS = [
    ("/echo/gbk", "text/plain; charset=gbk", "你好世界中文!".encode("gbk")),
    ("/echo/utf8-no-charset", "text/plain", "café crème brûlée".encode("utf-8")),
    ("/echo/latin1-no-charset", "text/plain", "Grüße aus Köln: äöü!".encode("latin-1")),
]
PAGE = b"<!doctype html><meta charset=utf-8><title>fixtures</title>"

log = []


class Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send_body(self, content_type, body):
        self.send_response(200)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path in RESPONSES:
            content_type, body = RESPONSES[self.path]
            log.append(("sent", self.path, body))
            self.send_body(content_type, body)
        else:
            self.send_body("text/html; charset=utf-8", PAGE)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        log.append(("received", self.path, body))
        self.send_body("text/plain", b"ok")

    def log_message(self, *args):
        pass


class DevTools:
    def __init__(self, socket):
        self.socket = socket
        self.ids = itertools.count(1)
        self.waiting = {}
        self.events = []

    async def pump(self):
        async for message in self.socket:
            message = json.loads(message)
            if "id" in message:
                self.waiting.pop(message["id"]).set_result(message)
            else:
                self.events.append(message)

    async def call(self, method, session=None, **params):
        number = next(self.ids)
        future = asyncio.get_running_loop().create_future()
        self.waiting[number] = future
        command = {"id": number, "method": method, "params": params}
        if session:
            command["sessionId"] = session
        await self.socket.send(json.dumps(command))
        answer = await future
        if "error" in answer:
            raise RuntimeError(f"{method}: {answer['error']}")
        return answer["result"]


def headers(mapping):
    return [{"name": k, "value": v} for k, v in mapping.items()]


async def record(port, endpoint):
    async with websockets.connect(endpoint, max_size=None) as socket:
        tools = DevTools(socket)
        pump = asyncio.create_task(tools.pump())
        target = await tools.call("Target.createTarget", url="about:blank")
        session = (await tools.call("Target.attachToTarget", targetId=target["targetId"],
                                    flatten=True))["sessionId"]
        await tools.call("Network.enable", session)
        await tools.call("Page.enable", session)
        origin = f"http://127.0.0.1:{port}"
        await tools.call("Page.navigate", session, url=origin + "/")
        while not any(e["method"] == "Page.loadEventFired" for e in tools.events):
            await asyncio.sleep(0.05)
        script = ["(async () => {"]
        for path in RESPONSES:
            script.append(f"await (await fetch('{path}')).arrayBuffer();")
        for path, content_type, body in REQUESTS:
            script.append(f"await (await fetch('{path}', {{method: 'POST', headers: "
                          f"{{'Content-Type': '{content_type}'}}, "
                          f"body: new Uint8Array({list(body)})}})).arrayBuffer();")
        script.append("})()")
        await tools.call("Runtime.evaluate", session, expression="\n".join(script),
                         awaitPromise=True)
        paths = set(RESPONSES) | {r[0] for r in REQUESTS}
        finished = lambda: {e["params"]["requestId"] for e in tools.events
                            if e["method"] == "Network.loadingFinished"}
        sent = {e["params"]["requestId"]: e["params"] for e in tools.events
                if e["method"] == "Network.requestWillBeSent"
                and e["params"]["request"]["url"].removeprefix(origin) in paths}
        while not set(sent) <= finished():
            await asyncio.sleep(0.05)
        def by_request(method):
            return {e["params"]["requestId"]: e["params"] for e in tools.events
                    if e["method"] == method}
        received = by_request("Network.responseReceived")
        done = by_request("Network.loadingFinished")
        # DevTools shows the headers as they went over the wire once it has them.
        sent_raw = by_request("Network.requestWillBeSentExtraInfo")
        received_raw = by_request("Network.responseReceivedExtraInfo")
        decoded_size = {}
        for e in tools.events:
            if e["method"] == "Network.dataReceived":
                key = e["params"]["requestId"]
                decoded_size[key] = decoded_size.get(key, 0) + e["params"]["dataLength"]

        entries = []
        for request_id, will in sent.items():
            request, response = will["request"], received[request_id]["response"]
            request_headers = sent_raw.get(request_id, {}).get("headers", request["headers"])
            response_headers = received_raw.get(request_id, {}).get("headers",
                                                                    response["headers"])
            entry_request = {
                "method": request["method"], "url": request["url"],
                "httpVersion": response["protocol"], "headers": headers(request_headers),
                "queryString": [], "cookies": [], "headersSize": -1, "bodySize": 0,
            }
            if request.get("hasPostData"):
                # The text the protocol gives for the body, with the request's Content-Type as
                # its mime type; its size counted in UTF-8, as DevTools counts it.
                text = request.get("postData")
                if text is None:
                    post = await tools.call("Network.getRequestPostData", session,
                                            requestId=request_id)
                    if post.get("base64Encoded"):
                        sys.exit(f"{request['url']}: post data only as Base64")
                    text = post["postData"]
                entry_request["postData"] = {
                    "mimeType": request["headers"].get("Content-Type", ""), "text": text}
                entry_request["bodySize"] = len(text.encode("utf-8"))
            body = await tools.call("Network.getResponseBody", session, requestId=request_id)
            content = {"size": decoded_size.get(request_id, 0), "mimeType": response["mimeType"],
                       "text": body["body"]}
            if body["base64Encoded"]:
                content["encoding"] = "base64"
            elapsed = (done[request_id]["timestamp"] - will["timestamp"]) * 1000
            started = datetime.datetime.fromtimestamp(will["wallTime"], datetime.timezone.utc)
            entries.append({
                "startedDateTime": started.isoformat(timespec="milliseconds").replace(
                    "+00:00", "Z"),
                "time": elapsed,
                "request": entry_request,
                "response": {
                    "status": response["status"], "statusText": response["statusText"],
                    "httpVersion": response["protocol"], "headers": headers(response_headers),
                    "cookies": [], "content": content, "redirectURL": "", "headersSize": -1,
                    "bodySize": -1},
                "cache": {}, "timings": {"send": 0, "wait": elapsed, "receive": 0},
            })
        pump.cancel()
        return entries


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "chromium-text-readings.har")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = subprocess.Popen([
            "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-port=0",
            # Nothing but the loopback origin resolves.
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port_file = os.path.join(profile, "DevToolsActivePort")
            while not os.path.exists(port_file) or len(open(port_file).read().split()) < 2:
                if chromium.poll() is not None:
                    sys.exit("chromium exited")
                time.sleep(0.05)
            devtools_port, path = open(port_file).read().split()[:2]
            entries = asyncio.run(record(server.server_address[1],
                                         f"ws://127.0.0.1:{devtools_port}{path}"))
        finally:
            chromium.terminate()
            chromium.wait()
    server.shutdown()
    version = subprocess.run(["chromium", "--version"], capture_output=True, text=True).stdout
    archive = {"log": {"version": "1.2",
                       "creator": {"name": "WebInspector", "version": "537.36"},
                       "comment": version.strip(),
                       "pages": [], "entries": entries}}
    with open(output, "w", encoding="utf-8") as file:
        json.dump(archive, file, ensure_ascii=False, indent=1)
        file.write("\n")
    for direction, path, body in log:
        print(f"{direction} {path} {len(body)} bytes: {body.hex(' ')}")


if __name__ == "__main__":
    main()
