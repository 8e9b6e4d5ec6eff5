"""Damaged files, as users bring them, through every tool: each run ends in time with a done line
whose code the tool may use for a file's own damage (never a crash, never a code that a retry
could mend) and a message; it changes no input, leaves nothing beside its outputs, writes only
outputs that qpdf accepts with the pages they should have, and stays within a desktop's memory."""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor

import pikepdf
import pytest

import damage
from conftest import run_worker

PER_RUN_TIMEOUT = 240  # seconds: a hang fails its file instead of blocking the suite
PARALLEL = 6
MEMORY_LIMIT = 1 << 30

# The codes each tool may end with on a damaged file: success, a skip, or a failure that names
# the file as the cause (not retried). 15, a crash, and the retried codes are never right here.
ALLOWED = {
    "compress": {0, 2, 6, 8},
    "split": {0, 2, 8},
    "extract": {0, 2, 6, 8},
    "merge": {0, 2, 8},
    "ocr": {0, 2, 6, 8, 10},
}

COMPRESS = {"invalidateSignatures": True, "jpegQuality": 75, "preset": "balanced", "reduceColours": True,
            "removeMetadata": True, "removeThumbnails": True, "targetDpi": 150}
REDACT_OFF = {"enabled": False, "style": "tags", "nameModel": None}


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    return damage.build(str(tmp_path_factory.mktemp("damaged")))


def request_for(tool, variant, work, seeds):
    if tool == "compress":
        return {"tool": tool, "input": variant, "output": os.path.join(work, ".out.1.qlx-partial.pdf"),
                "options": COMPRESS}
    if tool == "split":
        parts = os.path.join(work, ".parts.1.qlx-partial")
        os.mkdir(parts)
        return {"tool": tool, "input": variant, "outputDir": parts,
                "options": {"every": 2, "mode": "every", "ranges": None}}
    if tool == "extract":
        return {"tool": tool, "input": variant, "output": os.path.join(work, ".out.1.qlx-partial.txt"),
                "redact": REDACT_OFF, "options": {"dehyphenate": True, "layout": "layout", "lineEndings": "lf",
                                                  "pageSeparator": "marker", "redact": REDACT_OFF}}
    if tool == "merge":
        return {"tool": tool, "inputs": [seeds["letter"][0], variant], "output": os.path.join(work, ".m.1.qlx-partial.pdf"),
                "options": {"blankAfterOdd": True, "bookmarks": True, "keepOutlines": True, "title": None}}
    return {"tool": tool, "input": variant, "output": os.path.join(work, ".out.1.qlx-partial.pdf"), "scratch": None,
            "redact": REDACT_OFF, "options": {"jobs": 1, "language": ["eng"], "mode": "skip", "optimize": 1,
                                              "output_type": "auto", "pdfa_backend": "internal",
                                              "rasterizer": "pypdfium", "rotate_pages": False}}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_mtime_ns


# What qpdf --check says about a stream whose data cannot be decoded: damage the output may carry
# over from its input (kept as stored, as every reader then shows it), never damage of its own.
STREAM_DAMAGE = re.compile(r"stream data|content stream|\(content, offset|stream inflate|without filtering|"
                           r"input stream is complete|PNGFilter|TIFFPredictor|converting .* integer")


def qpdf_check(path):
    """qpdf --check's findings that are not stream damage, and whether it found stream damage."""
    proc = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True, errors="replace")
    lines = [line for line in (proc.stdout + proc.stderr).splitlines() if line.startswith(("WARNING", "ERROR"))]
    if proc.returncode not in (0, 2, 3) or (proc.returncode == 2 and not lines):
        lines.append(f"qpdf --check ended with {proc.returncode}: {proc.stderr[-300:]}")
    structural = [line for line in lines if not STREAM_DAMAGE.search(line)]
    return structural, len(lines) > len(structural)


def checked_pages(path, source):
    """The page count of an output that qpdf accepts: nothing wrong with its structure, and
    damaged streams only where its input had them too."""
    structural, stream_damage = qpdf_check(path)
    assert not structural, f"qpdf --check: {structural[:5]}"
    if stream_damage:
        assert qpdf_check(source)[1], "qpdf --check: damaged streams that the input did not have"
    with pikepdf.open(path) as pdf:
        return len(pdf.pages)


