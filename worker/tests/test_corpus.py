"""Every PDF of the shared corpus of real, awkward files ends as a success or as a clean per-file
failure (a contract code with a one-line message): never a crash, a hang or a traceback."""

import os
import shutil
import tempfile
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import CORPUS, run_worker

PER_FILE_TIMEOUT = 180  # seconds; a hang fails the file instead of blocking the suite
PARALLEL = 6
MEMORY_LIMIT = 1 << 30  # bytes; several jobs run at once on an ordinary desktop


def corpus_files():
    manifest = os.path.join(CORPUS, "manifest.tsv")
    if not os.path.exists(manifest):
        return []
    with open(manifest, encoding="utf-8") as f:
        rows = [line.split("\t") for line in f.read().splitlines()[1:] if line.strip()]
    return [os.path.join(CORPUS, row[0]) for row in rows]


FILES = corpus_files()
needs_corpus = pytest.mark.skipif(not FILES, reason="the corpus is not on this machine")


def request_for(tool, path, work):
    redact = {"enabled": False, "style": "tags", "nameModel": None}
    if tool == "compress":
        return {"tool": tool, "input": path, "output": os.path.join(work, "out.pdf"),
                "options": {"invalidateSignatures": False, "jpegQuality": 75, "preset": "balanced",
                            "reduceColours": True, "removeMetadata": True, "removeThumbnails": True,
                            "targetDpi": 150}}
    if tool == "split":
        os.mkdir(os.path.join(work, "parts"))
        return {"tool": tool, "input": path, "outputDir": os.path.join(work, "parts"),
                "options": {"every": 7, "mode": "every", "ranges": None}}
    if tool == "extract":
        return {"tool": tool, "input": path, "output": os.path.join(work, "out.txt"), "redact": redact,
                "options": {"dehyphenate": True, "layout": "layout", "lineEndings": "crlf",
                            "pageSeparator": "marker", "redact": redact}}
    if tool == "merge":
        return {"tool": tool, "inputs": [path, os.path.join(CORPUS, "ocrmypdf", "trivial.pdf")],
                "output": os.path.join(work, "out.pdf"),
                "options": {"blankAfterOdd": True, "bookmarks": True, "keepOutlines": True, "title": None}}
    return {"tool": tool, "input": path, "output": os.path.join(work, "out.pdf"), "scratch": None, "redact": redact,
            "options": {"jobs": 2, "language": ["eng"], "mode": "skip", "optimize": 1, "output_type": "auto",
                        "pdfa_backend": "internal", "rasterizer": "pypdfium", "rotate_pages": True}}


ALLOWED = {
    "compress": {0, 2, 6, 8, 20},
    "split": {0, 2, 8},
    "extract": {0, 2, 6, 8},
    "merge": {0, 2, 8},
    "ocr": {0, 2, 6, 8, 10, 20},
}


def check(tool, path):
    work = tempfile.mkdtemp(prefix="qlx-corpus-")
    try:
        run = run_worker(request_for(tool, path, work), timeout=PER_FILE_TIMEOUT)
        if run.code not in ALLOWED[tool]:
            return f"{os.path.relpath(path, CORPUS)}: code {run.code}: {run.done['msg']}"
        if run.peak_memory > MEMORY_LIMIT:
            return f"{os.path.relpath(path, CORPUS)}: peak memory {run.peak_memory >> 20} MB"
        if run.code == 0:
            written = [os.path.join(dirpath, name) for dirpath, _, names in os.walk(work) for name in names]
            if not written or any(os.path.getsize(p) == 0 for p in written if not p.endswith(".txt")):
                return f"{os.path.relpath(path, CORPUS)}: success without a usable output"
        return None
    except Exception as exc:  # noqa: BLE001 - a hang, a traceback, a broken line: all are findings
        return f"{os.path.relpath(path, CORPUS)}: {type(exc).__name__}: {str(exc)[:500]}"
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_all(tool, files):
    with ThreadPoolExecutor(PARALLEL) as pool:
        failures = [f for f in pool.map(lambda p: check(tool, p), files) if f]
    assert failures == []


@needs_corpus
@pytest.mark.parametrize("tool", ["compress", "split", "extract", "merge"])
def test_every_corpus_file_ends_cleanly(tool):
    run_all(tool, FILES)


OCR_SAMPLE = ["ocrmypdf/trivial.pdf", "ocrmypdf/skew.pdf", "ocrmypdf/invalid.pdf", "ocrmypdf/livecycle.pdf",
              "qpdf/encrypted-40-bit-R3.pdf", "qpdf/bad1.pdf", "qpdf/issue-119.pdf", "ocrmypdf/acroform.pdf"]


@needs_corpus
def test_ocr_over_a_few_small_corpus_files_ends_cleanly():
    run_all("ocr", [os.path.join(CORPUS, name) for name in OCR_SAMPLE])
