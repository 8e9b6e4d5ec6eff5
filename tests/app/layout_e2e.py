#!/usr/bin/python3
"""The tool pages as a new user meets them, in the real program under Xvfb: Compress, Bulk OCR
and Merge each with a done, a failed and a queued row, looked at in a window of 1200×780 with
Settings open and of 900×560. Every row action of those rows lies inside the visible list pane
and nothing covers it; the list shows the engine's queue order (a dropped folder in natural name
order) after an add and after a restart; Merge's single-group view shows a failed member's
message with Retry and Log, and Open once the merge is done. Screenshots of every tool page at
both sizes are kept under <build>/e2e-screenshots/layout for a person to look at. Exits 77
(skipped) when no X server can be started or WebKitWebDriver is missing.

Usage: layout_e2e.py <build folder>
"""
import base64
import os
import sys

from e2e_support import (DialogScript, Home, Window, minimal_pdf, pdfgen, scan_pdf,
                         window_test)

SIZES = [(1200, 780), (900, 560)]
TOOLS = ["ocr", "merge", "split", "compress", "extract"]
SHOTS = None  # the folder the screenshots go to


def page(tool):
    return f"[data-tool={tool}]"


def main(build, program):
    global SHOTS
    shots = SHOTS = os.path.join(build, "e2e-screenshots", "layout")
    os.makedirs(shots, exist_ok=True)
    with Home() as home:
        home.env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        dialogs = DialogScript(home)
        files = make_files(home.root)
        with Window(program, home.env) as window:
            set_size(window, *SIZES[0])
            compress_in_order(window, dialogs, files)
            ocr_rows(window, dialogs, files)
            merge_rows(window, dialogs, files)
            for width, height in SIZES:
                set_size(window, width, height)
                for tool in ("compress", "ocr", "merge"):
                    actions_inside(window, tool, width, height)
                for tool in TOOLS:
                    show(window, tool)
                    save_screenshot(window, os.path.join(shots, f"{tool}-{width}x{height}.png"))
        with Window(program, home.env) as window:
            show(window, "compress")
            window.until(f"return document.querySelectorAll('{page('compress')} .rows > .row').length === 6;",
                         what="the six Compress rows after the restart")
            assert listed_order(window, "compress") == snapshot_order(window, "compress"), "after a restart"
        print("layout end to end: ok; screenshots in", shots)
        return 0


