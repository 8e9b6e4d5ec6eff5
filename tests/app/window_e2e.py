#!/usr/bin/python3
"""The desktop program end to end, under Xvfb: WebKitWebDriver starts the real program, the test
finds the page served from the program's own scheme, calls a command through the page's bridge and
waits for the engine's event to reach the page. Exits 77 (skipped) when no X server can be
started or WebKitWebDriver is missing.

Usage: window_e2e.py <build folder>
"""
import json
import os
import subprocess
import sys
import time

from e2e_support import Home, Window, minimal_pdf, program_pid, window_test


def wait_until(done, what, timeout=90):
    deadline = time.time() + timeout
    while not done():
        assert time.time() < deadline, what
        time.sleep(0.1)


def main(build, program):
    with Home() as home:
        env = home.env
        env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        inputs = os.path.join(home.root, "inputs")
        os.makedirs(inputs)
        with open(os.path.join(inputs, "one.pdf"), "wb") as f:
            f.write(minimal_pdf())

        with Window(program, env) as window:
            script = window.script
            url = window.get("/url")
            assert url == "qlx://localhost/index.html", url

            # The page is listening once it has installed its event function; the test keeps a
            # copy of every event it delivers.
            window.until("return typeof window.__qlx_listening === 'function';",
                         what="the page listens")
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

            answer = window.async_script("""
                const done = arguments[arguments.length - 1];
                window.qlxInvoke("add_paths", {tool: "compress", paths: [arguments[0]]})
                  .then((r) => done({ok: r}), (e) => done({error: String(e)}));
            """, inputs)
            assert answer == {"ok": {"added": 1, "duplicates": 0, "ignored": 0}}, answer

            refused = window.async_script("""
                const done = arguments[arguments.length - 1];
                window.qlxInvoke("get_snapshot", {tool: "pdf"})
                  .then((r) => done({ok: r}), (e) => done({error: e.message}));
            """)
            assert refused == {"error": "Unknown tool: pdf"}, refused

            window.until("return window.__qlxEvents.some((e) => e.name === 'engine://compress/jobs');",
                         what="the jobs event reaches the page")
            payload = script("""return window.__qlxEvents.find(
                (e) => e.name === 'engine://compress/jobs').payload;""")
            assert payload["upserts"][0]["input"].endswith("one.pdf"), payload

            # A restart comes back as a new program that holds the data folder's lock.
            pid = program_pid(program, env["HOME"])
            assert pid is not None, "the program's process is found"
            data = os.path.join(env["XDG_DATA_HOME"], "com.Tallowmere.pdftools")
            queue = os.path.join(data, "compress-queue.json")
            # Start-up removes unfinished runtime downloads once it holds the data folder's lock:
            # this one going tells that the new program is up.
            leftover = os.path.join(data, "runtime", "r0.tar.zst.part")
            os.makedirs(os.path.dirname(leftover), exist_ok=True)
            open(leftover, "wb").close()
            try:
                script("setTimeout(() => window.qlxInvoke('restart_app'), 0); return true;")
            except OSError:
                pass  # the page may go away before the driver hears back
            wait_until(lambda: os.path.exists(queue),
                       "the restart shut the engines down, saving the queue")
            wait_until(lambda: not os.path.exists(leftover), "the new program took the lock")
            assert program_pid(program, env["HOME"]) == pid, "the program runs again"
            with open(queue) as f:
                assert len(json.load(f)["jobs"]) == 1
            second = subprocess.run([os.path.join(build, "corvane-bridge")], env=env, input=b"",
                                    capture_output=True, timeout=60)
            assert second.returncode == 1 and b"already running" in second.stderr, second
        print("window end to end: ok")
        return 0


if __name__ == "__main__":
    sys.exit(window_test(main))
