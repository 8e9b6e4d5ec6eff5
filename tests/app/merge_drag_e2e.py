#!/usr/bin/python3
"""Merge's group editor in the real program, under Xvfb, with the pointer: three PDFs dropped on
Merge through the shell's drop events, then the third file dragged onto the first with
the X server's pointer (XTest), a drag the web view makes itself and the window sees pass over
it. No "Drop to add PDFs" overlay may take that drag: the page shows the files as 3, 1, 2 and so
does the engine's queue. Exits 77 (skipped) when no X server can be started or WebKitWebDriver is
missing.

Usage: merge_drag_e2e.py <build folder>
"""
import os
import sys

from e2e_support import Home, Pointer, Window, minimal_pdf, window_test

MERGE = "[data-tool=merge]"
ORDER = f"[...document.querySelectorAll('{MERGE} .group-file-name span[title]')].map((s) => s.title)"


def main(build, program):
    with Home() as home:
        home.env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        parts = os.path.join(home.root, "parts")
        os.makedirs(parts)
        inputs = []
        for n in (1, 2, 3):
            path = os.path.join(parts, f"{n}.pdf")
            with open(path, "wb") as f:
                f.write(minimal_pdf(n))
            inputs.append(path)

        with Window(program, home.env) as window:
            drag_third_onto_first(window, inputs)
        print("merge drag end to end: ok")
        return 0


def drag_third_onto_first(window, inputs):
    window.open_page("merge")
    window.record_events()
    window.drop(inputs)
    window.until(f"return JSON.stringify({ORDER}) === JSON.stringify(arguments[0]);", inputs,
                 what="the three dropped PDFs in the single-group editor")

    centre = """
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2];"""
    source = window.script(centre, f"{MERGE} .group-file:nth-child(3) .grip")
    target = window.script(centre, f"{MERGE} .group-file:nth-child(1) .grip")
    pointer = Pointer(window)
    try:
        pointer.calibrate()
        pointer.drag(source, target)
    finally:
        pointer.close()

    wanted = [inputs[2], inputs[0], inputs[1]]
    shown = window.wait_for(f"""
        const order = {ORDER};
        return JSON.stringify(order) === JSON.stringify(arguments[0]) && order;""", wanted, timeout=30)
    drags = window.script("""
        return window.__qlxEvents.map((e) => e.name).filter((n) => n.startsWith('app://drag-'));""")
    overlay = window.script(f"return !!document.querySelector('{MERGE} .drop-overlay');")
    assert shown, (window.script(f"return {ORDER};"), drags, overlay)
    assert not overlay, "the drop overlay is still shown"
    # The page's own drag carries no file list: the window reports nothing of it.
    assert drags == ["app://drag-enter", "app://drag-over", "app://drag-drop"], drags
    jobs = window.invoke("get_snapshot", {"tool": "merge"})["ok"]["jobs"]
    assert len(jobs) == 1 and jobs[0]["inputs"] == wanted, jobs


if __name__ == "__main__":
    sys.exit(window_test(main))