def make_files(root):
    make = pdfgen()
    scans = os.path.join(root, "statements")
    os.makedirs(scans)
    # Names whose natural order differs from both their byte order and a file system's hash order.
    names = ["statement_33.pdf", "statement_8.pdf", "statement_100.pdf", "statement_32.pdf"]
    for name in names:
        scan_pdf(os.path.join(scans, name), [f"Statement {name}"])
    broken = os.path.join(scans, "statement_9.pdf")
    with open(broken, "wb") as f:
        f.write(b"%PDF-1.4\n" + b"\x00 not a PDF body " * 40)
    files = {"folder": scans, "natural": [os.path.join(scans, n) for n in (
        "statement_8.pdf", "statement_9.pdf", "statement_32.pdf", "statement_33.pdf", "statement_100.pdf")]}
    files["late"] = scan_pdf(os.path.join(root, "late.pdf"), ["Added later"])
    files["ocr"] = [scan_pdf(os.path.join(root, "ocr-scan.pdf"), ["A scan to read"]), broken]
    files["ocr-late"] = scan_pdf(os.path.join(root, "ocr-later.pdf"), ["Queued"])
    parts = os.path.join(root, "parts")
    os.makedirs(parts)
    files["parts"] = []
    for n in range(1, 7):
        path = os.path.join(parts, f"part{n}.pdf")
        make.text_pdf(path, [f"part {n}"])
        files["parts"].append(path)
    files["cut"] = os.path.join(parts, "cut.pdf")
    with open(files["cut"], "wb") as f:
        f.write(b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n")
    return files


def set_size(window, width, height):
    window.call_driver("POST", "/window/rect", {"width": width, "height": height})
    window.until("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];",
                 width, height, what=f"a window of {width}×{height}")


def show(window, tool):
    window.click(f".nav-entry[data-page={tool}]")
    window.until(f"return !document.querySelector('{page(tool)}').hidden;", what=f"{tool} shown")


def listed_order(window, tool):
    """Job ids in the order the table shows them."""
    return window.script(f"""
        return [...document.querySelectorAll('{page(tool)} .rows > .row')]
          .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top)).map((r) => Number(r.dataset.id));""")


def snapshot_order(window, tool):
    return [job["id"] for job in window.invoke("get_snapshot", {"tool": tool})["ok"]["jobs"]]


def wait_finished(window, tool, count):
    window.until(f"""
        const text = document.querySelector('{page(tool)} .summary-line').textContent;
        return text.startsWith('{count} / {count} files');""", timeout=240, what=f"{tool}: {count} files finished")


def add_files(window, dialogs, tool, paths):
    dialogs.answer(paths)
    window.click(f"{page(tool)} .toolbar .btn", "Add files")


def compress_in_order(window, dialogs, files):
    show(window, "compress")
    window.drop([files["folder"]])
    window.until(f"return document.querySelectorAll('{page('compress')} .rows > .row').length === 5;",
                 what="the dropped folder's five files")
    inputs = {job["id"]: job["input"] for job in window.invoke("get_snapshot", {"tool": "compress"})["ok"]["jobs"]}
    listed = listed_order(window, "compress")
    assert listed == snapshot_order(window, "compress"), "after a drop"
    assert [inputs[i] for i in listed] == files["natural"], [inputs[i] for i in listed]
    window.click(f"{page('compress')} .toolbar .btn.primary", "Start")
    wait_finished(window, "compress", 5)
    add_files(window, dialogs, "compress", [files["late"]])
    window.until(f"return document.querySelectorAll('{page('compress')} .rows > .row').length === 6;",
                 what="the file added later")
    assert listed_order(window, "compress") == snapshot_order(window, "compress"), "after an add"


def ocr_rows(window, dialogs, files):
    show(window, "ocr")
    add_files(window, dialogs, "ocr", files["ocr"])
    window.until(f"return document.querySelectorAll('{page('ocr')} .rows > .row').length === 2;", what="two OCR rows")
    window.click(f"{page('ocr')} .toolbar .btn.primary", "Start")
    wait_finished(window, "ocr", 2)
    add_files(window, dialogs, "ocr", [files["ocr-late"]])
    window.until(f"return document.querySelectorAll('{page('ocr')} .rows > .row').length === 3;", what="three OCR rows")


def group_view(window):
    return window.script(f"""
        const o = document.querySelector('{page('merge')} .group-view .group-outcome');
        return o && {{chip: o.querySelector('.chip').textContent, text: o.textContent,
          actions: [...o.querySelectorAll('.row-actions button')].map((b) => b.getAttribute('aria-label'))}};""")


def merge_rows(window, dialogs, files):
    show(window, "merge")
    parts = files["parts"]
    # One group with a damaged member: it fails, and its view says why.
    add_files(window, dialogs, "merge", [parts[0], files["cut"]])
    window.until(f"return !!document.querySelector('{page('merge')} .group-view .group-editor');", what="the group view")
    window.click(f"{page('merge')} .toolbar .btn.primary", "Start")
    wait_finished(window, "merge", 1)
    outcome = window.until(f"""
        const o = document.querySelector('{page('merge')} .group-view .group-outcome');
        return o && o.querySelector('.chip').textContent === 'Failed';""", what="the failed group's status") and group_view(window)
    job = window.invoke("get_snapshot", {"tool": "merge"})["ok"]["jobs"][0]
    assert job["status"] == "failed" and job["message"], job
    assert job["message"] in outcome["text"], (job["message"], outcome)
    assert outcome["actions"][:2] == ["Retry", "Log"], outcome
    print("failed merge:", job["message"])
    save_screenshot(window, os.path.join(SHOTS, "merge-group-failed-1200x780.png"))

    # The member mended on disk and the group retried from its view: done, with Open.
    with open(files["cut"], "wb") as f:
        f.write(minimal_pdf(2))
    window.click(f"{page('merge')} .group-outcome button[aria-label=Retry]")
    start_when_waiting(window, "merge")
    done = window.wait_for(f"""
        const o = document.querySelector('{page('merge')} .group-view .group-outcome');
        return o && o.querySelector('.chip').textContent === 'Done' && !!o.querySelector('button[aria-label=Open]');""",
                           timeout=240)
    assert done, ("the done group's Open action", window.invoke("get_snapshot", {"tool": "merge"}),
                  window.script(f"return document.querySelector('{page('merge')} .page-main').textContent;"))
    save_screenshot(window, os.path.join(SHOTS, "merge-group-done-1200x780.png"))

    # Adding to the finished merge makes a second group, which fails; a third one waits.
    add_files(window, dialogs, "merge", [parts[1], parts[2]])
    window.until(f"return document.querySelectorAll('{page('merge')} .rows > .row').length === 2;",
                 what="the table of two groups")
    os.remove(parts[2])
    window.click(f"{page('merge')} .toolbar .btn.primary", "Start")
    wait_finished(window, "merge", 2)
    add_files(window, dialogs, "merge", [parts[3], parts[4]])
    window.until(f"return document.querySelectorAll('{page('merge')} .rows > .row').length === 3;",
                 what="the table of three groups")


def start_when_waiting(window, tool):
    """Starts the queue again unless the retried job is already being processed."""
    window.until(f"""
        const main = document.querySelector('{page(tool)} .toolbar .btn.primary');
        if (main.textContent === 'Pause') return true;
        if (main.textContent !== 'Start' || main.disabled) return false;
        main.click();
        return true;""", what=f"{tool} started again")


def actions_inside(window, tool, width, height):
    show(window, tool)
    # Toasts float over the page for their few seconds; what lies under them is looked at after.
    window.until("return document.querySelectorAll('.toast').length === 0;", what="the toasts gone")
    jobs = window.invoke("get_snapshot", {"tool": tool})["ok"]["jobs"]
    rows = {}
    for job in jobs:
        rows.setdefault(job["status"], job["id"])
    assert {"done", "failed", "queued"} <= rows.keys(), (tool, [j["status"] for j in jobs])
    for status in ("done", "failed", "queued"):
        found = window.wait_for(f"""
            const row = document.querySelector('{page(tool)} .rows > .row[data-id="{rows[status]}"]');
            if (!row) return false;
            row.scrollIntoView({{block: 'nearest'}});
            row.focus();
            const pane = document.querySelector('{page(tool)} .table-body').getBoundingClientRect();
            const buttons = [...row.querySelectorAll('.actions-cell button')];
            if (buttons.length === 0 || getComputedStyle(buttons[0]).visibility !== 'visible') return false;
            const found = buttons.map((b) => {{
              const r = b.getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              return {{label: b.getAttribute('aria-label'),
                inside: r.left >= pane.left && r.right <= pane.right && r.top >= pane.top && r.bottom <= pane.bottom
                  && r.right <= window.innerWidth && r.bottom <= window.innerHeight,
                uncovered: !!hit && b.contains(hit), over: hit && String(hit.className)}};
            }});
            // The page may still be settling into its new size: the last look counts.
            window.__lastActions = found;
            return found.every((a) => a.inside && a.uncovered) && found;""", timeout=20) or \
            window.script("return window.__lastActions;")
        assert found, f"{tool} {status} row's actions at {width}×{height}"
        bad = [a for a in found if not (a["inside"] and a["uncovered"])]
        if bad:
            save_screenshot(window, os.path.join(SHOTS, f"failed-{tool}-{status}-{width}x{height}.png"))
            found.append(window.script(f"""
                const box = (s) => {{ const e = document.querySelector('{page(tool)} ' + s); return e && [s, e.className, JSON.stringify(e.getBoundingClientRect())]; }};
                return ['.list-area', '.list-pane', '.table-body', '.side-panel', '.selection-bar'].map(box);"""))
        assert not bad, (tool, status, width, height, found)
        labels = [a["label"] for a in found]
        wanted = {"done": "Open", "failed": "Retry", "queued": "Cancel"}[status]
        assert wanted in labels and "Remove from list" in labels, (tool, status, labels)
    settings_open = window.script(f"return !!document.querySelector('{page(tool)} .settings-panel');")
    assert settings_open, "Settings stays open, as the program starts"
    for label in ("Stop", "Retry failed", "Clear all"):
        uncovered = window.script(f"""
            const b = [...document.querySelectorAll('{page(tool)} .toolbar .btn')].find((x) => x.textContent.trim() === arguments[0]);
            const r = b.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !!hit && b.contains(hit);""", label)
        assert uncovered, (tool, label, width, height)


def save_screenshot(window, path):
    # What is drawn lags the page by a frame or two.
    window.async_script("""
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""")
    data = window.get("/screenshot")
    with open(path, "wb") as f:
        f.write(base64.b64decode(data))


if __name__ == "__main__":
    sys.exit(window_test(main))
