#!/usr/bin/python3
"""A build whose runtime manifest pins an archive packed by scripts/make-runtime imports that
archive through the command table, and its queues then run with it: `corvane-bridge-pinned`.

Usage: runtime_import_e2e.py <build folder>
"""
import json
import os
import sys

import bridge_e2e
from bridge_e2e import Bridge, check
from e2e_support import Home, minimal_pdf

BUILD = os.path.abspath(sys.argv[1])
PINNED = os.path.join(BUILD, "pinned-runtime")
PROGRAM = os.path.join(BUILD, "corvane-bridge-pinned")


def test_import_the_pinned_archive():
    with open(os.path.join(PINNED, "manifest.json")) as f:
        pin = json.load(f)["linux-x86_64"]
    archive = os.path.join(PINNED, pin["id"] + ".tar.zst")
    with Home() as home:
        bridge = Bridge(home.env, PROGRAM)
        # Start-up's download of the pinned archive fails at once (its address refuses), and
        # says so; the setup status keeps the runtime needed.
        check(bridge.event("app://runtime-changed") is not None, "the start-up download ends")
        status = bridge.call("runtime_setup_status")["ok"]
        check(status["needed"] is True and status["downloading"] is False,
              f"the pinned runtime is needed: {status}")
        check(status["sizeBytes"] == pin["size"] and status["url"] == pin["url"],
              "the status names the pinned archive")

        answer = bridge.call("import_runtime", {"path": archive}, timeout=240)
        check(answer is not None and "ok" in answer and answer["ok"] is None,
              f"the archive is imported: {answer}")
        status = bridge.call("runtime_setup_status")["ok"]
        check(status["needed"] is False and status["error"] is None,
              f"the runtime is no longer needed: {status}")
        installed = os.path.join(home.data_dir, "runtime", pin["id"])
        check(os.path.isfile(os.path.join(installed, "python", "bin", "python3")),
              "the runtime is unpacked under its id")
        check(os.path.isfile(archive), "the chosen archive stays where it is")

        # The engines run their workers with it at once, without a restart.
        inputs = os.path.join(home.root, "in")
        os.makedirs(inputs)
        with open(os.path.join(inputs, "a.pdf"), "wb") as f:
            f.write(minimal_pdf(2))
        added = bridge.call("add_paths", {"tool": "compress", "paths": [inputs]})
        check(added["ok"]["added"] == 1, f"the file is added: {added}")
        check(bridge.call("start", {"tool": "compress"})["ok"] is None, "the queue starts")
        check(bridge.event("engine://compress/finished", timeout=180) is not None,
              "the queue finishes")
        jobs = bridge.call("get_snapshot", {"tool": "compress"})["ok"]["jobs"]
        check([j["status"] for j in jobs] in (["done"], ["skipped"]),
              f"the job ran with the imported runtime: {jobs}")
        check(bridge.close() == 0, "the harness ends with 0")


def main():
    if not os.access(PROGRAM, os.X_OK):
        print("corvane-bridge-pinned is not built")
        return 1
    test_import_the_pinned_archive()
    return 1 if bridge_e2e.FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
