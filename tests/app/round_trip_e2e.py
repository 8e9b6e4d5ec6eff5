#!/usr/bin/python3
"""Redaction codes and their restore in the real program, under Xvfb, from an empty data folder
and a keyring of its own (gnome-keyring-daemon unlocked in a private D-Bus session): codes turned
on in Extract text, a matter made in the picker, a name listed, a PDF that holds it added by Add
files and started; the Redacted column says what was hidden, the review's PDF log is saved where
the save dialog says; the text file's codes are restored and saved with the real name; the matter
is forgotten; and Advanced options, opened once, are open again after the program starts anew.
Exits 77 (skipped) when no X server can be started, or WebKitWebDriver, dbus-run-session or
gnome-keyring-daemon is missing.

Usage: round_trip_e2e.py <build folder>
"""
import os
import shutil
import subprocess
import sys

from e2e_support import (DialogScript, Home, Window, pdfgen, program_ended,
                         run_in_keyring_session, window_test)

EXTRACT = "[data-tool=extract]"
PANEL = f"{EXTRACT} .settings-panel"
NAME = "Priya Sharma"
MATTER = "Miller 2025"
IN_SESSION = "--in-session"


def main(build, program):
    # The keyring daemon must see the private HOME from its start: this process makes it and
    # runs again inside the session.
    with Home() as home:
        code = run_in_keyring_session(
            [sys.executable, os.path.abspath(__file__), build, IN_SESSION, home.root], home.env)
        if code == 0:
            print("round trip end to end: ok")
        return code


def in_session(build, program, root):
    home = Home(root)
    home.env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
    dialogs = DialogScript(home)
    pdf = os.path.join(home.root, "letter.pdf")
    pdfgen().text_pdf(pdf, [f"Dear {NAME},\nyour claim was approved.\nRegards"])
    log = os.path.join(home.root, "out", "Redaction log.pdf")
    restored = os.path.join(home.root, "out", "answer.txt")
    os.makedirs(os.path.dirname(log))

    with Window(program, home.env) as window:
        output = redact_with_codes(window, dialogs, pdf, log)
        restore_and_forget(window, dialogs, output, restored)
        # A clean quit, so the web view's storage is written.
        try:
            window.script("setTimeout(() => window.webkit.messageHandlers.qlx.postMessage("
                          "{cmd: 'quit_app', args: {}}), 0);")
        except OSError:
            pass  # the window may go away before the driver hears back
        assert program_ended(program, home.env["HOME"]), "the program quits"

    with Window(program, home.env) as window:
        window.click(".nav-entry[data-page=extract]")
        window.until(f"""
            const toggle = document.querySelector('{PANEL} .advanced-toggle');
            return toggle && toggle.getAttribute('aria-expanded') === 'true';""",
                     what="Advanced options open after the restart")
    return 0


