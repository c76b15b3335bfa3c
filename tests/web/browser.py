"""A page served over HTTP and opened in Debian's Chromium, headless, driven
through its DevTools protocol: what the web tests and the web benchmark share.

    with Showing(folder) as show:       # python3 -m http.server on a free port
        page = show.open("?seed=1&clock=steps")
        page.evaluate("varoState().state")

Each Showing has a fresh browser profile and its own server; both end with it,
whatever happens. Every console error and uncaught exception of the page is
kept in page.errors.
"""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--mute-audio", "--remote-debugging-port=0",
    "--window-size=800,600",
]


class PageError(Exception):
    pass


def _start(command, ready_pattern, log, timeout=30):
    """Starts `command` in a process group of its own, its output going to
    the file `log`, and waits for a line of it matching `ready_pattern`."""
    with open(log, "w") as out:
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        with open(log) as f:
            found = re.search(ready_pattern, f.read())
        if found:
            return process, found
        time.sleep(0.05)
    _stop(process)
    with open(log) as f:
        raise PageError("%s did not start: %s" % (command[0], f.read()[-600:]))


def _stop(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


class Page:
    """One tab, through its own DevTools websocket."""

    def __init__(self, ws_url, page_domains=True):
        self.ws = websocket.create_connection(ws_url, timeout=120, suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.errors = []
        if page_domains:
            self.send("Runtime.enable")
            self.send("Log.enable")
            self.send("Page.enable")

    def close(self):
        """Closes the tab and the connection to it."""
        try:
            if self.ws.connected:
                self.send("Page.close")
        except Exception:
            pass   # gone already
        self.ws.close()

    def _note(self, message):
        method, params = message.get("method"), message.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.errors.append("console: " + " ".join(str(a.get("value", a.get("description", "")))
                                                      for a in params.get("args", [])))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            self.errors.append("exception: " + details.get("exception", {}).get("description", details.get("text", "")))
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            self.errors.append("log (%s): %s %s" % (entry.get("source"), entry.get("text"), entry.get("url", "")))
        self.events.append(message)

    def send(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise PageError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self._note(message)

    def wait_event(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        for message in self.events:
            if message.get("method") == method:
                self.events.remove(message)
                return message
        self.ws.settimeout(timeout)
        try:
            while time.monotonic() < deadline:
                message = json.loads(self.ws.recv())
                self._note(message)
                if message.get("method") == method:
                    self.events.remove(message)
                    return message
        finally:
            self.ws.settimeout(120)
        raise PageError("no %s within %d s" % (method, timeout))

    def evaluate(self, expression, timeout=120):
        """The value of a JavaScript expression, promises awaited."""
        result = self.send("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True,
                           timeout=timeout * 1000)
        if "exceptionDetails" in result:
            raise PageError("%s: %s" % (expression, result["exceptionDetails"].get("exception", {})
                                        .get("description", result["exceptionDetails"].get("text"))))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30, poll=0.02):
        """Waits until `expression` is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise PageError("still false after %d s: %s" % (timeout, expression))
            time.sleep(poll)

    def navigate(self, url):
        self.send("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")

    def set_viewport(self, width, height, touch=False):
        """The page's window as `width` by `height` CSS pixels, as a phone
        (a touch screen and no mouse) when `touch`."""
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=touch)
        self.send("Emulation.setTouchEmulationEnabled", enabled=touch, maxTouchPoints=5 if touch else 1)

    def state(self):
        return self.evaluate("document.body.dataset.state")

    def key(self, key, code=None, key_code=0, text=None):
        """A key pressed and let go, as the keyboard sends it; one that
        types `text` (Enter, Space) also presses a focused button."""
        for kind in ("keyDown", "keyUp"):
            extra = {"text": text} if text and kind == "keyDown" else {}
            self.send("Input.dispatchKeyEvent", type=kind, key=key, code=code or key,
                      windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code, **extra)

    def middle_of(self, selector):
        return self.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect(); "
                             "return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))

    def click(self, selector):
        """A mouse click in the middle of the element `selector`."""
        box = self.middle_of(selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)

    def tap(self, selector):
        """A touch on the middle of the element `selector`, as a finger gives it."""
        box = self.middle_of(selector)
        self.send("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": box[0], "y": box[1]}])
        self.send("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def canvas_rgb(self):
        """The canvas's pixels as RGB bytes, row after row."""
        data = self.evaluate("""(() => {
            const c = document.getElementById('film');
            const rgba = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            const rgb = new Uint8Array(rgba.length / 4 * 3);
            for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
                rgb[j] = rgba[i]; rgb[j + 1] = rgba[i + 1]; rgb[j + 2] = rgba[i + 2];
            }
            let text = '';
            for (let i = 0; i < rgb.length; i += 0x8000)
                text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
            return btoa(text);
        })()""")
        return base64.b64decode(data)


class Showing:
    """A folder served on a free port of this machine and a fresh headless
    Chromium to open it in."""

    def __init__(self, folder, chromium="chromium", flags=(), server=None):
        self.folder = folder
        # Serves the folder, given a port, --bind and --directory as
        # http.server takes them, and says "port N" when it listens.
        self.server_command = server or [sys.executable, "-u", "-m", "http.server"]
        self.chromium = chromium
        self.flags = list(flags)
        self.server = self.browser = None
        self.profile = None
        self.pages = []

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="varo-chromium-")
        try:
            self.server, found = _start(self.server_command + ["0", "--bind", "127.0.0.1",
                                                               "--directory", self.folder], r"port (\d+)",
                                        os.path.join(self.profile, "server.log"))
            self.address = "http://127.0.0.1:%s/" % found.group(1)
            self.browser, found = _start([self.chromium] + CHROMIUM_FLAGS + self.flags +
                                         ["--user-data-dir=" + os.path.join(self.profile, "profile"), "about:blank"],
                                         r"DevTools listening on ws://[^:]+:(\d+)/",
                                         os.path.join(self.profile, "chromium.log"))
        except BaseException:
            self.__exit__()
            raise
        self.devtools = "http://127.0.0.1:%s" % found.group(1)
        with urllib.request.urlopen(self.devtools + "/json/version", timeout=30) as reply:
            self.browser_ws = json.load(reply)["webSocketDebuggerUrl"]
        return self

    def __exit__(self, *unused):
        for page in self.pages:
            try:
                page.close()
            except Exception:
                pass
        if self.browser:
            _stop(self.browser)
        if self.server:
            _stop(self.server)
        if self.profile:
            shutil.rmtree(self.profile, ignore_errors=True)

    def browser_session(self):
        """A connection to the browser itself (for tracing), closed with the Showing."""
        session = Page(self.browser_ws, page_domains=False)
        self.pages.append(session)
        return session

    def open_blank(self):
        """A new tab on an empty page."""
        request = urllib.request.Request(self.devtools + "/json/new?about:blank", method="PUT")
        with urllib.request.urlopen(request, timeout=30) as reply:
            target = json.load(reply)
        page = Page(target["webSocketDebuggerUrl"])
        self.pages.append(page)
        return page

    def open(self, query="", before=None, cache=True):
        """A new tab on the page, loaded; the address's options in `query`,
        the script `before` run ahead of the page's own, and the browser's
        cache left out unless `cache`."""
        page = self.open_blank()
        if before:
            page.send("Page.addScriptToEvaluateOnNewDocument", source=before)
        if not cache:
            page.send("Network.enable")
            page.send("Network.setCacheDisabled", cacheDisabled=True)
        page.navigate(self.address + query)
        return page
