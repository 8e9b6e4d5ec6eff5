#!/usr/bin/python3
"""The desktop program end to end, under Xvfb: WebKitWebDriver starts the real program, the test
finds the page served from the program's own scheme, calls a command through the page's bridge and
waits for the engine's event to reach the page. Exits 77 (skipped) when no X server can be
started or WebKitWebDriver is missing.

Usage: window_e2e.py <build folder>
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

from e2e_support import Home, minimal_pdf

SKIP = 77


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


def main():
    build = os.path.abspath(sys.argv[1])
    program = os.path.join(build, "corvane-pdf-tools")
    driver = shutil.which("WebKitWebDriver")
    if os.environ.get("DISPLAY") is None:
        xvfb = shutil.which("xvfb-run")
        if xvfb is None or driver is None:
            print("no xvfb-run or WebKitWebDriver: skipped")
            return SKIP
        # Run this script again inside a virtual X server.
        result = subprocess.run([xvfb, "-a", sys.executable, *sys.argv], timeout=300)
        return result.returncode
    if driver is None:
        return SKIP

    with Home() as home:
        env = home.env
        env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        inputs = os.path.join(home.root, "inputs")
        os.makedirs(inputs)
        with open(os.path.join(inputs, "one.pdf"), "wb") as f:
            f.write(minimal_pdf())

        port = free_port()
        web_driver = subprocess.Popen([driver, f"--port={port}"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    call(port, "GET", "/status", timeout=2)
                    break
                except OSError:
                    time.sleep(0.1)
            session = call(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}})
            sid = session["value"]["sessionId"]
            base = f"/session/{sid}"

            url = call(port, "GET", base + "/url")["value"]
            assert url == "qlx://localhost/index.html", url

            def script(source, *args):
                return call(port, "POST", base + "/execute/sync",
                            {"script": source, "args": list(args)})["value"]

            # The page is listening once it has installed its event function; the test keeps a
            # copy of every event it delivers.
            for _ in range(100):
                if script("return typeof window.__qlx_listening === 'function';"):
                    break
                time.sleep(0.1)
            script("""
                window.__qlxEvents = [];
                const deliver = window.__qlx_event;
                window.__qlx_event = (name, payload) => {
                  window.__qlxEvents.push({name, payload});
                  deliver(name, payload);
                };
                window.qlxInvoke = (cmd, args = {}) =>
                  window.webkit.messageHandlers.qlx.postMessage({cmd, args});
                return true;""")

            answer = call(port, "POST", base + "/execute/async", {"script": """
                const done = arguments[arguments.length - 1];
                window.qlxInvoke("add_paths", {tool: "compress", paths: [arguments[0]]})
                  .then((r) => done({ok: r}), (e) => done({error: String(e)}));
            """, "args": [inputs]})["value"]
            assert answer == {"ok": {"added": 1, "duplicates": 0, "ignored": 0}}, answer

            refused = call(port, "POST", base + "/execute/async", {"script": """
                const done = arguments[arguments.length - 1];
                window.qlxInvoke("get_snapshot", {tool: "pdf"})
                  .then((r) => done({ok: r}), (e) => done({error: e.message}));
            """, "args": []})["value"]
            assert refused == {"error": "Unknown tool: pdf"}, refused

            deadline = time.time() + 20
            names = []
            while time.time() < deadline:
                names = script("return window.__qlxEvents.map((e) => e.name);")
                if "engine://compress/jobs" in names:
                    break
                time.sleep(0.2)
            assert "engine://compress/jobs" in names, names
            payload = script("""return window.__qlxEvents.find(
                (e) => e.name === 'engine://compress/jobs').payload;""")
            assert payload["upserts"][0]["input"].endswith("one.pdf"), payload

            # A restart comes back as a new program that holds the data folder's lock.
            pid = program_pid(program, env["HOME"])
            assert pid is not None, "the program's process is found"
            queue = os.path.join(env["XDG_DATA_HOME"], "com.Tallowmere.pdftools",
                                 "compress-queue.json")
            try:
                script("setTimeout(() => window.qlxInvoke('restart_app'), 0); return true;")
            except OSError:
                pass  # the page may go away before the driver hears back
            deadline = time.time() + 20
            while time.time() < deadline and not os.path.exists(queue):
                time.sleep(0.1)
            assert os.path.exists(queue), "the restart shut the engines down, saving the queue"
            time.sleep(2)
            assert program_pid(program, env["HOME"]) == pid, "the program runs again"
            with open(queue) as f:
                assert len(json.load(f)["jobs"]) == 1
            second = subprocess.run([os.path.join(build, "corvane-bridge")], env=env, input=b"",
                                    capture_output=True, timeout=60)
            assert second.returncode == 1 and b"already running" in second.stderr, second
            os.kill(pid, signal.SIGTERM)
            for _ in range(100):
                if program_pid(program, env["HOME"]) is None:
                    break
                time.sleep(0.1)
        finally:
            web_driver.terminate()
            web_driver.wait(timeout=20)
        print("window end to end: ok")
        return 0


if __name__ == "__main__":
    sys.exit(main())