def announced_pages(run):
    """The page count the worker announced first (merge: the total over its inputs)."""
    totals = [line["total"] for line in run.of("stage") if line.get("unit") == "page" and "total" in line]
    return totals[0] if totals else None


def listed_pages(path):
    """The pages the file's page tree lists as qpdf reads it: entries that are pages, and
    references to objects it could not read (pages a repair must bring back, or fail for);
    not the entries that are no pages at all (a number, a text where a page belongs)."""
    with pikepdf.open(path) as pdf:
        return sum(1 for page in pdf.pages if page.obj is None or isinstance(page.obj, pikepdf.Dictionary))


def check_outputs(tool, run, variant, request, seeds):
    """What a successful run wrote: valid PDFs with the pages they should have: never fewer than
    the input lists."""
    expected = variant.pages if variant.pages is not None or tool == "extract" else listed_pages(variant.path)
    if tool == "split":
        parts = run.extra["parts"]
        names = sorted(os.listdir(request["outputDir"]))
        assert names == [f"{k:04d}.part" for k in range(1, len(parts) + 1)]
        total = 0
        for name, part in zip(names, parts):
            pages = checked_pages(os.path.join(request["outputDir"], name), request["input"])
            assert pages == part["end"] - part["start"] + 1
            total += pages
        assert total == (expected if expected is not None else announced_pages(run))
    elif tool == "extract":
        with open(request["output"], encoding="utf-8") as f:
            text = f.read()
        if expected is not None and expected < variant.seed_pages:
            # MuPDF keeps a page that qpdf cannot use as a page without text.
            assert run.extra["pageCount"] in (expected, variant.seed_pages)
        elif expected is not None:
            assert run.extra["pageCount"] == expected
        assert text.count("--- Page ") == run.extra["pageCount"] - 1
    else:
        pages = checked_pages(request["output"], variant.path)
        if tool == "merge":
            letter_pages = seeds["letter"][1]
            assert pages == run.extra["pageCount"]
            if expected is not None:
                # The letter's four pages, the damaged file's, and a blank page after an odd count.
                assert pages == letter_pages + expected + expected % 2
            else:
                assert pages > letter_pages
        else:
            assert pages == expected
    if expected is None:
        assert (announced_pages(run) or 0) <= variant.seed_pages + (seeds["letter"][1] if tool == "merge" else 0)


def check(tool, variant, seeds):
    """Runs one tool over one damaged file in a folder of its own, beside its outputs, as in
    replace mode; answers a finding, or None."""
    work = tempfile.mkdtemp(prefix="qlx-damaged-")
    temp = os.path.join(work, "temp")
    os.mkdir(temp)
    source = os.path.join(work, os.path.basename(variant.path))
    shutil.copyfile(variant.path, source)
    before = digest(source)
    try:
        request = request_for(tool, source, work, seeds)
        run = run_worker(request, timeout=PER_RUN_TIMEOUT, env={"TMPDIR": temp})
        where = f"{tool} {variant.name}: code {run.code} ({run.done['msg']})"
        if run.code not in ALLOWED[tool]:
            return f"{where}: not a code for a damaged file"
        if run.peak_memory > MEMORY_LIMIT:
            return f"{where}: peak memory {run.peak_memory >> 20} MB"
        if digest(source) != before:
            return f"{where}: the input changed"
        if os.listdir(temp):
            return f"{where}: left temporary files {os.listdir(temp)}"
        outputs = {name for key in ("output", "outputDir") if key in request for name in [request[key]]}
        left = {os.path.join(work, name) for name in os.listdir(work)} - outputs - {source, temp}
        if left:
            return f"{where}: left {sorted(os.path.basename(p) for p in left)} beside the outputs"
        if run.code == 0:
            check_outputs(tool, run, variant, request, seeds)
        return None
    except Exception as exc:  # noqa: BLE001 - a hang, a traceback, a bad output: all are findings
        return f"{tool} {variant.name}: {type(exc).__name__}: {str(exc)[:600]}"
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_all(tool, variants, seeds):
    with ThreadPoolExecutor(PARALLEL) as pool:
        findings = [f for f in pool.map(lambda v: check(tool, v, seeds), variants) if f]
    assert not findings, "\n".join(findings)


