import os
import subprocess

import pikepdf
import pytest

import pdfgen
from conftest import run_worker

LINES = ["The quick brown fox", "jumps over the lazy dog"]


def ocr(tmp, source, sidecar=False, **options):
    opts = {"jobs": 2, "language": ["eng"], "mode": "skip", "optimize": 0, "output_type": "pdf",
            "pdfa_backend": "internal", "rasterizer": "pypdfium", "rotate_pages": False}
    opts.update(options)
    output = os.path.join(tmp, ".s_ocr.3.qlx-partial.pdf")
    if sidecar:
        opts["sidecar"] = os.path.join(tmp, ".s_ocr.3.qlx-partial.txt")
    for path in (output, opts.get("sidecar")):
        if path and os.path.exists(path):
            os.remove(path)
    run = run_worker({"input": source, "options": opts, "output": output, "scratch": None, "tool": "ocr",
                      "redact": {"enabled": False, "style": "tags", "nameModel": None}})
    return run, output


def pdf_text(path):
    return subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, check=True).stdout


def is_pdfa(path):
    with pikepdf.open(path) as pdf:
        metadata = pdf.Root.get("/Metadata")
        return metadata is not None and b"pdfaid:part" in metadata.read_bytes()


@pytest.fixture(scope="module")
def scan(tmp_path_factory):
    return pdfgen.scan_pdf(str(tmp_path_factory.mktemp("ocr") / "scan.pdf"), [LINES], dpi=150,
                           width_in=5, height_in=3)


def test_recognised_text_lands_in_the_pdf_and_the_sidecar(tmp, scan):
    run, output = ocr(tmp, scan, sidecar=True)
    assert run.code == 0
    assert "quick brown fox" in pdf_text(output)
    with open(os.path.join(tmp, ".s_ocr.3.qlx-partial.txt"), encoding="utf-8") as f:
        assert "lazy dog" in f.read()
    assert not is_pdfa(output)
    stages = run.of("stage")
    assert stages[0] == {"t": "stage", "desc": "Scanning contents"}
    assert {"t": "stage", "desc": "OCR", "total": 1, "unit": "page"} in stages
    currents = [line["current"] for line in run.of("progress")]
    assert currents and max(currents) == 1


def test_pdfa_output_and_options_are_passed_on(tmp, scan):
    run, output = ocr(tmp, scan, output_type="auto", optimize=1, rotate_pages=True, deskew=True, mode="force",
                      jobs=1)
    assert run.code == 0
    assert is_pdfa(output)
    assert "quick brown fox" in pdf_text(output)


@pytest.mark.parametrize("mode, code", [("default", 6), ("skip", 0), ("redo", 0), ("force", 0)])
def test_modes_on_a_file_that_already_has_text(tmp, mode, code):
    typed = pdfgen.text_pdf(os.path.join(tmp, "typed.pdf"), ["Typed text"], size=(300, 200))
    run, output = ocr(tmp, typed, mode=mode, jobs=1)
    assert run.code == code
    if code == 0:
        assert "Typed text" in pdf_text(output)


def test_pages_on_which_ocr_found_no_text_are_warnings_naming_them(tmp):
    # A till receipt tesseract reads, then a sheet with nothing on it but the paper's grain.
    receipt = pdfgen.receipt_scan(os.path.join(tmp, "receipt.pdf"))
    run, output = ocr(tmp, receipt, jobs=1)
    assert run.code == 0
    text = pdf_text(output)
    assert "GROCERY" in text and "TOTAL" in text
    assert run.logs("WARNING") == ["OCR found no text on page 2: check it, or scan it again more sharply"]


@pytest.mark.parametrize("mode, warnings", [
    ("skip", ["No page needed OCR: all 2 pages already have text, so nothing was recognised"]),
    ("force", []),
])
def test_a_file_on_which_no_page_needed_ocr_says_so(tmp, mode, warnings):
    typed = pdfgen.text_pdf(os.path.join(tmp, "typed.pdf"), ["Typed text", "More typed text"], size=(300, 200))
    run, output = ocr(tmp, typed, mode=mode, jobs=1)
    assert run.code == 0
    assert run.logs("WARNING") == warnings


def test_a_name_tree_that_loops_is_rebuilt_on_the_copy_ocr_reads(tmp, scan):
    looped = os.path.join(tmp, "looped.pdf")
    with pikepdf.open(scan) as pdf:
        leaf = pdf.make_indirect(pikepdf.Dictionary(Names=pikepdf.Array([pikepdf.String("top"), pikepdf.Array(
            [pdf.pages[0].obj, pikepdf.Name.Fit])]), Limits=pikepdf.Array([pikepdf.String("a"), pikepdf.String("z")])))
        node = pdf.make_indirect(pikepdf.Dictionary(Limits=pikepdf.Array([pikepdf.String("a"), pikepdf.String("z")])))
        node.Kids = pikepdf.Array([node, leaf])  # the node lists itself among its children
        pdf.Root.Names = pikepdf.Dictionary(Dests=pdf.make_indirect(pikepdf.Dictionary(Kids=pikepdf.Array([node]))))
        outlines = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Outlines))
        item = pdf.make_indirect(pikepdf.Dictionary(Title=pikepdf.String("Top"), Parent=outlines,
                                                    Dest=pikepdf.String("top")))
        item.Next = item  # a bookmark followed by itself
        outlines.First = outlines.Last = item
        pdf.Root.Outlines = outlines
        pdf.save(looped)
    run, output = ocr(tmp, looped, jobs=1)
    assert run.code == 0
    warnings = run.logs("WARNING")
    assert any("named destinations looped back on itself" in w for w in warnings), warnings
    assert any("bookmarks looped back on themselves" in w for w in warnings), warnings
    with pikepdf.open(output) as pdf:
        tree = pdf.Root.Names.Dests
        assert "/Kids" not in tree and [str(tree.Names[0])] == ["top"]
        with pdf.open_outline() as outline:
            assert [entry.title for entry in outline.root] == ["Top"]
    assert "quick brown fox" in pdf_text(output)


