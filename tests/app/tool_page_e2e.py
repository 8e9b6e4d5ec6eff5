#!/usr/bin/python3
"""The tool pages in the real program, under Xvfb, from an empty data folder: a folder of PDFs
dropped on Compress through the shell's drop events, started, its rows done, a row's log shown
and the smaller copies on disk; then three PDFs of 1, 2 and 3 pages added to Merge by Add files
(the dialog answered by the automation script), the single-group editor counting 6 pages,
Reverse and Start, and the merged PDF's pages in the reversed order. Exits 77 (skipped) when no X
server can be started or WebKitWebDriver is missing.

Usage: tool_page_e2e.py <build folder>
"""
import os
import subprocess
import sys

from e2e_support import (DialogScript, Home, Window, pdfgen, scan_pdf,
                         window_test)

COMPRESS = "[data-tool=compress]"
MERGE = "[data-tool=merge]"


def main(build, program):
    with Home() as home:
        home.env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        dialogs = DialogScript(home)
        scans = os.path.join(home.root, "scans")
        os.makedirs(os.path.join(scans, "sub"))
        for name in ("a.pdf", "b.pdf", os.path.join("sub", "c.pdf")):
            scan_pdf(os.path.join(scans, name), [f"Scan {name}"])
        with open(os.path.join(scans, "notes.txt"), "w") as f:
            f.write("not a PDF")
        parts = os.path.join(home.root, "parts")
        os.makedirs(parts)
        make = pdfgen()
        merged_inputs = []
        for name, pages in (("one", 1), ("two", 2), ("three", 3)):
            path = os.path.join(parts, f"{len(merged_inputs) + 1}-{name}.pdf")
            make.text_pdf(path, [f"{name} page {n}" for n in range(1, pages + 1)])
            merged_inputs.append(path)

        with Window(program, home.env) as window:
            compress_a_dropped_folder(window, scans)
            merge_reversed(window, dialogs, merged_inputs)
        print("tool page end to end: ok")
        return 0


def compress_a_dropped_folder(window, scans):
    window.open_page("compress")
    window.record_events()
    window.drop([scans])
    names = window.until("""
        const names = window.__qlxEvents.map((e) => e.name).filter((n) => n.startsWith('app://drag-'));
        return names.includes('app://drag-drop') && names;""", what="the drop's events")
    assert names == ["app://drag-enter", "app://drag-over", "app://drag-drop"], names
    window.until(f"return document.querySelectorAll('{COMPRESS} .table .row:not(.header-row)').length === 3;",
                 what="the three PDFs of the dropped folder listed")

    window.click(f"{COMPRESS} .toolbar .btn.primary", "Start")
    window.until(f"return document.querySelectorAll('{COMPRESS} .row .chip-done').length === 3;",
                 timeout=180, what="three Done rows")
    jobs = window.invoke("get_snapshot", {"tool": "compress"})["ok"]["jobs"]
    for job in jobs:
        assert job["status"] == "done" and os.path.isfile(job["output"]), job
        assert os.path.getsize(job["output"]) < os.path.getsize(job["input"]), job

    window.click(f"{COMPRESS} .row button[aria-label=Log]")
    lines = window.until("""
        const lines = [...document.querySelectorAll('.log-viewer .log-line')].map((l) => l.textContent);
        return lines.length > 0 && lines;""", what="the log viewer's lines")
    print("log:", lines[:3])
    window.click(".log-viewer button[aria-label=Close]")
    window.until("return !document.querySelector('.log-viewer');", what="the log viewer closes")


def merge_reversed(window, dialogs, inputs):
    window.click(".nav-entry[data-page=merge]")
    window.until(f"return !document.querySelector('{MERGE}').hidden;", what="Merge shown")
    dialogs.answer(inputs)
    window.click(f"{MERGE} .toolbar .btn", "Add files")
    head = window.until(f"""
        const head = document.querySelector('{MERGE} .group-editor.fill .group-title');
        return head && head.textContent.includes('6 pages') && head.textContent;""",
                        what="the single-group editor counts 6 pages")
    print("group:", head)
    order = f"[...document.querySelectorAll('{MERGE} .group-file-name span[title]')].map((s) => s.title)"
    assert window.script(f"return {order};") == inputs, window.script(f"return {order};")

    window.click(f"{MERGE} .group-buttons .btn", "Reverse")
    window.until(f"return JSON.stringify({order}) === JSON.stringify(arguments[0]);", inputs[::-1],
                 what="the list shows the reversed order")
    window.click(f"{MERGE} .toolbar .btn.primary", "Start")
    window.until(f"return document.querySelector('{MERGE} .summary-line').textContent.startsWith('1 / 1 files');",
                 timeout=180, what="the merge is finished")
    job = window.invoke("get_snapshot", {"tool": "merge"})["ok"]["jobs"][0]
    assert job["status"] == "done" and job["inputs"] == inputs[::-1], job
    text = subprocess.run(["pdftotext", "-layout", job["output"], "-"], capture_output=True,
                          text=True, check=True).stdout
    pages = [page.strip() for page in text.split("\f") if page.strip()]
    assert pages == ["three page 1", "three page 2", "three page 3", "two page 1", "two page 2",
                     "one page 1"], pages


if __name__ == "__main__":
    sys.exit(window_test(main))