@pytest.mark.parametrize("tool", ["compress", "split", "extract", "merge"])
def test_every_damaged_file_ends_cleanly(damaged, tool):
    variants, seeds = damaged
    run_all(tool, variants, seeds)


# OCR takes seconds a page: one file of every kind of damage, on the scans it is made for, and the
# page of an enormous image (Ghostscript alone takes several seconds to find how large it is).
OCR_SAMPLE = ("scan-truncated-3", "scan-flipped-2", "scan-xref-garbage", "scan-kids-integer", "scan-kids-deep-box",
              "scan-deep-forms", "scan-filter-image-doubled", "scan-filter-image-jbig2", "scan-filter-content-bogus",
              "huge-grey")


def test_ocr_over_a_sample_of_damaged_files_ends_cleanly(damaged):
    variants, seeds = damaged
    by_name = {variant.name: variant for variant in variants}
    run_all("ocr", [by_name[name] for name in OCR_SAMPLE], seeds)


@pytest.mark.parametrize("name", sorted(damage.HUGE))
def test_images_too_large_to_decode_are_kept_as_they_are_with_a_warning(damaged, tmp, name):
    variants, _ = damaged
    variant = next(v for v in variants if v.name == name)
    output = os.path.join(tmp, ".out.1.qlx-partial.pdf")
    run = run_worker({"tool": "compress", "input": variant.path, "output": output, "options": COMPRESS})
    assert run.code in (0, 6)
    assert any("20000×20000 pixels) left as it is" in msg for msg in run.logs("WARNING"))
    if run.code == 0:
        with pikepdf.open(variant.path) as before, pikepdf.open(output) as after:
            # Not scaled down nor re-encoded (the file's own Flate data may be packed tighter).
            old, = before.pages[0].images.values()
            new, = after.pages[0].images.values()
            assert [new.get(k) for k in ("/Width", "/Height", "/ColorSpace", "/Filter", "/BitsPerComponent")] == \
                [old.get(k) for k in ("/Width", "/Height", "/ColorSpace", "/Filter", "/BitsPerComponent")]


def called(status, stderr=b""):
    error = subprocess.CalledProcessError(status, ["gs"], stderr=stderr)
    from ocrmypdf.exceptions import SubprocessOutputError

    try:
        raise SubprocessOutputError("Ghostscript rasterizing failed") from error
    except SubprocessOutputError as exc:
        return exc


def caused(exc, cause):
    exc.__cause__ = cause
    return exc


