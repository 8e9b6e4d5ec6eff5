#!/usr/bin/python3
"""The back end through its command harness `corvane-bridge`, as a process: the line protocol,
one program per data folder, a signal while a worker runs, and a whole Compress queue.

Usage: bridge_e2e.py <build folder>
"""
import json
import os
import select
import signal
import subprocess
import sys
import time

from e2e_support import Home, minimal_pdf

BUILD = os.path.abspath(sys.argv[1])
BRIDGE = os.path.join(BUILD, "corvane-bridge")
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


class Bridge:
    def __init__(self, env, program=BRIDGE):
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buffer = b""
        self.lines = []
        self.next_id = 1

    def send_raw(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def send(self, cmd, args=None):
        call_id = self.next_id
        self.next_id += 1
        message = {"id": call_id, "cmd": cmd}
        if args is not None:
            message["args"] = args
        self.send_raw(json.dumps(message))
        return call_id

    def read_line(self, timeout):
        deadline = time.time() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        message = json.loads(line)
        self.lines.append(message)
        return message

    def wait_for(self, predicate, timeout=60):
        for message in self.lines:
            if predicate(message):
                return message
        deadline = time.time() + timeout
        while time.time() < deadline:
            message = self.read_line(deadline - time.time())
            if message is None:
                return None
            if predicate(message):
                return message
        return None

    def answer(self, call_id, timeout=60):
        return self.wait_for(lambda m: m.get("id") == call_id and "event" not in m, timeout)

    def call(self, cmd, args=None, timeout=60):
        return self.answer(self.send(cmd, args), timeout)

    def event(self, name, timeout=60):
        return self.wait_for(lambda m: m.get("event") == name, timeout)

    def close(self, timeout=60):
        self.process.stdin.close()
        while self.read_line(timeout) is not None:
            pass
        return self.process.wait(timeout=timeout)


def test_line_protocol():
    with Home() as home:
        bridge = Bridge(home.env)
        check(bridge.call("is_busy") == {"id": 1, "ok": False}, "is_busy answers false")
        check(bridge.call("get_snapshot", {"tool": "pdf"}) == {"id": 2, "error": "Unknown tool: pdf"},
              "an unknown tool is named")
        answer = bridge.call("nonsense")
        check(answer["error"] == "Unknown command: nonsense", "an unknown command is named")
        bridge.send_raw("not json")
        bridge.send_raw('{"cmd":"is_busy"}')
        errors = [bridge.read_line(10), bridge.read_line(10)]
        check(all(e and e["id"] is None and "error" in e for e in errors),
              "lines without id and cmd are answered with id null")
        check(bridge.call("is_busy") == {"id": 4, "ok": False}, "a bad line is skipped")
        check(bridge.close() == 0, "the end of the input ends the harness with code 0")


def test_one_program_per_data_folder():
    with Home() as home:
        first = Bridge(home.env)
        check(first.call("is_busy") is not None, "the first harness runs")
        second = subprocess.run([BRIDGE], env=home.env, input=b"", capture_output=True, timeout=60)
        check(second.returncode == 1, "a second start over the same data folder exits with 1")
        check(b"already running" in second.stderr, "a second start says so on standard error")
        check(first.close() == 0, "the first harness ends normally")
        third = subprocess.run([BRIDGE], env=home.env, input=b"", capture_output=True, timeout=60)
        check(third.returncode == 0, "once the first has ended another start works")


def test_a_bad_temporary_folder():
    """Whatever TMPDIR says, the commands that reach the temporary folder answer; nothing ends
    the program."""
    with Home() as home:
        a_file = os.path.join(home.root, "a-file")
        open(a_file, "w").close()
        cases = [("empty", ""), ("missing", os.path.join(home.root, "gone")),
                 ("relative", "relative/tmp"), ("a file", a_file)]
        for name, value in cases:
            env = dict(home.env, TMPDIR=value)
            bridge = Bridge(env)
            answer = bridge.call("check_update", timeout=60)
            check(answer is not None and isinstance(answer.get("error"), str),
                  f"TMPDIR {name}: check_update answers with a message ({answer})")
            check(bridge.call("is_busy") is not None, f"TMPDIR {name}: the program goes on")
            code = bridge.close()
            check(code == 0, f"TMPDIR {name}: the harness ends with 0 (got {code})")


def ended_within(process, seconds):
    """Whether `process` has ended within `seconds` (polled, so a loaded machine only slows it)."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            return True
        time.sleep(0.02)
    return process.poll() is not None


def waits_for_a_fifo_reader(pid, timeout=30):
    """Whether a thread of `pid` comes to wait in the open of a FIFO for its other end."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/wchan") as f:
                    if f.read().strip() == "wait_for_partner":
                        return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def signal_taken(pid, number, timeout=30):
    """Whether no thread of `pid` (any more) has signal `number` pending."""
    bit = 1 << (number - 1)
    deadline = time.time() + timeout
    while time.time() < deadline:
        pending = 0
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith(("SigPnd:", "ShdPnd:")):
                            pending |= int(line.split()[1], 16)
        except OSError:
            return True
        if not pending & bit:
            return True
        time.sleep(0.01)
    return False


