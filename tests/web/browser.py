"""A page served over HTTP and opened in a real browser, headless: Debian's
Chromium driven through its DevTools protocol, or Firefox ESR driven through
WebDriver BiDi. What the web tests and the web benchmark share.

    with Showing(folder, "firefox") as show:   # python3 -m http.server on a free port
        page = show.open("?seed=1&clock=steps")
        page.evaluate("varoState().state")

Each Showing has a fresh browser profile and its own server; both end with it,
whatever happens. Every console error and uncaught exception of the page is
kept in page.errors. Either browser plays its sound into a PulseAudio server
of the Showing's own (a null sink, whose monitor a test may record), as a
viewer's desktop has it, or, with sound=False, finds no sound server and no
other output; Chromium, which then plays into a stand-in output of its own,
never lets the page's AudioContext run.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request

import websocket

import ending
from sound_server import PulseServer

ENGINES = ("chromium", "firefox")

CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--remote-debugging-port=0",
    "--window-size=800,600",
]


FIREFOX = "firefox-esr"
FIREFOX_PREFS = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "browser.tabs.warnOnClose": False,
    # Sound may start without a gesture, as Chromium's tests click Play for real.
    "media.autoplay.default": 0,
    "media.autoplay.block-webaudio": False,
    # Only the Showing's own sound server: never a device of the machine.
    "media.cubeb.backend": "pulse",
}
# What keeps a Chromium page's AudioContext from ever running: a context that
# is suspended as it is made and will not resume, as with no device.
CHROMIUM_SOUNDLESS = """(() => {
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    constructor(options) { super(options); super.suspend(); }
    resume() { return new Promise(() => {}); }
  };
})();"""
# Every AudioContext the page makes, in window.varoContexts, for a test to
# take its sound away during the film.
CONTEXTS_KEPT = """(() => {
  const Made = window.AudioContext;
  window.varoContexts = [];
  window.AudioContext = class extends Made {
    constructor(options) { super(options); window.varoContexts.push(this); }
  };
})();"""
# What only the tests and benchmarks add to the page (the stepped clock,
# the measures, window.varoState), run in every page before its own scripts.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_hooks.js")) as _hooks:
    PAGE_HOOKS = _hooks.read()
# WebDriver's codes of the keys the tests press that are not a character.
BIDI_KEYS = {"Escape": "\ue00c", "Enter": "\ue007", "ArrowDown": "\ue015"}


class PageError(Exception):
    pass


class NoAnswer(Exception):
    """The browser left a command unanswered: its page, or the browser,
    is stuck. Nothing more is sent to it; the Showing's end kills it."""


# A command's answer comes in milliseconds; this long without one, even on
# a loaded machine, means it is never coming.
ANSWER_S = 60


