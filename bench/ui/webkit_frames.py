#!/usr/bin/python3
"""The front end's frame benchmark in the real window (WebKitGTK, under Xvfb through
WebKitWebDriver): the same page script and the same targets as the chromium run of
ui/bench/frames.ts. The queues are given to the page as the shell gives it events, so no file is
worked on. Engines without long-task reports are watched by a task that posts itself again and
again: the longest time between two of its turns is the longest the page kept the thread busy.

Usage: webkit_frames.py <build folder>; exits 1 when a figure is over its target, 77 when the
real window cannot be run here.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app"))
from e2e_support import SOURCE, Home, Window, window_test  # noqa: E402

JOBS = 10_000
UPSERTS = 1_000
BURSTS = os.path.join(SOURCE, "ui", "bench", "bursts.js")


def run_async(window, call, *args):
    return window.async_script(
        "const done = arguments[arguments.length - 1];"
        f"Promise.resolve(window.__qlxBench.{call}).then(done, (e) => done({{error: String(e)}}));",
        *args)


def measure(window):
    failed = False

    def report(name, value, target):
        nonlocal failed
        ok = value <= target
        failed = failed or not ok
        print(f"WebKitGTK: {name}: {value:.1f} ms (target ≤ {target} ms) {'ok' if ok else 'OVER'}")

    window.open_page("compress")
    with open(BURSTS) as f:
        window.script(f.read())
    window.script(f"window.__qlxBench.fill('compress', {JOBS}, 'queued');"
                  f"window.__qlxBench.fill('ocr', {JOBS}, 'running');")
    window.until(f"return !!document.querySelector('[data-tool=compress] .row[data-id=\"1\"]');",
                 what="the long queue shown")

    result = run_async(window, "bursts('compress', arguments[0], arguments[1], 10)", JOBS, UPSERTS)
    work, frames = result["work"], result["frames"]
    print(f"WebKitGTK: {UPSERTS} upserts into {JOBS} jobs, event applied and rendered, median: "
          f"{sorted(work)[len(work) // 2]:.1f} ms")
    report(f"{UPSERTS} upserts into {JOBS} jobs, event applied and rendered (worst of {len(work)})",
           max(work), 16)
    report(f"{UPSERTS} upserts into {JOBS} jobs, event to next animation frame (worst of {len(frames)})",
           max(frames), 33.3)

    window.script("window.__qlxBench.watchGaps();")
    run_async(window, "scroll('[data-tool=compress] .table-body', 1200)")
    last = window.script(f"return !!document.querySelector('[data-tool=compress] .row[data-id=\"{JOBS}\"]');")
    if not last:
        failed = True
        print("WebKitGTK: scrolling did not reach the last row")
    report(f"scrolling {JOBS} rows end to end, longest task",
           window.script("return window.__qlxBench.longestGap();"), 50)

    window.script("window.__qlxBench.watchGaps();")
    run_async(window, "stream('ocr', arguments[0], arguments[1], 20, 150)", JOBS, UPSERTS)
    report(f"{UPSERTS} upserts every 150 ms to a hidden page of {JOBS} jobs, longest task",
           window.script("return window.__qlxBench.longestGap();"), 50)
    return 1 if failed else 0


def main(build, program):
    with Home() as home:
        home.env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        with Window(program, home.env) as window:
            return measure(window)


if __name__ == "__main__":
    sys.exit(window_test(main))
