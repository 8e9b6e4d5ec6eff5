"""What the process-level tests share: a desktop of their own, small PDF files, and the program
in its window, driven through WebKitWebDriver."""
import ctypes
import ctypes.util
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def pdfgen():
    """The worker tests' PDF maker (PyMuPDF, Pillow, img2pdf, pikepdf)."""
    sys.path.insert(0, os.path.join(SOURCE, "worker", "tests"))
    import pdfgen as module
    return module


def scan_pdf(path, lines):
    """A one-page grainy scan, which Compress makes smaller."""
    return pdfgen().scan_pdf(path, [lines], dpi=200, noise=True)


def minimal_pdf(pages=1):
    """A valid PDF of `pages` empty pages."""
    kids = " ".join(f"{3 + i} 0 R" for i in range(pages))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>".encode()]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"] * pages
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


class Home:
    """A private HOME with the XDG folders inside, removed afterwards; given `root`, the one a
    parent process made (and removes)."""

    def __init__(self, root=None):
        self.owned = root is None
        self.root = tempfile.mkdtemp(prefix="qlx-e2e-") if root is None else root
        self.env = dict(os.environ)
        for name, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.env.pop("QLX_RUNTIME_DIR", None)
        self.env.pop("QLX_NAME_MODEL_DIR", None)
        self.data_dir = os.path.join(self.root, "data", "com.Tallowmere.pdftools")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.owned:
            shutil.rmtree(self.root, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, method, path, body=None, timeout=60):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(
        f"http://127.0.0.1:{port}{path}", data=data, method=method,
        headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return json.loads(answer.read() or b"null")


def program_pid(program, home):
    """The process of `program` started with HOME=`home`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != program:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if b"HOME=" + home.encode() + b"\0" in f.read():
                    with open(f"/proc/{entry}/stat") as stat:
                        if stat.read().split()[2] != "Z":
                            return int(entry)
        except OSError:
            continue
    return None


SKIP = 77


def run_under_xvfb(argv):
    """Without a display, runs `argv` again inside a virtual X server and gives its exit code (77
    when there is no xvfb-run or WebKitWebDriver); with one, gives None and the caller goes on."""
    if shutil.which("WebKitWebDriver") is None:
        print("no WebKitWebDriver: skipped")
        return SKIP
    if os.environ.get("DISPLAY") is not None:
        return None
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("no xvfb-run: skipped")
        return SKIP
    return subprocess.run([xvfb, "-a", sys.executable, *argv], timeout=300).returncode


def window_test(test):
    """Runs `test(build, program)` for the build folder the command line names, inside a virtual
    X server when there is no display, and gives its exit code (77 when it cannot run)."""
    build = os.path.abspath(sys.argv[1])
    outer = run_under_xvfb(sys.argv)
    if outer is not None:
        return outer
    return test(build, os.path.join(build, "corvane-pdf-tools"))


def run_in_keyring_session(argv, env):
    """Runs `argv` in a D-Bus session of its own whose keyring gnome-keyring-daemon has unlocked
    (with an empty password, under the private HOME of `env`), and gives its exit code; 77 when
    dbus-run-session or gnome-keyring-daemon is missing."""
    for program in ("dbus-run-session", "gnome-keyring-daemon"):
        if shutil.which(program) is None:
            print(f"no {program}: skipped")
            return SKIP
    env = {k: v for k, v in env.items()
           if not k.startswith("DBUS_") and not k.startswith("GNOME_KEYRING")}
    script = ('echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null '
              '&& exec "$0" "$@"')
    return subprocess.run(["dbus-run-session", "--", "sh", "-c", script, *argv], env=env,
                          timeout=280).returncode


def program_ended(program, home_dir, timeout=60):
    """Waits until no program `program` with HOME=`home_dir` runs; false if one still does."""
    deadline = time.time() + timeout
    while program_pid(program, home_dir) is not None:
        if time.time() > deadline:
            return False
        time.sleep(0.1)
    return True


def stop_program(program, home_dir):
    """Ends the program started with HOME=`home_dir`, if it still runs, and waits for it."""
    pid = program_pid(program, home_dir)
    if pid is not None:
        os.kill(pid, signal.SIGTERM)
        program_ended(program, home_dir)


class DialogScript:
    """The answers the program's dialogs give under automation: one JSON line each, in call
    order, in the file QLX_AUTOMATION_DIALOGS names."""

    def __init__(self, home):
        self.path = os.path.join(home.root, "dialog-answers.jsonl")
        open(self.path, "w").close()
        home.env["QLX_AUTOMATION_DIALOGS"] = self.path

    def answer(self, value):
        with open(self.path, "a") as f:
            f.write(json.dumps(value) + "\n")


class Window:
    """The program started by WebKitWebDriver with `env`, ended when the block ends; `script` and
    `async_script` run page script and give its value."""

    def __init__(self, program, env):
        self.program = program
        self.env = env

    def __enter__(self):
        self.port = free_port()
        self.driver = subprocess.Popen([shutil.which("WebKitWebDriver"), f"--port={self.port}"],
                                       env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        try:
            deadline = time.time() + 60
            while True:
                try:
                    call(self.port, "GET", "/status", timeout=2)
                    break
                except OSError:
                    if time.time() > deadline:
                        raise
                    time.sleep(0.1)
            session = call(self.port, "POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": self.program, "args": ["--automation"]}}}})
        except BaseException:
            self._stop_driver()
            raise
        self.base = f"/session/{session['value']['sessionId']}"
        return self

    def __exit__(self, *exc):
        # The program outlives its driver: it is ended first, however the test went.
        stop_program(self.program, self.env["HOME"])
        self._stop_driver()

    def _stop_driver(self):
        self.driver.terminate()
        self.driver.wait(timeout=20)

    def get(self, path):
        return call(self.port, "GET", self.base + path)["value"]

    def call_driver(self, method, path, body=None):
        """A WebDriver call of this session: `path` after /session/<id>."""
        return call(self.port, method, self.base + path, body)["value"]

    def script(self, source, *args):
        return call(self.port, "POST", self.base + "/execute/sync",
                    {"script": source, "args": list(args)})["value"]

    def async_script(self, source, *args):
        return call(self.port, "POST", self.base + "/execute/async",
                    {"script": source, "args": list(args)})["value"]

    def wait_for(self, source, *args, timeout=90):
        """Polls the page script `source` until it gives a true value, and gives that value."""
        deadline = time.time() + timeout
        while True:
            value = self.script(source, *args)
            if value or time.time() > deadline:
                return value
            time.sleep(0.1)

    def invoke(self, cmd, args=None):
        """Calls a command through the page's bridge: {"ok": answer} or {"error": text}."""
        return self.async_script("""
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.qlx.postMessage({cmd: arguments[0], args: arguments[1]})
              .then((r) => done({ok: r}), (e) => done({error: e && e.message ? e.message : String(e)}));
        """, cmd, args or {})

    def until(self, source, *args, what, timeout=90):
        """`wait_for` that fails with `what` when the time runs out."""
        value = self.wait_for(source, *args, timeout=timeout)
        assert value, what
        return value

    def record_events(self):
        """Once the page listens, keeps a copy of every event the shell delivers to it in
        `window.__qlxEvents`."""
        self.until("return typeof window.__qlx_listening === 'function' && "
                   "window.__qlx_listening().length > 0;", what="the page listens")
        self.script("""
            window.__qlxEvents = [];
            const deliver = window.__qlx_event;
            window.__qlx_event = (name, payload) => {
              window.__qlxEvents.push({name, payload});
              deliver(name, payload);
            };""")

    def open_page(self, page):
        """Loads the window's page anew with `page` in its address, which it shows first, and
        waits until that page takes file drops (only the page on screen listens to them)."""
        url = self.get("/url").split("#")[0]
        self.call_driver("POST", "/url", {"url": f"{url}#{page}"})
        self.call_driver("POST", "/refresh", {})
        self.until("""
            const shown = document.querySelectorAll('section.page:not([hidden])');
            const entry = document.querySelector('.nav-entry.active');
            return shown.length === 1 && entry && entry.dataset.page === arguments[0] &&
              typeof window.__qlx_listening === 'function' &&
              window.__qlx_listening().includes('app://drag-drop');""", page,
                   what=f"the {page} page shown and listening")

    def drop(self, paths, x=400, y=300):
        """Drops `paths` on the window at (x, y), as a file manager's drag would."""
        uris = "".join(pathlib.Path(p).as_uri() + "\r\n" for p in paths)
        answer = self.async_script("""
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.qlx.postMessage(
                {automation: 'drop', args: {uris: arguments[0], x: arguments[1], y: arguments[2]}})
              .then(() => done({ok: true}), (e) => done({error: e && e.message}));
        """, uris, x, y)
        assert answer == {"ok": True}, answer

    def set_value(self, selector, value, event="input"):
        """Gives the field `selector` the text `value` as typing (or choosing) it would."""
        found = self.script("""
            const field = document.querySelector(arguments[0]);
            if (!field) return false;
            field.value = arguments[1];
            field.dispatchEvent(new Event(arguments[2], {bubbles: true}));
            return true;""", selector, value, event)
        assert found, f"no {selector}"

    def element(self, selector):
        """The WebDriver reference of the first element of `selector`, waiting for one to show."""
        deadline = time.time() + 90
        while True:
            found = self.call_driver("POST", "/elements", {"using": "css selector", "value": selector})
            if found or time.time() > deadline:
                break
            time.sleep(0.1)
        assert found, f"no {selector}"
        return found[0]

    def pointer_to(self, selector=None, x=0, y=0):
        """Moves the real pointer onto the middle of `selector`'s first element, or to the window's
        point (x, y) when no selector is given."""
        origin = self.element(selector) if selector else "viewport"
        self.call_driver("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "origin": origin, "x": x, "y": y}]}]})

    def press_key(self, key):
        """Presses and releases `key` (a character or a WebDriver key code) on the page."""
        self.call_driver("POST", "/actions", {"actions": [{
            "type": "key", "id": "keyboard",
            "actions": [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})

    def click(self, selector, text=None):
        """Clicks the first enabled element of `selector` (whose text is `text`, when given),
        waiting for one to show."""
        self.until("""
            const hit = [...document.querySelectorAll(arguments[0])].find((e) =>
              !e.disabled && (arguments[1] === null || e.textContent.trim() === arguments[1]));
            if (!hit) return false;
            hit.click();
            return true;""", selector, text, what=f"{selector} {text or ''} to click")


class Pointer:
    """The X server's own pointer, moved and pressed through the XTest extension, so the window
    gets what a user's mouse gives it (WebDriver's pointer actions reach the page but cannot carry
    a drag that the web view hands to GTK). Positions are in the page's CSS pixels: `calibrate`
    first finds where the page is on the screen."""

    STEP_SECONDS = 0.02  # the pace of a hand on the mouse: each motion is handled before the next

    def __init__(self, window):
        self.window = window
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        assert self.display, "no X display"
        self.origin = (0, 0)
        self.at = (0, 0)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def _move_screen(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)
        time.sleep(self.STEP_SECONDS)

    def calibrate(self):
        """Finds the screen position of the page's top left corner from where a motion lands, and
        from then on keeps in the page where the pointer was last seen and whether a drag began."""
        rect = self.window.get("/window/rect")
        probe = (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
        self._move_screen(probe[0] - 3, probe[1] - 3)  # the pointer may already be at the probe
        self.window.script("""
            window.__qlxPointer = null;
            window.__qlxDragged = false;
            document.addEventListener('mousemove', (e) => { window.__qlxPointer = [e.clientX, e.clientY]; }, true);
            document.addEventListener('dragover', (e) => { window.__qlxPointer = [e.clientX, e.clientY]; }, true);
            document.addEventListener('dragstart', () => { window.__qlxDragged = true; }, true);""")
        # One motion, so the first position the page sees is the one of this motion.
        self._move_screen(*probe)
        client = self.window.until("return window.__qlxPointer;", what="the pointer seen by the page")
        self.origin = (probe[0] - client[0], probe[1] - client[1])
        self.at = (client[0], client[1])

    def seen_at(self, x, y):
        """Waits until the page has seen the pointer at (x, y)."""
        self.window.until("""
            const p = window.__qlxPointer;
            return p && Math.abs(p[0] - arguments[0]) <= 1 && Math.abs(p[1] - arguments[1]) <= 1;""",
                          x, y, timeout=20, what=f"the pointer seen at {x}, {y}")

    def move(self, x, y, steps=1):
        """Moves to (x, y) of the page in `steps` motions."""
        fx, fy = self.at
        for i in range(1, steps + 1):
            self._move_screen(self.origin[0] + fx + (x - fx) * i / steps,
                              self.origin[1] + fy + (y - fy) * i / steps)
        self.at = (x, y)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1 if down else 0, 0)
        self.x11.XFlush(self.display)
        time.sleep(self.STEP_SECONDS)

    def drag(self, start, end, steps=20, tries=3):
        """Presses at `start`, moves to `end` at a user's pace and lets go there. A press that
        starts no drag in the page (the window was not ready for it) is let go and tried again."""
        for _ in range(tries):
            self.move(*start)
            self.seen_at(*start)
            self.window.script("window.__qlxDragged = false;")
            self.button(True)
            self.move(start[0], start[1] - 12, steps=6)
            if self.window.wait_for("return window.__qlxDragged;", timeout=5):
                break
            self.button(False)
        else:
            raise AssertionError("no drag began")
        self.move(*end, steps=steps)
        self.move(end[0], end[1] + 1)
        self.move(*end)
        self.seen_at(*end)
        self.button(False)