def _start(command, ready_pattern, log, timeout=30, env=None):
    """Starts `command` in a process group of its own, its output going to
    the file `log`, and waits for a line of it matching `ready_pattern`."""
    with open(log, "w") as out:
        process = ending.start(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        with open(log) as f:
            found = re.search(ready_pattern, f.read())
        if found:
            return process, found
        time.sleep(0.05)
    ending.stop(process)
    with open(log) as f:
        raise PageError("%s did not start: %s" % (command[0], f.read()[-600:]))


def _answer(link, ident, command, wait, browser, method, expression=None):
    """The message answering `command` (numbered `ident`) on `link`'s
    websocket, the others on the way noted; NoAnswer after `wait` seconds
    without it, and from then on at once, as the browser will not recover."""
    if link.stuck:
        raise NoAnswer("%s was already stuck on %s" % (browser, link.stuck))
    asked = method + (" of %s" % json.dumps(expression[:120]) if expression else "")
    deadline = time.monotonic() + wait
    link.ws.send(json.dumps(command))
    try:
        while True:
            link.ws.settimeout(max(0.1, deadline - time.monotonic()))
            message = json.loads(link.ws.recv())
            if message.get("id") == ident:
                return message
            link._note(message)
    except websocket.WebSocketTimeoutException:
        link.stuck = asked
        raise NoAnswer("%s gave no answer to %s within %d s" % (browser, asked, wait)) from None
    except (websocket.WebSocketConnectionClosedException, ConnectionError):
        link.stuck = asked
        raise NoAnswer("%s closed its connection before answering %s" % (browser, asked)) from None
    finally:
        if link.ws.connected:
            link.ws.settimeout(ANSWER_S)


class Page:
    """One tab, through its own DevTools websocket."""

    def __init__(self, ws_url, page_domains=True):
        self.ws = websocket.create_connection(ws_url, timeout=ANSWER_S, suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.errors = []
        self.stuck = None
        if page_domains:
            self.send("Runtime.enable")
            self.send("Log.enable")
            self.send("Page.enable")

    def close(self):
        """Closes the tab and the connection to it."""
        try:
            if self.ws.connected and not self.stuck:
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

    def send(self, method, answer_within=ANSWER_S, **params):
        self.next_id += 1
        ident = self.next_id
        message = _answer(self, ident, {"id": ident, "method": method, "params": params}, answer_within,
                          "Chromium", method, params.get("expression"))
        if "error" in message:
            raise PageError("%s: %s" % (method, message["error"]))
        return message.get("result", {})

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
        except websocket.WebSocketTimeoutException:
            pass
        finally:
            self.ws.settimeout(ANSWER_S)
        raise PageError("no %s within %d s" % (method, timeout))

    def evaluate(self, expression, timeout=ANSWER_S):
        """The value of a JavaScript expression, promises awaited."""
        result = self.send("Runtime.evaluate", answer_within=timeout + 10, expression=expression, awaitPromise=True,
                           returnByValue=True, timeout=timeout * 1000)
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

    def before_each_load(self, script):
        self.send("Page.addScriptToEvaluateOnNewDocument", source=script)

    def bypass_cache(self):
        self.send("Network.enable")
        self.send("Network.setCacheDisabled", cacheDisabled=True)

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

    def screenshot_png(self):
        """What the page's window shows, as PNG bytes."""
        return base64.b64decode(self.send("Page.captureScreenshot", format="png")["data"])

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


class BidiSession:
    """Firefox's one WebDriver BiDi connection, shared by its tabs: commands
    answered by id, events kept for the tab they came from."""

    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=ANSWER_S, suppress_origin=True)
        self.next_id = 0
        self.pages = {}
        self.stuck = None
        self.send("session.new", capabilities={})
        self.send("session.subscribe", events=["log.entryAdded"])

    def send(self, method, answer_within=ANSWER_S, **params):
        self.next_id += 1
        ident = self.next_id
        message = _answer(self, ident, {"id": ident, "method": method, "params": params}, answer_within,
                          "Firefox", method, params.get("expression"))
        if message.get("type") == "error":
            raise PageError("%s: %s: %s" % (method, message.get("error"), message.get("message")))
        return message.get("result", {})

    def _note(self, message):
        params = message.get("params", {})
        if message.get("method") != "log.entryAdded" or params.get("level") != "error":
            return
        page = self.pages.get(params.get("source", {}).get("context"))
        if page:
            kind = "exception" if params.get("type") == "javascript" else "console"
            page.errors.append("%s: %s" % (kind, params.get("text")))

    def close(self):
        try:
            if not self.stuck:
                self.send("session.end")
        except Exception:
            pass   # the browser is going anyway
        self.ws.close()


def _from_remote(value):
    """A WebDriver BiDi remote value as Python has it."""
    kind, inner = value.get("type"), value.get("value")
    if kind in ("undefined", "null"):
        return None
    if kind == "number":
        return {"NaN": float("nan"), "Infinity": float("inf"), "-Infinity": float("-inf"), "-0": -0.0}.get(inner, inner)
    if kind in ("string", "boolean"):
        return inner
    if kind == "bigint":
        return int(inner)
    if kind == "array":
        return [_from_remote(v) for v in inner or []]
    if kind == "object":
        return {k if isinstance(k, str) else _from_remote(k): _from_remote(v) for k, v in inner or []}
    return None


class BidiPage:
    """One Firefox tab, with the same calls as a Chromium Page."""

    def __init__(self, session):
        self.session = session
        self.context = session.send("browsingContext.create", type="tab")["context"]
        session.send("browsingContext.setViewport", context=self.context, viewport={"width": 800, "height": 600})
        self.errors = []
        session.pages[self.context] = self

    def close(self):
        try:
            if not self.session.stuck:
                self.session.send("browsingContext.close", context=self.context)
        except Exception:
            pass   # gone already
        self.session.pages.pop(self.context, None)

    def before_each_load(self, script):
        self.session.send("script.addPreloadScript", functionDeclaration="() => { %s }" % script,
                          contexts=[self.context])

    def bypass_cache(self):
        self.session.send("network.setCacheBehavior", cacheBehavior="bypass", contexts=[self.context])

    def evaluate(self, expression, timeout=ANSWER_S):
        """The value of a JavaScript expression, promises awaited."""
        result = self.session.send("script.evaluate", answer_within=timeout + 10, expression=expression,
                                   awaitPromise=True, target={"context": self.context}, resultOwnership="none",
                                   serializationOptions={"maxObjectDepth": 20})
        if result.get("type") == "exception":
            details = result.get("exceptionDetails", {})
            raise PageError("%s: %s" % (expression[:200], details.get("text")))
        return _from_remote(result["result"])

    def screenshot_png(self):
        """What the page's window shows, as PNG bytes."""
        return base64.b64decode(self.session.send("browsingContext.captureScreenshot", context=self.context)["data"])

    wait_for = Page.wait_for
    state = Page.state
    middle_of = Page.middle_of
    canvas_rgb = Page.canvas_rgb

    def navigate(self, url):
        self.session.send("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def _act(self, source):
        self.session.send("input.performActions", context=self.context, actions=[source])
        self.session.send("input.releaseActions", context=self.context)

    def set_viewport(self, width, height, touch=False):
        """The page's window as `width` by `height` CSS pixels. Firefox has
        no touch screen to emulate over BiDi: a phone is Chromium's case."""
        if touch:
            raise PageError("Firefox cannot be made a touch screen over WebDriver BiDi")
        self.session.send("browsingContext.setViewport", context=self.context,
                          viewport={"width": width, "height": height})

    def key(self, key, code=None, key_code=0, text=None):
        """A key pressed and let go; Enter and Space press a focused button
        as the keyboard's own do (`text` is Chromium's need)."""
        value = BIDI_KEYS.get(key, key)
        self._act({"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": value},
                                                                 {"type": "keyUp", "value": value}]})

    def _press(self, selector, pointer_type):
        x, y = (int(round(v)) for v in self.middle_of(selector))
        self._act({"type": "pointer", "id": pointer_type, "parameters": {"pointerType": pointer_type},
                   "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                               {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})

    def click(self, selector):
        """A mouse click in the middle of the element `selector`."""
        self._press(selector, "mouse")

    def tap(self, selector):
        """A touch on the middle of the element `selector`, as a finger gives it."""
        self._press(selector, "touch")


class Showing:
    """A folder served on a free port of this machine and a fresh headless
    browser to open it in: `engine` is "chromium" or "firefox"."""

    def __init__(self, folder, engine="chromium", flags=(), sound=True, chromium="chromium", server=None, cpus=None):
        if engine not in ENGINES:
            raise ValueError("no browser engine %r" % engine)
        self.folder = folder
        self.engine = engine
        # Serves the folder, given a port, --bind and --directory as
        # http.server takes them, and says "port N" when it listens.
        self.server_command = server or [sys.executable, "-u", "-m", "http.server"]
        self.chromium = chromium
        self.flags = list(flags)
        self.sound = sound
        # The cores the browser and its sound server are kept to ("2,3"),
        # as on a machine of that many; every core where None.
        self.cpus = cpus
        self.server = self.browser = self.pulse = self.bidi = None
        self.profile = None
        self.pages = []

    def __enter__(self):
        self.profile = ending.scratch("varo-%s-" % self.engine)
        try:
            self.server, found = _start(self.server_command + ["0", "--bind", "127.0.0.1",
                                                               "--directory", self.folder], r"port (\d+)",
                                        os.path.join(self.profile, "server.log"))
            self.address = "http://127.0.0.1:%s/" % found.group(1)
            if self.engine == "firefox":
                self._start_firefox()
            else:
                self._start_chromium()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start_chromium(self):
        self.browser, found = _start(self._on_cpus() + [self.chromium] + CHROMIUM_FLAGS + self.flags +
                                     ["--user-data-dir=" + os.path.join(self.profile, "profile"), "about:blank"],
                                     r"DevTools listening on ws://[^:]+:(\d+)/",
                                     os.path.join(self.profile, "chromium.log"), env=self._browser_env())
        self.devtools = "http://127.0.0.1:%s" % found.group(1)
        with urllib.request.urlopen(self.devtools + "/json/version", timeout=30) as reply:
            self.browser_ws = json.load(reply)["webSocketDebuggerUrl"]

    def _on_cpus(self):
        return ["taskset", "--cpu-list", self.cpus] if self.cpus else []

    def _browser_env(self):
        # A browser killed by a signal leaves its temporary files (Chromium's
        # singleton folder, Firefox's settings bundle): in the Showing's own
        # folder, which goes with it. Its sound goes to the Showing's own
        # PulseAudio server, or, with sound=False, to a server that is not
        # there.
        env = dict(os.environ, TMPDIR=self.profile)
        if self.sound:
            self.pulse = PulseServer(os.path.join(self.profile, "pulse"))
            env.update(self.pulse.client_env())
            if self.cpus:
                subprocess.run(["taskset", "--all-tasks", "--cpu-list", "--pid", self.cpus, str(self.pulse.proc.pid)],
                               stdout=subprocess.DEVNULL, check=True)
        else:
            env["PULSE_SERVER"] = "unix:" + os.path.join(self.profile, "no-sound-server")
        return env

    def _start_firefox(self):
        profile = os.path.join(self.profile, "profile")
        os.makedirs(profile)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in FIREFOX_PREFS.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        env = self._browser_env()
        self.browser, found = _start(self._on_cpus() + [FIREFOX, "--headless", "--no-remote", "--remote-debugging-port=0",
                                      "--profile", profile] + self.flags + ["about:blank"],
                                     r"WebDriver BiDi listening on (ws://[^\s]+)",
                                     os.path.join(self.profile, "firefox.log"), env=env)
        self.bidi = BidiSession(found.group(1) + "/session")

    def __exit__(self, *unused):
        for page in self.pages:
            try:
                page.close()
            except Exception:
                pass
        if self.bidi:
            self.bidi.close()
        if self.browser:
            ending.stop(self.browser)
        if self.pulse:
            self.pulse.stop()
        if self.server:
            ending.stop(self.server)
        if self.profile:
            shutil.rmtree(self.profile, ignore_errors=True)

    def browser_session(self):
        """A connection to Chromium itself (for tracing), closed with the Showing."""
        session = Page(self.browser_ws, page_domains=False)
        self.pages.append(session)
        return session

    def open_blank(self):
        """A new tab on an empty page, which has the page's test hooks
        (page_hooks.js) in every page it opens."""
        if self.engine == "firefox":
            page = BidiPage(self.bidi)
        else:
            request = urllib.request.Request(self.devtools + "/json/new?about:blank", method="PUT")
            with urllib.request.urlopen(request, timeout=30) as reply:
                target = json.load(reply)
            page = Page(target["webSocketDebuggerUrl"])
        self.pages.append(page)
        page.before_each_load(PAGE_HOOKS)
        return page

    def open(self, query="", before=None, cache=True):
        """A new tab on the page, loaded; the address's options in `query`,
        the script `before` run ahead of the page's own, and the browser's
        cache left out unless `cache`."""
        page = self.open_blank()
        if not self.sound and self.engine == "chromium":
            before = CHROMIUM_SOUNDLESS + "\n" + (before or "")
        if before:
            page.before_each_load(before)
        if not cache:
            page.bypass_cache()
        page.navigate(self.address + query)
        return page
