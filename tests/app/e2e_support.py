"""What the process-level tests share: a desktop of their own, small PDF files, and the program
in its window, driven through WebKitWebDriver."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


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
    """A private HOME with the XDG folders inside, removed afterwards."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="qlx-e2e-")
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


class Window:
    """The program started by WebKitWebDriver with `env`; `script` and `async_script` run page
    script and give its value."""

    def __init__(self, program, env):
        self.program = program
        self.env = env

    def __enter__(self):
        self.port = free_port()
        self.driver = subprocess.Popen([shutil.which("WebKitWebDriver"), f"--port={self.port}"],
                                       env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    call(self.port, "GET", "/status", timeout=2)
                    break
                except OSError:
                    time.sleep(0.1)
            session = call(self.port, "POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": self.program, "args": ["--automation"]}}}})
        except BaseException:
            self._stop_driver()
            raise
        self.base = f"/session/{session['value']['sessionId']}"
        return self

    def __exit__(self, *exc):
        self._stop_driver()

    def _stop_driver(self):
        self.driver.terminate()
        self.driver.wait(timeout=20)

    def get(self, path):
        return call(self.port, "GET", self.base + path)["value"]

    def script(self, source, *args):
        return call(self.port, "POST", self.base + "/execute/sync",
                    {"script": source, "args": list(args)})["value"]

    def async_script(self, source, *args):
        return call(self.port, "POST", self.base + "/execute/async",
                    {"script": source, "args": list(args)})["value"]

    def wait_for(self, source, *args, timeout=20):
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
