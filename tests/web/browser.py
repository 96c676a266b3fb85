"""Debian's Chromium, headless, driven through its DevTools protocol over a pipe, and a local web
server for a folder: what the web tests and the benchmark share."""

import base64
import functools
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import tempfile
import threading
import time

CHROMIUM = "/usr/lib/chromium/chromium"


def find_chromium():
    for path in (CHROMIUM, shutil.which("chromium") or ""):
        if path and os.access(path, os.X_OK):
            return path
    return None


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class Server:
    """Serves a folder on 127.0.0.1 at a free port until closed."""

    def __init__(self, folder):
        handler = functools.partial(_QuietHandler, directory=folder)
        socketserver.TCPServer.allow_reuse_address = True
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ProtocolError(Exception):
    pass


class Browser:
    """One headless Chromium with a new profile; one page target attached."""

    def __init__(self, chromium=None):
        self.profile = tempfile.mkdtemp(prefix="kestrovania-chromium-")
        to_child_r, self._to_child = os.pipe()
        self._from_child, from_child_w = os.pipe()
        args = [chromium or find_chromium(), "--headless=new", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                "--window-size=800,700", "--mute-audio", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def descriptors():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.process = subprocess.Popen(args, preexec_fn=descriptors, pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self._buffer = b""
        self._next_id = 0
        self.events = []
        self.session = None
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True)["sessionId"]
        self.target = page["targetId"]

    def _send(self, message):
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._to_child, data):]

    def _receive(self):
        while b"\0" not in self._buffer:
            chunk = os.read(self._from_child, 1 << 20)
            if not chunk:
                raise ProtocolError("chromium closed its pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=True, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        self._send(message)
        while True:
            reply = self._receive()
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise ProtocolError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def pump(self, seconds):
        """Collects the events that come within the given time."""
        self.evaluate("new Promise(r => setTimeout(r, %d))" % int(seconds * 1000))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise ProtocolError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def console_lines(self):
        lines = []
        for event in self.events:
            if event["method"] == "Runtime.consoleAPICalled":
                text = " ".join(str(a.get("value", a.get("description", "")))
                                for a in event["params"]["args"])
                lines.append((event["params"]["type"], text))
        return lines

    def errors(self):
        found = [text for kind, text in self.console_lines() if kind in ("error", "assert")]
        for event in self.events:
            if event["method"] == "Runtime.exceptionThrown":
                found.append(str(event["params"]["exceptionDetails"]))
            elif event["method"] == "Log.entryAdded" and event["params"]["entry"]["level"] == "error":
                found.append(event["params"]["entry"]["text"])
        return found

    def log_lines(self):
        """The game's log lines as the console got them, without their time stamps."""
        return [text for kind, text in self.console_lines() if kind == "log"]

    def key(self, kind, key, code, key_code, modifiers=0, location=0):
        self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                  windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code,
                  modifiers=modifiers, location=location)

    def pixels_of(self, expression):
        """The pixels of a canvas or image of the page (an expression), as RGBA bytes."""
        data = self.evaluate(
            "(() => { const c = %s;"
            " const t = document.createElement('canvas'); t.width = c.width; t.height = c.height;"
            " const x = t.getContext('2d'); x.drawImage(c, 0, 0);"
            " const d = x.getImageData(0, 0, c.width, c.height).data; let s = '';"
            " for (let i = 0; i < d.length; i += 8192)"
            "   s += String.fromCharCode.apply(null, d.subarray(i, i + 8192));"
            " return btoa(s); })()" % expression)
        return base64.b64decode(data)

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except (ProtocolError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_child)
        os.close(self._from_child)
        shutil.rmtree(self.profile, ignore_errors=True)


def open_page(url, before_load=None):
    """A browser showing url, with console and errors recorded from the start."""
    browser = Browser()
    browser.call("Runtime.enable")
    browser.call("Log.enable")
    browser.call("Page.enable")
    if before_load:
        browser.call("Page.addScriptToEvaluateOnNewDocument", source=before_load)
    browser.started = time.monotonic()
    browser.call("Page.navigate", url=url)
    return browser
