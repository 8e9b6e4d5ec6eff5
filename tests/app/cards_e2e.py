#!/usr/bin/python3
"""The application cards in the real program, under Xvfb, with an empty data folder and an OCR
engine folder that holds nothing: every tool page shows the red banner with the engine's own
message and keeps Start disabled with a file queued; the name finder's download shows this build's
refusal and creates no model folder; no update card or usage-data item shows without their
endpoints. Exits 77 (skipped) when no X server can be started or WebKitWebDriver is missing.

Usage: cards_e2e.py <build folder>
"""
import os
import sys

from e2e_support import Home, Window, minimal_pdf, window_test

TOOLS = ["ocr", "merge", "split", "compress", "extract"]


def main(build, program):
    with Home() as home:
        env = home.env
        empty = os.path.join(home.root, "no-engine")
        os.makedirs(empty)
        env["QLX_RUNTIME_DIR"] = empty
        pdf = os.path.join(home.root, "one.pdf")
        with open(pdf, "wb") as f:
            f.write(minimal_pdf())

        with Window(program, env) as window:
            check(window, home, pdf)
        print("cards end to end: ok")
        return 0


def check(window, home, pdf):
    assert window.wait_for("return document.querySelectorAll('.runtime-banner').length === 5;"), \
        "every tool page shows the OCR engine banner"
    info = window.invoke("runtime_info")["ok"]
    assert info["ok"] is False and info["error"], info

    for tool in TOOLS:
        added = window.invoke("add_paths", {"tool": tool, "paths": [pdf]})
        assert added == {"ok": {"added": 1, "duplicates": 0, "ignored": 0}}, (tool, added)
    pages = window.wait_for("""
        const pages = [...document.querySelectorAll('section[data-tool]')].map((p) => ({
          tool: p.dataset.tool,
          banner: p.querySelector('.runtime-banner').textContent,
          files: p.querySelector('.summary-line').textContent,
          start: p.querySelector('.toolbar .btn.primary').textContent,
          disabled: p.querySelector('.toolbar .btn.primary').disabled,
        }));
        return pages.length === 5 && pages.every((p) => p.files.startsWith('0 / 1 files')) && pages;
    """)
    assert pages, "every tool page lists its queued file"
    for page in pages:
        assert page["banner"] == "Processing engine not available. " + info["error"], page
        assert page["start"] == "Start" and page["disabled"] is True, page

    # Redaction on in Bulk OCR brings the name finder; its download is refused by this build.
    window.script("""document.querySelector('[data-tool=ocr] input[aria-label="Redact personal information"]').click();""")
    button = window.wait_for("""
        const b = document.querySelector('[data-tool=ocr] .name-finder > .btn');
        return b && b.textContent;""")
    assert button == "Download (365 MB)", button
    window.script("document.querySelector('[data-tool=ocr] .name-finder > .btn').click();")
    shown = window.wait_for("""
        const e = document.querySelector('[data-tool=ocr] .name-finder p.error.small');
        return e && e.textContent;""")
    refusal = window.invoke("download_name_model")
    assert "error" in refusal and shown == refusal["error"], (shown, refusal)
    assert window.script("""return document.querySelector('[data-tool=ocr] .name-finder > .btn').textContent;""") \
        == "Download (365 MB)"
    assert not os.path.exists(os.path.join(home.data_dir, "name-model")), "no model folder"
    print("banner:", pages[0]["banner"])
    print("name finder:", shown)

    # Neither an update nor usage data is offered by a build without their endpoints.
    assert "error" in window.invoke("check_update")
    usage = window.invoke("analytics_status")
    assert "error" in usage or usage["ok"]["available"] is False, usage
    assert window.script("return document.querySelectorAll('.update-card, .usage-card, .usage-item').length;") == 0


if __name__ == "__main__":
    sys.exit(window_test(main))
