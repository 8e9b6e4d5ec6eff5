"""Worker of Corvane PDF Tools: one job per process.

Usage: <runtime python> qlx_worker.py -
The request (one JSON object) comes on standard input; the job's messages go to standard output,
one JSON object per line, ending with a "done" line whose code is also the exit status.
"""

import gc
import importlib
import json
import os
import shutil
import sys
import tempfile
import types

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qlx import errors  # noqa: E402
from qlx.errors import WorkerError  # noqa: E402
from qlx.protocol import Protocol  # noqa: E402
from qlx.request import Fields, bad_request_code  # noqa: E402

TRACEBACK_LINES = 12
TOOLS = ("compress", "merge", "split", "extract", "ocr")

# The stage each tool announces before its heavy imports, so start-up is not silent time; each is
# the start of that tool's first progress band.
FIRST_STAGE = {
    "compress": "Images",
    "merge": "Merging",
    "split": "Reading",
    "extract": "Reading",
    "ocr": "Scanning contents",
}


def read_request():
    text = sys.stdin.buffer.read()
    try:
        obj = json.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as exc:
        raise WorkerError(errors.INVALID_INPUT, f"Invalid request: not a JSON object ({exc})")
    if not isinstance(obj, dict):
        raise WorkerError(errors.INVALID_INPUT, "Invalid request: not a JSON object")
    tool = obj.get("tool")
    if tool not in TOOLS:
        raise WorkerError(errors.INVALID_INPUT, f"Invalid request: unknown tool {tool!r}")
    return tool, Fields(obj, bad_request_code(tool))


def private_temp_dir():
    """A folder of this job's own for every temporary file (OCRmyPDF honours TMPDIR), so parallel
    jobs never meet and nothing is left in the shared folder's top level."""
    try:
        folder = tempfile.mkdtemp(prefix="qlx-job-")
    except OSError as exc:
        # A full disk: worth a retry once space is freed, and it must still end with a done line.
        raise errors.output_error(exc, "a temporary folder")
    os.environ["TMPDIR"] = folder
    tempfile.tempdir = folder
    return folder


def run(proto):
    tool, request = read_request()
    proto.stage(FIRST_STAGE[tool])
    return import_tool(tool).run(request, proto)


def import_tool(tool):
    """The tool's module; a merge never pays for loading the OCR stack. Start-up is a good part of
    a small file's time, so two costs are avoided: the garbage collector scanning, again and
    again, the objects that loading pikepdf and Pillow makes (none of them garbage), and pikepdf
    loading importlib.metadata (e-mail parsing, zip files and more) only to learn its own
    version. pikepdf asks the importlib_metadata package first, so while the tool loads that name
    stands for a module that reads versions from the metadata folders' names."""
    quick = None
    if "importlib_metadata" not in sys.modules:
        quick = types.ModuleType("importlib_metadata")
        quick.version = package_version
        quick.__getattr__ = real_metadata
        sys.modules["importlib_metadata"] = quick
    gc.disable()
    try:
        return importlib.import_module(f"qlx.{tool}")
    finally:
        gc.enable()
        # What the imports made lives as long as the job: later collections need not walk it.
        gc.freeze()
        if quick is not None and sys.modules.get("importlib_metadata") is quick:
            del sys.modules["importlib_metadata"]


def real_metadata(name):
    """Anything but the version a library might want from importlib_metadata is the real
    module's; the import machinery's own questions (is it a package?) are not passed on."""
    if name.startswith("__"):
        raise AttributeError(name)
    return getattr(importlib.import_module("importlib.metadata"), name)


def package_version(package):
    """What importlib.metadata.version answers, read where possible from the name of the package's
    metadata folder beside it ("pikepdf-6.0.0.dist-info")."""
    prefix = package + "-"
    for folder in sys.path:
        try:
            names = os.listdir(folder or ".")
        except OSError:
            continue
        if package not in names:
            continue
        for name in names:
            stem, dot, kind = name.rpartition(".")
            if name.startswith(prefix) and dot and kind in ("dist-info", "egg-info"):
                version = stem[len(prefix):].split("-")[0]
                if version:
                    return version
        break
    return importlib.import_module("importlib.metadata").version(package)


def main():
    proto = Protocol.take_stdout()
    temp = None
    code, msg, extra = errors.OK, "", {}
    try:
        temp = private_temp_dir()
        result = run(proto)
        if result is not None:
            code, msg, extra = result
    except WorkerError as exc:
        code, msg, extra = exc.code, exc.msg, exc.extra
        if exc.detail:
            proto.log(exc.detail)
    except MemoryError:
        code, msg, extra = errors.CRASHED, "Out of memory", None
    except BaseException as exc:  # noqa: BLE001 - every failure must end with a done line
        import traceback

        # The innermost frames, for whoever reads the job's log; the message stays one line.
        for line in traceback.format_exc().rstrip().splitlines()[-TRACEBACK_LINES:]:
            proto.log(line, "DEBUG")
        code = errors.CRASHED
        msg = errors.one_line(f"Unexpected error: {type(exc).__name__}: {exc}")
        extra = None
    finally:
        if temp is not None:
            shutil.rmtree(temp, ignore_errors=True)
    proto.done(code, msg, extra)
    sys.stderr.flush()
    # Skips the interpreter's teardown: pools and library finalizers have nothing left to do and
    # a slow or crashing teardown must not change the outcome already reported.
    os._exit(code & 0xFF)


if __name__ == "__main__":
    main()