def test_exit_while_a_blocking_command_hangs():
    """A command that never returns (a save into a FIFO nobody reads) cannot hold the exit: the
    process ends soon after the Exit handling, at once on a second signal, and lets go of its
    data folder."""
    for how in ("end of input", "two signals"):
        with Home() as home:
            fifo = os.path.join(home.root, "log.pdf")
            os.mkfifo(fifo)
            bridge = Bridge(home.env)
            check(bridge.call("is_busy") is not None, f"{how}: the harness runs")
            bridge.send("restore_save", {"path": fifo, "text": "Redaction log"})
            check(waits_for_a_fifo_reader(bridge.process.pid), f"{how}: the save blocks")
            if how == "end of input":
                started = time.time()
                bridge.process.stdin.close()
                check(ended_within(bridge.process, 3 + 5),
                      f"{how}: the process ends (after {time.time() - started:.1f} s)")
                check(bridge.process.returncode == 0, f"{how}: exit code 0")
            else:
                bridge.process.send_signal(signal.SIGTERM)
                # A second signal sent before the first is taken would merge with it.
                check(signal_taken(bridge.process.pid, signal.SIGTERM), f"{how}: SIGTERM is taken")
                bridge.process.send_signal(signal.SIGTERM)
                started = time.time()
                check(ended_within(bridge.process, 1.5),
                      f"{how}: a second SIGTERM ends it at once "
                      f"(after {time.time() - started:.1f} s)")
                check(bridge.process.returncode == 128 + signal.SIGTERM,
                      f"{how}: exit code 143 (got {bridge.process.returncode})")
            if bridge.process.poll() is None:
                bridge.process.kill()
                bridge.process.wait()
            again = subprocess.run([BRIDGE], env=home.env, input=b"", capture_output=True,
                                   timeout=60)
            check(again.returncode == 0, f"{how}: the data folder's lock is let go "
                                         f"({again.stderr.decode(errors='replace')})")


def fake_runtime(root):
    """A runtime whose worker writes its partial output and then hangs."""
    python = os.path.join(root, "python", "bin")
    os.makedirs(python)
    os.makedirs(os.path.join(root, "worker"))
    with open(os.path.join(root, "worker", "qlx_worker.py"), "w") as f:
        f.write("# stands in for the worker\n")
    script = os.path.join(python, "python3")
    with open(script, "w") as f:
        f.write("#!/usr/bin/python3 -I\n"
                "import json, sys, time\n"
                "request = json.loads(sys.stdin.readline())\n"
                "open(request['output'], 'wb').write(b'partial')\n"
                "print(json.dumps({'t': 'stage', 'name': 'Compressing'}), flush=True)\n"
                "time.sleep(120)\n")
    os.chmod(script, 0o755)


