#!/usr/bin/python3
"""The front end in the real program, under Xvfb, from an empty data folder: the sidebar's six
entries with Bulk OCR shown first, the Compress page opened by its address, a file added and
started through the shell's handler, the Compress ring shown while it works and gone once it is
done, and the smaller copy on disk. Exits 77 (skipped) when no X server can be started or
WebKitWebDriver is missing.

Usage: frame_e2e.py <build folder>
"""
import os
import sys

from e2e_support import Home, Window, scan_pdf, window_test

ENTRIES = ["Bulk OCR", "Merge", "Split", "Compress", "Extract text", "Restore"]
RING = ".nav-entry[data-page=compress] .nav-ring"


def main(build, program):
    with Home() as home:
        home.env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        pdf = scan_pdf(os.path.join(home.root, "scan.pdf"), ["A grainy page to compress"])
        assert not os.path.exists(home.data_dir), "the data folder starts empty"
        with Window(program, home.env) as window:
            check(window, pdf)
        print("frame end to end: ok")
        return 0


def check(window, pdf):
    nav = window.until("""
        const entries = [...document.querySelectorAll('.sidebar .nav-entry')];
        return entries.length === 6 && entries.map((e) => ({
          label: e.querySelector('.nav-label').textContent, active: e.classList.contains('active')}));
    """, what="six sidebar entries")
    assert [e["label"] for e in nav] == ENTRIES, nav
    assert [e["active"] for e in nav] == [True] + [False] * 5, "Bulk OCR is shown first"

    # The page reads its address's fragment when it starts.
    window.open_page("compress")
    assert window.script("return !document.querySelector('section[data-tool=compress]').hidden;")
    check_info_popover(window)
    window.record_events()

    # The ring may come and go between two looks: the page itself notes whether it was shown.
    window.script("""
        window.__ringSeen = false;
        const look = () => { if (document.querySelector(arguments[0])) window.__ringSeen = true; };
        new MutationObserver(look).observe(document.body, {subtree: true, childList: true, attributes: true});
    """, RING)
    added = window.invoke("add_paths", {"tool": "compress", "paths": [pdf]})
    assert added == {"ok": {"added": 1, "duplicates": 0, "ignored": 0}}, added
    window.until("return document.querySelectorAll('[data-tool=compress] .table .row:not(.header-row)').length === 1;",
                 what="the file's row")
    started = window.invoke("start", {"tool": "compress"})
    assert started == {"ok": None}, started

    window.until("return window.__qlxEvents.some((e) => e.name === 'engine://compress/finished');",
                 timeout=180, what="the queue finishes")
    window.until(f"return !document.querySelector('{RING}');", what="the ring goes")
    assert window.script("return window.__ringSeen;"), "the ring showed while the file was worked on"
    job = window.invoke("get_snapshot", {"tool": "compress"})["ok"]["jobs"][0]
    assert job["status"] == "done", job
    assert os.path.isfile(job["output"]) and job["output"] != pdf, job
    assert os.path.getsize(job["output"]) < os.path.getsize(pdf), job
    window.until("""return document.querySelector('[data-tool=compress] .chip-done') !== null;""",
                 what="the row shows Done")


ESCAPE = "\ue00c"


def check_info_popover(window):
    """An info popover opened by the real pointer closes on Escape with the pointer still on its
    button, and on the pointer leaving; one pinned by a click closes on Escape too."""
    button = "[data-tool=compress] .settings-panel .info-button"
    popover = "return document.querySelector('.popover') !== null;"
    gone = "return document.querySelector('.popover') === null;"
    window.pointer_to(button)
    window.until(popover, what="the popover shows under the pointer")
    window.press_key(ESCAPE)
    window.until(gone, what="Escape closes a popover opened by the pointer")
    window.pointer_to(x=5, y=5)
    window.pointer_to(button)
    window.until(popover, what="the popover shows again when the pointer comes back")
    window.pointer_to(x=5, y=5)
    window.until(gone, what="the popover closes when the pointer leaves")
    window.click(button)
    window.until(popover, what="a click pins the popover")
    window.press_key(ESCAPE)
    window.until(gone, what="Escape closes a pinned popover")


if __name__ == "__main__":
    sys.exit(window_test(main))