def test_missing_language_data_pauses_the_queue(tmp, scan):
    run, output = ocr(tmp, scan, language=["eng", "xyz"])
    assert run.code == 3
    assert "xyz" in run.done["msg"]


def test_signed_files_are_skipped_unless_signatures_may_break(tmp):
    signed = pdfgen.add_signature(pdfgen.scan_pdf(os.path.join(tmp, "signed.pdf"), [["Signed"]], dpi=72,
                                                  width_in=3, height_in=2))
    run, output = ocr(tmp, signed)
    assert run.code == 20 and not os.path.exists(output)
    run, output = ocr(tmp, signed, invalidate_digital_signatures=True)
    assert run.code == 0


@pytest.mark.parametrize("kind, code", [("encrypted", 8), ("broken", 2)])
def test_unreadable_inputs_give_their_codes(tmp, kind, code):
    path = os.path.join(tmp, kind + ".pdf")
    if kind == "encrypted":
        pdfgen.encrypt(pdfgen.text_pdf(os.path.join(tmp, "p.pdf"), ["x"]), path)
    else:
        with open(path, "wb") as out:
            out.write(b"%PDF-1.5\n%%EOF\n")
    run, _ = ocr(tmp, path)
    assert run.code == code


class FakeProtocol:
    def __init__(self):
        self.lines = []

    def __getattr__(self, name):
        return lambda *args, **kwargs: self.lines.append((name, args))


@pytest.mark.parametrize("output_type, keeps_file, msg", [
    ("auto", True, "Saved as regular PDF (PDF/A conversion failed)"),
    ("pdfa", False, "Can't be made into valid PDF/A — choose Auto or Plain PDF format"),
])
def test_a_failed_pdfa_conversion_keeps_the_regular_file_only_for_auto(tmp, monkeypatch, output_type, keeps_file,
                                                                        msg):
    import ocrmypdf

    from qlx import ocr as worker_ocr
    from qlx.request import Fields

    def fake_ocr(source, output, **kwargs):
        assert kwargs["output_type"] == "pdfa"
        assert kwargs["tesseract_timeout"] >= 86400
        with open(output, "wb") as out:
            out.write(b"%PDF-1.7 regular")
        return ocrmypdf.ExitCode.pdfa_conversion_failed

    monkeypatch.setattr(ocrmypdf, "ocr", fake_ocr)
    settings = worker_ocr.OcrSettings(Fields({"output_type": output_type}, 9), 9)
    output = os.path.join(tmp, "out.pdf")
    code, message, _ = worker_ocr.run_ocrmypdf("/in.pdf", output, settings, FakeProtocol())
    assert (code, message) == (10, msg)
    assert os.path.exists(output) is keeps_file


def test_child_programs_stay_in_the_workers_process_group(tmp, scan):
    """Pause and kill act on the worker's process group: every program it starts must stay in it."""
    import json
    import shutil

    from conftest import RUNTIME, WORKER, worker_env

    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    record = os.path.join(tmp, "groups")
    wrapper = os.path.join(bin_dir, "tesseract")
    real = shutil.which("tesseract", path=os.path.join(RUNTIME, "bin"))
    with open(wrapper, "w") as out:
        out.write(f"#!/bin/sh\nawk '{{print $5}}' /proc/$$/stat >> '{record}'\nexec '{real}' \"$@\"\n")
    os.chmod(wrapper, 0o755)
    env = worker_env()
    env["PATH"] = bin_dir + os.pathsep + env["PATH"]
    request = {"input": scan, "output": os.path.join(tmp, "o.pdf"), "scratch": None, "tool": "ocr",
               "redact": {"enabled": False},
               "options": {"jobs": 2, "language": ["eng"], "mode": "force", "optimize": 0, "output_type": "pdf",
                           "rotate_pages": True}}
    # The program makes each worker the leader of a group of its own.
    proc = subprocess.Popen([os.path.join(RUNTIME, "python", "bin", "python3"), WORKER, "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, start_new_session=True)
    stdout, _ = proc.communicate(json.dumps(request).encode(), timeout=300)
    assert json.loads(stdout.decode().splitlines()[-1])["code"] == 0
    with open(record) as f:
        groups = set(f.read().split())
    assert groups == {str(proc.pid)}