def ocr_failures():
    from ocrmypdf import exceptions
    from PIL import Image, UnidentifiedImageError
    from pikepdf.models.image import DependencyError

    return [
        # (what OCRmyPDF raised, what it logged before, the code, words the message must hold,
        #  words the log's detail must hold)
        (called(1, b"**** Error: page 1 has a broken content stream"), "", 2, "Damaged PDF: page 1 cannot be drawn",
         "broken content stream"),
        # Killed from outside (for memory): a retry may do better. Crashed on what it read: not.
        (called(-9), "", 7, "cut off", "Ghostscript"),
        (called(-11), "", 2, "Damaged PDF: its pages cannot be drawn", "exit status -11"),
        (Image.DecompressionBombError("Image size (517640000 pixels) exceeds limit of 500000000 pixels, could be "
                                      "decompression bomb DOS attack."), "", 2,
         "A page is too large to OCR (517 million", "decompression bomb"),
        (UnidentifiedImageError("cannot identify image file"), "", 2, "Damaged PDF: an image in it cannot be read",
         "cannot identify"),
        (PermissionError(13, "Permission denied"), "", 5, "File access error: Permission denied", ""),
        (AttributeError("'NoneType' object has no attribute 'MediaBox'"), "", 2, "Damaged PDF: it cannot be read",
         "MediaBox"),
        (RecursionError("maximum recursion depth exceeded"), "", 2, "Damaged PDF: it holds data nested too deep",
         "recursion"),
        (UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte"), "", 2, "Damaged PDF", "UnicodeDecodeError"),
        (TypeError("'NoneType' object is not subscriptable"), "", 2, "Damaged PDF", "TypeError"),
        (pikepdf.DataDecodingError("stream inflate: incorrect header check"), "", 2,
         "Damaged PDF: some of its data cannot be decoded", "incorrect header check"),
        (DependencyError("jbig2dec - not installed or not found"), "", 3, "jbig2dec", ""),
        (caused(exceptions.InputFileError(), pikepdf.PdfError("/in/s.pdf: unable to find trailer dictionary")), "", 2,
         "Damaged PDF: the table that locates its parts is damaged", "s.pdf: unable to find trailer"),
        (exceptions.InputFileError(), "This PDF contains dynamic XFA forms", 2, "XFA", ""),
        (exceptions.EncryptedPdfError(), "", 8, "", ""),
        (exceptions.MissingDependencyError("tesseract"), "", 3, "tesseract", ""),
    ]


# Which program or library failed is the log's business; the job's row shows the cause.
LIBRARIES = re.compile(r"Ghostscript|qpdf|pikepdf|OCRmyPDF|MuPDF|Pillow|PIL\b", re.I)


def test_ocr_failures_on_damage_are_invalid_input_and_only_mendable_ones_are_retried():
    from qlx import ocr

    for exc, logged, code, words, detail_words in ocr_failures():
        got, msg, detail = ocr.failure(exc, "/in/s.pdf", logged)
        assert (got, words in msg, detail_words in (detail or "")) == (code, True, True), (exc, got, msg, detail)
        assert msg and "\n" not in msg and "/in/" not in msg and "s.pdf" not in msg
        assert code == 3 or not LIBRARIES.search(msg), msg


def test_ocr_failures_of_our_own_still_end_as_crashes():
    from qlx import ocr

    with pytest.raises(NameError):
        ocr.failure(NameError("name 'x' is not defined"), "/in/s.pdf")


@pytest.mark.parametrize("tool", ["compress", "split", "extract", "merge", "ocr"])
def test_a_cut_off_download_fails_with_its_cause_first_and_the_libraries_words_in_the_log(damaged, tmp, tool):
    _, seeds = damaged
    with open(seeds["letter"][0], "rb") as f:
        data = f.read()
    cut = os.path.join(tmp, "truncated_download.pdf")
    with open(cut, "wb") as out:
        out.write(data[: len(data) * 3 // 10])
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    run = run_worker(request_for(tool, cut, work, seeds))
    # The row names the file already (a merge's row names the merged file, so there the member).
    assert (run.code, run.done["msg"]) == (2, "Damaged PDF: the end of the file is missing" +
                                           (" (truncated_download.pdf)" if tool == "merge" else ""))
    said = [msg for msg in run.logs("INFO") if "trailer" in msg or "broken document" in msg]
    assert said and not any(tmp in msg for msg in said)


def damaged_page_pdf(path, how):
    """Three pages, the second one damaged `how`; the page tree may give a size of its own."""
    damage.pdfgen.text_pdf(path, ["One", "Two", "Three"], size=(595, 842))
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        if how.startswith("deep-box"):
            pdf.pages[1].obj.MediaBox = damage.nested_array(600)
        pdf.save(path, **damage.SAVE)
    with pikepdf.open(path) as pdf:
        lost = pdf.Root.Pages.Kids[1].objgen if how == "missing" else None
    with open(path, "rb") as f:
        data = f.read()
    if how == "deep-box-inherited":
        # Written as text: qpdf moves sizes from the tree down to the pages when it saves.
        data = damage.with_text(data, b"/Type /Pages", b"/MediaBox [ 0 0 300 400 ] /Type /Pages")
    if how == "missing":
        kids = re.search(rb"/Kids \[[^\]]*\]", data)
        listed = kids.group().replace(b" %d %d R" % lost, b" 999 0 R")
        data = data[:kids.start()] + listed + data[kids.end():]
    with open(path, "wb") as out:
        out.write(data)
    return path


@pytest.mark.parametrize("how, size, warning", [
    ("deep-box-inherited", [0, 0, 300, 400], "page 2: its size (MediaBox) could not be read; it takes the size of the "
                                             "pages above it"),
    ("deep-box", [0, 0, 612, 792], "page 2: its size (MediaBox) could not be read; it takes the default size"),
    ("missing", None, None),
])
@pytest.mark.parametrize("tool", ["compress", "split", "merge"])
def test_a_damaged_page_is_kept_with_a_size_or_the_file_fails_naming_it(damaged, tmp, tool, how, size, warning):
    _, seeds = damaged
    source = damaged_page_pdf(os.path.join(tmp, "paged.pdf"), how)
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    request = request_for(tool, source, work, seeds)
    if tool == "split":
        request["options"]["every"] = 3
    run = run_worker(request)
    if size is None:
        assert (run.code, run.done["msg"]) == (2, "Damaged PDF: page 2 cannot be read" +
                                               (" (paged.pdf)" if tool == "merge" else ""))
        return
    assert run.code == 0, run.done["msg"]
    assert any(warning in msg for msg in run.logs("WARNING")), run.logs("WARNING")
    output = os.path.join(request["outputDir"], "0001.part") if tool == "split" else request["output"]
    first = seeds["letter"][1] if tool == "merge" else 0
    with pikepdf.open(output) as pdf:
        assert len(pdf.pages) == first + 3 + (1 if tool == "merge" else 0)
        assert [float(v) for v in pdf.pages[first + 1].mediabox] == size
        assert [float(v) for v in pdf.pages[first].mediabox] == [0, 0, 595, 842]


@pytest.mark.parametrize("how, code", [("deep-box", 0), ("missing", 2)])
def test_redacted_ocr_reads_the_mended_copy_of_a_damaged_file(tmp, how, code):
    from redact_support import redact_part

    source = damaged_page_pdf(os.path.join(tmp, "paged.pdf"), how)
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    request = {"input": source, "output": os.path.join(work, ".out.1.qlx-partial.pdf"), "tool": "ocr",
               "scratch": os.path.join(work, "qlx-1-1-1.qlx-partial"), "redact": redact_part(),
               "options": {"jobs": 1, "language": ["eng"], "mode": "skip", "optimize": 1, "output_type": "pdf",
                           "pdfa_backend": "internal", "rasterizer": "pypdfium", "rotate_pages": False}}
    run = run_worker(request, env={"TMPDIR": work})
    assert run.code == code, run.done["msg"]
    if code:
        assert run.done["msg"] == "Damaged PDF: page 2 cannot be read"
        return
    with pikepdf.open(request["output"]) as pdf:
        assert len(pdf.pages) == 3


@pytest.mark.parametrize("text, read, lost", [
    # A value nested far too deep: left out, the rest read.
    (b"<< /MediaBox " + b"[" * 600 + b"0 0 1 1" + b"]" * 600 + b" /Parent 3 0 R /Type /Page >>",
     {"/Parent", "/Type"}, ["/MediaBox"]),
    # An array whose end was overwritten: reading goes on at the next key of a page.
    (b"<< /Contents [ 12 0 \xb2\x12\xccZ/MediaBox [ 0 0 595 842 ] /Parent 3 0 R >>", {"/MediaBox", "/Parent"},
     ["/Contents"]),
    # The opening "<<" and a key's first letters overwritten, a "%" among them.
    (b"\xe4\xc1%\xc4Contents 6 0 R /MediaBox [ 0 0 595 841 ] /Parent 3 0 R >>", {"/MediaBox", "/Parent"}, [None]),
    (b"<\x83v\xf5vontents [ 10 0 R ] /MediaBox [ 0 0 595 842 ] /Parent 3 0 R", {"/MediaBox", "/Parent"}, [None]),
    # A reference cut short (a number is no resources), an empty name, a closing ">>" half overwritten.
    (b"<< /Contents [ 6 0 R ] /Resources 7 M\xb6\x10//Rotate 0 /Type /Page >\x1f\n", {"/Contents", "/Rotate", "/Type"},
     ["/Resources", None]),
])
def test_a_damaged_page_dictionary_is_read_key_by_key(text, read, lost):
    from qlx import page_repair

    entries, left_out = page_repair.read_page_entries(text)
    assert (set(entries), left_out) == (read, lost)
