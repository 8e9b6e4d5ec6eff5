import json
import os
import signal
import subprocess
import tempfile
import threading
import time

import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
WORKER = os.path.join(os.path.dirname(HERE), "qlx_worker.py")
# The worker's own modules, for the few tests that drive one function in-process.
sys.path.insert(0, os.path.dirname(HERE))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# The shared corpus of awkward PDFs sits beside the project's folder; the tests that need it are
# skipped where it is absent.
CORPUS = os.environ.get("QLX_CORPUS_DIR",
                        os.path.normpath(os.path.join(SOURCE, "..", "shared", "corpus")))


def _runtime():
    """The runtime folder the workers run in: QLX_TEST_RUNTIME, else the build's development
    runtime, else one made for this session."""
    given = os.environ.get("QLX_TEST_RUNTIME")
    if given:
        return given
    dev = os.path.join(SOURCE, "build", "runtime", "dev")
    if os.path.exists(os.path.join(dev, "python", "bin", "python3")):
        return dev
    root = os.path.join(tempfile.mkdtemp(prefix="qlx-rt-"), "rt")
    subprocess.run([os.path.join(SOURCE, "scripts", "make-runtime"), root], check=True)
    return root


RUNTIME = _runtime()


def worker_env(extra=None):
    """The environment the program gives a worker: its own without PYTHONPATH, plus the runtime's
    eight pairs."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    inherited = env.get("PATH", "")
    path = os.pathsep.join([os.path.join(RUNTIME, "bin"), os.path.join(RUNTIME, "python", "bin")])
    env.update({
        "PATH": path + (os.pathsep + inherited if inherited else ""),
        "PYTHONHOME": os.path.join(RUNTIME, "python"),
        "PYTHONNOUSERSITE": "1",
        "PYTHONDONTWRITEBYTECODE": "1",
        "PYTHONUTF8": "1",
        "PYTHONUNBUFFERED": "1",
        "TESSDATA_PREFIX": os.path.join(RUNTIME, "tessdata"),
        "OMP_THREAD_LIMIT": "1",
    })
    env.update(extra or {})
    return env


class Run:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.lines = []
        self.raw_lines = proc.stdout.splitlines()
        for line in self.raw_lines:
            self.lines.append(json.loads(line))  # every stdout line must be a JSON object

    @property
    def done(self):
        dones = [line for line in self.lines if line.get("t") == "done"]
        assert dones, f"no done line; stderr: {self.stderr[-2000:]}"
        return dones[-1]

    @property
    def code(self):
        return self.done["code"]

    @property
    def extra(self):
        return self.done.get("extra")

    def of(self, kind):
        return [line for line in self.lines if line.get("t") == kind]

    @property
    def stages(self):
        return [line["desc"] for line in self.of("stage")]

    def logs(self, level=None):
        return [l["msg"] for l in self.of("log") if level is None or l.get("level") == level]


def run_worker(request, timeout=300, env=None, raw=None):
    """Runs one worker over `request` (written as the program writes it: compact, sorted keys,
    no line break) and checks the protocol rules every run must keep. The run's `peak_memory` is
    the largest resident size, in bytes, of the worker or any program it ran."""
    text = raw if raw is not None else json.dumps(request, sort_keys=True, separators=(",", ":"))
    status, stdout, stderr, peak = run_measured([os.path.join(RUNTIME, "python", "bin", "python3"), WORKER, "-"],
                                                text.encode("utf-8"), timeout, worker_env(env))
    run = Run(subprocess.CompletedProcess(None, status, stdout.decode("ascii"), stderr.decode("utf-8", "replace")))
    run.peak_memory = peak
    assert run.lines and run.lines[-1]["t"] == "done", "the done line must come last"
    assert run.returncode == run.code & 0xFF
    assert "Traceback" not in run.stderr, run.stderr[-3000:]
    if run.code != 0:
        assert run.done["msg"] and "\n" not in run.done["msg"]
    return run


def run_measured(args, data, timeout, env):
    """Runs `args` as the program runs a worker, in a process group of its own, with `data` on
    standard input. Answers its exit status, standard output and error, and the peak resident
    size of it and of the children it waited for (from wait4, so parallel runs do not mix). A run
    past `timeout` seconds has its whole group killed."""
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            cwd="/", process_group=0)
    output = {}
    readers = [threading.Thread(target=lambda key, stream: output.update({key: stream.read()}), args=pair, daemon=True)
               for pair in (("out", proc.stdout), ("err", proc.stderr))]
    for reader in readers:
        reader.start()
    try:
        proc.stdin.write(data)
        proc.stdin.close()
    except BrokenPipeError:
        pass  # the worker stopped reading: its done line says why
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            os.killpg(proc.pid, signal.SIGKILL)
            os.wait4(proc.pid, 0)
            proc.returncode = -signal.SIGKILL
            raise subprocess.TimeoutExpired(args, timeout)
        time.sleep(0.02)
    proc.returncode = os.waitstatus_to_exitcode(status)
    for reader in readers:
        reader.join(30)
        if reader.is_alive():
            # A child the worker left behind still holds the pipe: a fault of its own, but it
            # must not hang the suite.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            reader.join()
    return proc.returncode, output["out"], output["err"], usage.ru_maxrss * 1024


def run_to_output(request, options, defaults):
    """Runs a single-output request with `options` over the tool's `defaults`; like the program,
    deletes a partial output left by an earlier run first. Answers the run and the output path."""
    request = dict(request, options=dict(defaults, **options))
    if os.path.exists(request["output"]):
        os.remove(request["output"])
    return run_worker(request), request["output"]


@pytest.fixture
def worker():
    return run_worker


@pytest.fixture
def tmp(tmp_path):
    return str(tmp_path)