def redact_with_codes(window, dialogs, pdf, log):
    window.click(".nav-entry[data-page=extract]")
    window.until(f"return !document.querySelector('{EXTRACT}').hidden && document.querySelector('{PANEL}');",
                 what="Extract text shown with its settings")
    assert window.script(f"return document.querySelector('{PANEL} .advanced-toggle').getAttribute('aria-expanded');") == "false", \
        "Advanced options start closed"
    window.click(f"{PANEL} .advanced-toggle")
    window.click(f"{PANEL} input[aria-label='Redact personal information']")
    window.until(f"return document.querySelector(`{PANEL} select[aria-label='Replace with']`);",
                 what="the Replace with choice")
    window.set_value(f"{PANEL} select[aria-label='Replace with']", "codes", "change")

    # A new matter from the picker.
    window.until(f"""
        const picker = document.querySelector(`{PANEL} select[aria-label=Matter]`);
        return picker && [...picker.options].some((o) => o.textContent === 'New matter…');""",
                 what="the matter picker has loaded")
    window.set_value(f"{PANEL} select[aria-label=Matter]", "\u0000new", "change")
    window.until(f"return document.querySelector(`{PANEL} input[aria-label='Name of the new matter']`);",
                 what="the new matter's field")
    window.set_value(f"{PANEL} input[aria-label='Name of the new matter']", MATTER)
    window.click(f"{PANEL} .matter-new .btn", "Add")
    window.until(f"""
        const picker = document.querySelector(`{PANEL} select[aria-label=Matter]`);
        return picker && picker.selectedOptions[0] && picker.selectedOptions[0].textContent === arguments[0];""",
                 MATTER, what="the new matter is chosen")
    assert not window.script(f"return document.querySelector(`{PANEL} .matter-picker .error, {PANEL} .matter-picker .warn`);"), \
        window.script(f"return document.querySelector(`{PANEL} .matter-picker`).textContent;")
    window.set_value(f"{PANEL} textarea[aria-label='Names and words to hide, one per line']", NAME)

    dialogs.answer([pdf])
    window.click(f"{EXTRACT} .toolbar .btn", "Add files")
    window.until(f"return document.querySelectorAll('{EXTRACT} .table .row:not(.header-row)').length === 1;",
                 what="the PDF's row")
    window.click(f"{EXTRACT} .toolbar .btn.primary", "Start")
    cell = window.until(f"""
        const cell = document.querySelector('{EXTRACT} .row button.redacted');
        return document.querySelector('{EXTRACT} .row .chip-done') && cell && cell.textContent;""",
                        timeout=180, what="the Redacted column of the done row")
    assert "hidden" in cell, cell
    snapshot = window.invoke("get_snapshot", {"tool": "extract"})["ok"]
    job = snapshot["jobs"][0]
    assert job["status"] == "done", job
    settings = snapshot["settings"]["redact"]
    assert settings["style"] == "codes" and settings["terms"] == [NAME], settings

    # The review's PDF log, saved where the save dialog answers.
    window.click(f"{EXTRACT} .row button.redacted")
    dialogs.answer(log)
    window.click(".review .modal-head .btn.primary", "Save PDF log…")
    window.until("""
        const banner = document.querySelector('.review .banner.info');
        return banner && banner.textContent.includes('Saved');""", what="the log's saved banner")
    with open(log, "rb") as f:
        assert f.read(5) == b"%PDF-", "the log is a PDF"
    window.click(".review .modal-head button[aria-label=Close]")
    window.until("return !document.querySelector('.review');", what="the review closes")

    if shutil.which("secret-tool"):
        key = subprocess.run(["secret-tool", "lookup", "service", "com.Tallowmere.pdftools",
                              "account", "round-trip-key"], capture_output=True, text=True)
        assert key.returncode == 0 and len(key.stdout.strip()) == 64, "the key is in the keyring"

    with open(job["output"], encoding="utf-8") as f:
        text = f.read()
    assert NAME not in text and "Client_A" in text, text
    return text


def restore_and_forget(window, dialogs, coded, restored):
    window.click(".nav-entry[data-page=restore]")
    window.until("return !document.querySelector('.restore-page').hidden;", what="Restore shown")
    window.until("""
        return [...document.querySelectorAll('.matters .matter-list strong')].some((s) => s.textContent === arguments[0]);""",
                 MATTER, what="the new matter in the Matters panel")
    window.set_value(".restore-page textarea.answer", coded)
    window.click(".restore-answer .toolbar .btn.primary", "Restore")
    marks = window.until("""
        const marks = [...document.querySelectorAll('.restore-result mark.value')].map((m) => m.textContent);
        return marks.length > 0 && marks;""", what="the restored values")
    assert marks == [NAME], marks

    dialogs.answer(restored)
    window.click(".restore-result .toolbar .btn", "Save as…")
    window.until("return document.querySelector('.restore-result').textContent.includes('Saved.');",
                 what="the restored answer is saved")
    with open(restored, encoding="utf-8") as f:
        saved = f.read()
    assert NAME in saved and "Client_A" not in saved, saved

    dialogs.answer(True)
    window.click(".matters .matter-list .btn", "Forget")
    window.until("return document.querySelector('.matters').textContent.includes('No saved codes yet.');",
                 what="no matter is left")
    assert window.invoke("matters_list") == {"ok": []}


if __name__ == "__main__":
    if IN_SESSION in sys.argv:
        build = os.path.abspath(sys.argv[1])
        sys.exit(in_session(build, os.path.join(build, "corvane-pdf-tools"),
                            sys.argv[sys.argv.index(IN_SESSION) + 1]))
    sys.exit(window_test(main))
