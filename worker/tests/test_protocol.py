"""The worker's boundary shared by every tool: request reading, first lines, codes of malformed
requests, temporary files and per-tool imports."""

import json
import os
import subprocess

import pytest

import pdfgen
from conftest import RUNTIME, WORKER, run_worker, worker_env


def merge_request(tmp, **options):
    a = pdfgen.text_pdf(os.path.join(tmp, "a.pdf"), ["one"])
    opts = {"blankAfterOdd": False, "bookmarks": True, "keepOutlines": True, "title": None}
    opts.update(options)
    return {"inputs": [a], "options": opts, "output": os.path.join(tmp, ".m.1.qlx-partial.pdf"), "tool": "merge"}


@pytest.mark.parametrize("raw, code, words", [
    ("", 2, "JSON"),
    ("[1,2]", 2, "JSON object"),
    ('{"tool":"rotate"}', 2, "unknown tool"),
    ('{"tool":"compress","input":"relative.pdf","output":"/tmp/x.pdf","options":{}}', 2, "absolute"),
    ('{"tool":"compress","input":"/a.pdf","output":"/b.pdf","options":{"preset":"tiny"}}', 2, "preset"),
    ('{"tool":"split","input":"/a.pdf","outputDir":"/o","options":{"mode":"every","every":0}}', 2, "every"),
    ('{"tool":"ocr","input":"/a.pdf","output":"/b.pdf","scratch":null,"redact":{"enabled":false},'
     '"options":{"jobs":0,"language":["eng"],"mode":"skip"}}', 9, "jobs"),
    ('{"tool":"ocr","input":"/a.pdf","output":"/b.pdf","scratch":null,"redact":{"enabled":false},'
     '"options":{"jobs":1,"language":["en g"],"mode":"skip"}}', 9, "language"),
])
def test_malformed_requests_end_with_the_tools_bad_request_code(raw, code, words):
    run = run_worker(None, raw=raw)
    assert run.code == code
    assert words in run.done["msg"]


# The job's row names the file, so the message leads with what is wrong; a merge's row names the
# merged file, so its message names the member.
@pytest.mark.parametrize("tool, first, msg", [
    ("compress", "Images", "The file no longer exists"), ("merge", "Merging", "The file no longer exists (gone.pdf)"),
    ("split", "Reading", "The file no longer exists"), ("extract", "Reading", "The file no longer exists"),
    ("ocr", "Scanning contents", "The file no longer exists"),
])
def test_the_first_line_is_the_tools_first_stage(tmp, tool, first, msg):
    missing = os.path.join(tmp, "gone.pdf")
    request = {"tool": tool, "input": missing, "inputs": [missing], "output": os.path.join(tmp, "o"),
               "outputDir": tmp, "scratch": None, "redact": {"enabled": False},
               "options": {"language": ["eng"]}}
    run = run_worker(request)
    assert run.lines[0] == {"t": "stage", "desc": first}
    assert (run.code, run.done["msg"]) == (2, msg)


def test_unknown_keys_are_ignored(tmp):
    request = merge_request(tmp, shiny=True)
    request["future"] = {"x": 1}
    assert run_worker(request).code == 0


def test_output_is_ascii_json_even_for_non_ascii_titles(tmp):
    request = merge_request(tmp, title="Année – “test”")
    run = run_worker(request)
    assert run.code == 0
    assert run.stdout.isascii()


def test_temporary_files_stay_in_a_private_folder_that_is_removed(tmp):
    shared = os.path.join(tmp, "shared-tmp")
    os.mkdir(shared)
    source = pdfgen.scan_pdf(os.path.join(tmp, "s.pdf"), [["Temporary files"]], dpi=100)
    run = run_worker({"tool": "ocr", "input": source, "output": os.path.join(tmp, "o.pdf"), "scratch": None,
                      "redact": {"enabled": False},
                      "options": {"jobs": 1, "language": ["eng"], "mode": "skip", "optimize": 0,
                                  "output_type": "pdf", "rotate_pages": False}},
                     env={"TMPDIR": shared})
    assert run.code == 0
    assert os.listdir(shared) == []


def test_a_merge_does_not_load_the_ocr_stack(tmp):
    request = merge_request(tmp)
    proc = subprocess.run(
        [os.path.join(RUNTIME, "python", "bin", "python3"), "-X", "importtime", WORKER, "-"],
        input=json.dumps(request).encode(), capture_output=True, env=worker_env(), timeout=120)
    imported = proc.stderr.decode()
    assert proc.returncode == 0
    assert "pikepdf" in imported
    assert "ocrmypdf" not in imported and "fitz" not in imported


def run_patched(request, patch):
    """Runs the worker script after `patch`, Python code that changes the worker or a library in
    the worker's own process (the worker's folder is on the import path)."""
    code = ("import os, runpy, sys; sys.path.insert(0, os.path.dirname(sys.argv[1]))\n" + patch +
            "\nsys.argv = [sys.argv[1], '-']; runpy.run_path(sys.argv[0], run_name='__main__')")
    return subprocess.run([os.path.join(RUNTIME, "python", "bin", "python3"), "-c", code, WORKER],
                          input=json.dumps(request).encode(), capture_output=True, env=worker_env(), timeout=120)


def test_library_output_cannot_reach_the_protocol(tmp):
    """Anything printed by Python code in the worker process goes to stderr, never stdout."""
    proc = run_patched(merge_request(tmp),
                       "import qlx.merge as m; orig = m.run\n"
                       "def noisy(r, p):\n    print('noise from a library'); os.write(1, b'raw noise\\n'); return orig(r, p)\n"
                       "m.run = noisy")
    lines = proc.stdout.decode().splitlines()
    assert all(json.loads(line)["t"] for line in lines)
    assert json.loads(lines[-1])["code"] == 0
    assert "noise from a library" in proc.stderr.decode() and "raw noise" in proc.stderr.decode()


def test_no_usable_temporary_folder_still_ends_with_a_done_line(tmp):
    """A full disk: a retryable output error, not a bare traceback that OCR would read as bad settings."""
    proc = run_patched(merge_request(tmp),
                       "import errno, tempfile\n"
                       "def full(*args, **kwargs):\n    raise OSError(errno.ENOSPC, 'No space left on device')\n"
                       "tempfile.mkdtemp = full")
    done = json.loads(proc.stdout.decode().splitlines()[-1])
    assert done["t"] == "done" and done["code"] == 4 == proc.returncode
    assert "No space left" in done["msg"]


def test_the_quick_start_up_gives_pikepdf_its_own_version_and_leaves_metadata_whole(tmp):
    """The tool is imported with pikepdf's version read from its metadata folder's name: it must
    be the version the metadata itself holds, and what stood in for importlib_metadata meanwhile
    must be gone afterwards."""
    code = ("import importlib.metadata, os, sys; sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
            "import qlx_worker; qlx_worker.import_tool('merge'); import pikepdf\n"
            "print(pikepdf.__version__ == importlib.metadata.version('pikepdf'), 'importlib_metadata' in sys.modules,\n"
            "      qlx_worker.package_version('pytest') == importlib.metadata.version('pytest'))")
    proc = subprocess.run([os.path.join(RUNTIME, "python", "bin", "python3"), "-c", code, WORKER],
                          capture_output=True, env=worker_env(), timeout=120)
    assert proc.stdout.decode().split() == ["True", "False", "True"], proc.stderr.decode()[-2000:]
