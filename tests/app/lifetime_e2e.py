#!/usr/bin/python3
"""The desktop program's life under Xvfb: it stays up with a temporary folder that cannot be used
until its window is closed, and a restart after an update runs the file now at the program's path.
Exits 77 (skipped) when no X server can be started or WebKitWebDriver is missing.

Usage: lifetime_e2e.py <build folder>
"""
import os
import shutil
import sys
import time

from e2e_support import Home, Window, program_ended, program_pid, window_test


def stays_up_without_a_temporary_folder(build, program):
    with Home() as home:
        env = dict(home.env, TMPDIR="")
        env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        with Window(program, env) as window:
            window.until("return typeof window.__qlx_listening === 'function';",
                         what="the page is loaded")
            # The page checks for updates as it starts; this check takes the same way.
            answer = window.invoke("check_update")
            assert isinstance(answer.get("error"), str), answer
            pid = program_pid(program, env["HOME"])
            assert pid is not None, "the program runs"
            assert window.invoke("is_busy") == {"ok": False}, "the program still answers"
            assert program_pid(program, env["HOME"]) == pid, "the program is still up"
            # Closed as the page's Quit does it.
            try:
                window.script("setTimeout(() => window.webkit.messageHandlers.qlx.postMessage("
                              "{cmd: 'quit_app', args: {}}), 0); return true;")
            except OSError:
                pass  # the page may go away before the driver hears back
            assert program_ended(program, env["HOME"]), "quitting ends the program"


def restart_runs_the_replaced_file(build, program):
    with Home() as home:
        env = home.env
        env["QLX_RUNTIME_DIR"] = os.path.join(build, "runtime", "dev")
        folder = os.path.join(home.root, "app")
        os.makedirs(folder)
        installed = os.path.join(folder, "corvane-pdf-tools")
        shutil.copy2(program, installed)
        os.symlink(os.path.realpath(os.path.join(build, "worker")), os.path.join(folder, "worker"))
        marker = os.path.join(home.root, "new-version-ran")
        with Window(installed, env) as window:
            window.until("return typeof window.__qlx_listening === 'function';",
                         what="the page is loaded")
            # An installer puts the new version in place by renaming it onto the program's path.
            new_version = installed + ".new"
            with open(new_version, "w") as f:
                f.write(f"#!/bin/sh\necho \"$@\" > '{marker}'\n")
            os.chmod(new_version, 0o755)
            os.rename(new_version, installed)
            try:
                window.script("setTimeout(() => window.webkit.messageHandlers.qlx.postMessage("
                              "{cmd: 'restart_app', args: {}}), 0); return true;")
            except OSError:
                pass  # the page may go away before the driver hears back
            deadline = time.time() + 60
            while time.time() < deadline and not os.path.exists(marker):
                time.sleep(0.1)
            assert os.path.exists(marker), "the restart ran the new version"
            with open(marker) as f:
                assert f.read().split() == ["--automation"], "with the same arguments"


def main(build, program):
    stays_up_without_a_temporary_folder(build, program)
    restart_runs_the_replaced_file(build, program)
    print("program lifetime end to end: ok")
    return 0


if __name__ == "__main__":
    sys.exit(window_test(main))
