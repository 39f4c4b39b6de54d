"""A small DevTools-protocol client for Debian's headless chromium, enough to
open a page, evaluate script in it, collect its errors and take a screenshot.

The browser is found on PATH (chromium) or named by the CHROMIUM setting.
"""
import base64
import itertools
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

import websocket  # Debian: python3-websocket


def find_chromium():
    named = os.environ.get("CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


VIOLATION_RECORDER = """
window.policyViolations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.policyViolations.push(event.violatedDirective + ' ' + event.blockedURI);
});
"""


class Chromium:
    """A headless chromium with a fresh profile, driven over one socket."""

    FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-port=0", "--window-size=1400,1100", "--hide-scrollbars"]

    def __init__(self, binary, start_limit=60):
        self.profile = tempfile.mkdtemp(prefix="report-chromium-")
        flags = list(self.FLAGS)
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # chromium's sandbox refuses to run as root
        self.process = subprocess.Popen([binary] + flags + ["--user-data-dir=" + self.profile, "about:blank"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        url = None
        deadline = time.monotonic() + start_limit
        while url is None and time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            match = re.search(r"DevTools listening on (ws://\S+)", line)
            if match:
                url = match.group(1)
        if url is None:
            self.close()
            raise RuntimeError("chromium did not open its DevTools socket")
        self.socket = websocket.create_connection(url, timeout=start_limit, suppress_origin=True)
        self.ids = itertools.count(1)
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable", session=True)
        # Every page records the policy violations it meets, before any of
        # its own script runs.
        self.call("Page.addScriptToEvaluateOnNewDocument", {"source": VIOLATION_RECORDER}, session=True)

    def call(self, method, params=None, session=False):
        message = {"id": next(self.ids), "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == message["id"]:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"].get("message")))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def evaluate(self, expression):
        """The value of a script expression; a promise is waited for."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session=True)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s" % json.dumps(result["exceptionDetails"])[:2000])
        return result["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", {"url": url}, session=True)

    def wait_for(self, expression, limit=120):
        """Polls until the expression is true; False when the limit (a guard
        against a hang, not a measure of speed) runs out."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return True
            time.sleep(0.2)
        return False

    def errors(self):
        """Uncaught exceptions, console errors and log errors seen so far."""
        self.evaluate("0")  # drains pending events
        found = []
        for event in self.events:
            method, params = event["method"], event.get("params", {})
            if method == "Runtime.exceptionThrown":
                details = params["exceptionDetails"]
                found.append("exception: %s" % (details.get("exception", {}).get("description")
                                                or details.get("text")))
            elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
                found.append("console.error: %s" % " ".join(
                    str(a.get("value", a.get("description", ""))) for a in params.get("args", [])))
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                found.append("log: %s" % params["entry"].get("text"))
        return found

    def warnings(self):
        """Console warnings seen so far."""
        self.evaluate("0")
        return [" ".join(str(a.get("value", a.get("description", ""))) for a in event["params"].get("args", []))
                for event in self.events
                if event["method"] == "Runtime.consoleAPICalled" and event["params"].get("type") == "warning"]

    def allow_downloads(self, folder):
        """Downloads go to the folder."""
        self.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})

    def requests(self):
        """The URL of every request the pages asked for so far."""
        self.evaluate("0")
        return [event["params"]["request"]["url"] for event in self.events
                if event["method"] == "Network.requestWillBeSent"]

    def set_files(self, selector, paths):
        """Chooses the files for the page's file input the selector finds,
        as a reader picking them would (its change event fires)."""
        root = self.call("DOM.getDocument", {}, session=True)["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": root, "selector": selector}, session=True)["nodeId"]
        self.call("DOM.setFileInputFiles", {"files": paths, "nodeId": node}, session=True)

    def resize(self, width, height):
        """Lays the page out as in a window of that size."""
        self.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                         "deviceScaleFactor": 1, "mobile": False}, session=True)

    def dom_counters(self):
        """(nodes, JavaScript event listeners, listeners on document) after a
        garbage collection, so that only what is still held counts."""
        self.call("HeapProfiler.collectGarbage", session=True)
        counters = self.call("Memory.getDOMCounters", session=True)
        document = self.call("Runtime.evaluate", {"expression": "document"}, session=True)["result"]["objectId"]
        listeners = self.call("DOMDebugger.getEventListeners", {"objectId": document}, session=True)["listeners"]
        return counters["nodes"], counters["jsEventListeners"], len(listeners)

    def key(self, key, code=None, text=None):
        """A key pressed and released on the focused element."""
        for kind in ("keyDown", "keyUp"):
            params = {"type": kind, "key": key, "code": code or key}
            if text and kind == "keyDown":
                params["text"] = text
            self.call("Input.dispatchKeyEvent", params, session=True)

    def click_at(self, x, y, button="left"):
        """A real mouse click at page coordinates of the window."""
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": button,
                                                   "buttons": 2 if button == "right" else 1,
                                                   "clickCount": 1}, session=True)

    def screenshot(self, path, selector=None):
        """A PNG of the window, or of the element the selector finds."""
        params = {"format": "png", "captureBeyondViewport": selector is not None}
        if selector:
            params["clip"] = self.evaluate(
                "(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                " return {x: r.left + scrollX, y: r.top + scrollY, width: r.width, height: r.height,"
                " scale: 1}; })()" % json.dumps(selector))
        data = self.call("Page.captureScreenshot", params, session=True)["data"]
        with open(path, "wb") as handle:
            handle.write(base64.b64decode(data))

    def close(self):
        try:
            if getattr(self, "socket", None):
                self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)