def test_signal_while_a_worker_runs():
    with Home() as home:
        runtime = os.path.join(home.root, "fake-runtime")
        fake_runtime(runtime)
        home.env["QLX_RUNTIME_DIR"] = runtime
        inputs = os.path.join(home.root, "in")
        os.makedirs(inputs)
        with open(os.path.join(inputs, "a.pdf"), "wb") as f:
            f.write(minimal_pdf())
        bridge = Bridge(home.env)
        check(bridge.call("add_paths", {"tool": "compress", "paths": [inputs]})["ok"]["added"] == 1,
              "the file is added")
        check(bridge.call("start", {"tool": "compress"}) == {"id": 2, "ok": None}, "the queue starts")
        deadline = time.time() + 90
        partials = []
        while time.time() < deadline and not partials:
            partials = [n for n in os.listdir(inputs) if ".qlx-partial" in n]
            time.sleep(0.1)
        check(partials, "the worker wrote its partial output")
        if not partials:
            print(bridge.call("get_snapshot", {"tool": "compress"}))
            print(bridge.call("job_log", {"tool": "compress", "id": 1}))
        check(bridge.call("is_busy") == {"id": 3, "ok": True}, "a worker runs")
        bridge.process.send_signal(signal.SIGTERM)
        code = bridge.process.wait(timeout=60)
        check(code == 128 + signal.SIGTERM, f"SIGTERM ends the program with 143 (got {code})")
        with open(os.path.join(home.data_dir, "compress-queue.json")) as f:
            queue = json.load(f)
        check([j["status"] for j in queue["jobs"]] == ["queued"], "the job is queued in its file")
        check(queue["jobs"][0]["attempts"] == 0, "the attempt is not counted")
        check(queue["in_flight"] == [], "no worker is recorded as running")
        check(not [n for n in os.listdir(inputs) if ".qlx-partial" in n], "no partial output is left")


def test_compress_a_folder():
    with Home() as home:
        home.env["QLX_RUNTIME_DIR"] = os.path.join(BUILD, "runtime", "dev")
        inputs = os.path.join(home.root, "scans")
        os.makedirs(os.path.join(inputs, "sub"))
        names = ["a.pdf", "b.pdf", os.path.join("sub", "c.pdf")]
        for name in names:
            with open(os.path.join(inputs, name), "wb") as f:
                f.write(minimal_pdf(2))
        with open(os.path.join(inputs, "notes.txt"), "w") as f:
            f.write("not a pdf")
        bridge = Bridge(home.env)
        added = bridge.call("add_paths", {"tool": "compress", "paths": [inputs]})
        check(added["ok"]["added"] == 3, f"the three PDFs are added: {added}")
        check(bridge.event("engine://compress/jobs") is not None, "a jobs event arrives")
        check(bridge.call("start", {"tool": "compress"})["ok"] is None, "the queue starts")
        check(bridge.event("engine://compress/meta") is not None, "a meta event arrives")
        check(bridge.event("engine://compress/finished", timeout=180) is not None,
              "the finished event arrives")
        snapshot = bridge.call("get_snapshot", {"tool": "compress"})["ok"]
        statuses = sorted(j["status"] for j in snapshot["jobs"])
        check(all(s in ("done", "skipped") for s in statuses), f"every job ended: {statuses}")
        for job in snapshot["jobs"]:
            if job["status"] == "done":
                check(os.path.isfile(job["output"]), f"the output exists: {job['output']}")
        check(bridge.close() == 0, "the harness ends with 0")


def main():
    if not os.access(BRIDGE, os.X_OK):
        print("corvane-bridge is not built")
        return 1
    for test in (test_line_protocol, test_one_program_per_data_folder, test_a_bad_temporary_folder,
                 test_exit_while_a_blocking_command_hangs, test_signal_while_a_worker_runs,
                 test_compress_a_folder):
        print("==", test.__name__)
        test()
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
