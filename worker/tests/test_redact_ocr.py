import json
import os
import re
import stat
import subprocess

import fitz
import pytest

import pdfgen
import redact_support as rs
from conftest import worker_env


def ocr_request(source, folder, redact, **options):
    opts = {"jobs": 2, "language": ["eng"], "mode": "skip", "optimize": 1, "output_type": "pdf",
            "pdfa_backend": "internal", "rasterizer": "pypdfium", "rotate_pages": False,
            "sidecar": os.path.join(folder, ".out.3.qlx-partial.txt"), **options}
    return {"input": source, "output": os.path.join(folder, ".out.3.qlx-partial.pdf"),
            "tool": "ocr", "scratch": os.path.join(folder, "qlx-1-3-9.qlx-partial"),
            "options": opts, "redact": redact}


def squash(text):
    return re.sub(r"[^0-9a-z@]", "", text.lower())


def assert_none_hidden(text, what):
    flat = squash(text)
    for _, value, _ in rs.PLANTED:
        assert squash(value) not in flat, (what, value)


def fresh_ocr(pdf_path, folder):
    """What Tesseract reads on the output's page pictures, ignoring its text layer."""
    texts = []
    with fitz.open(pdf_path) as doc:
        for i, page in enumerate(doc):
            picture = os.path.join(folder, f"check-{i}.png")
            page.get_pixmap(matrix=fitz.Matrix(300 / 72, 300 / 72)).save(picture)
            env = worker_env()
            texts.append(subprocess.run(["tesseract", picture, "stdout", "-l", "eng"], env=env,
                                        capture_output=True, text=True, check=True).stdout)
    return "\n".join(texts)


@pytest.fixture(scope="module")
def scanned(tmp_path_factory):
    folder = tmp_path_factory.mktemp("scan")
    lines = rs.PLANTED_TEXT.splitlines()
    return pdfgen.scan_pdf(str(folder / "scan.pdf"), [lines[:12], lines[12:]], fmt="PNG")


@pytest.mark.parametrize("level", ["full", "partial"])
def test_redacted_copy_holds_no_hidden_value(worker, scanned, tmp, level):
    request = ocr_request(scanned, tmp, rs.redact_part("tags", level))
    run = worker(request)
    assert run.code == 0, run.done
    output, sidecar = request["output"], request["options"]["sidecar"]
    with fitz.open(output) as doc:
        assert doc.page_count == 2
        layer = "\n".join(page.get_text() for page in doc)
    assert_none_hidden(layer, "text layer")
    assert_none_hidden(open(sidecar, encoding="utf-8").read(), "sidecar")
    assert_none_hidden(fresh_ocr(output, tmp), "fresh OCR")
    if level == "full":
        assert "[EMAIL]" in layer and "[CARD]" in layer
    else:
        # OCR reads the drawn partial forms back, if not always letter for letter.
        assert "pXXX@example.com" in layer and "IL 62704" in layer and "1111" in layer

    extra = run.extra
    log = extra["redactionLog"]
    planted = dict(rs.PLANTED_COUNTS, REDACTED=2, PHONE=3)  # page two of the text fixture is not here
    assert {i["tag"]: i["count"] for i in log["items"]} == planted
    assert extra["redactedCount"] == sum(planted.values())
    assert extra["unreadPages"] == 0 and log["unreadPages"] == 0 and log["pageCount"] == 2
    assert {i["tag"]: i["pages"] for i in log["items"]}["ADDRESS"] == [2]
    rs.assert_no_value_outside_output(run)
    assert not run.of("mapping")
    # The pass names the program's progress bands expect, in their order.
    stages = [s for s in run.stages if not s.startswith(("First pass: ", "Final pass: "))]
    assert stages[:4] == ["Scanning contents", "Finding", "Redacting", "Checking"]
    assert any(s == "First pass: OCR" for s in run.stages)
    assert any(s == "Final pass: OCR" for s in run.stages)
    # Unredacted intermediates only in the scratch folder, which the worker made private.
    scratch = request["scratch"]
    assert stat.S_IMODE(os.stat(scratch).st_mode) == 0o700
    assert sorted(os.listdir(tmp)) == sorted(
        [os.path.basename(scratch), os.path.basename(output), os.path.basename(sidecar)]
        + [f for f in os.listdir(tmp) if f.startswith("check-")])


def test_text_layer_finds_are_covered_and_blank_pages_are_counted(worker, tmp):
    # Vector text: its own words say what to cover even where OCR reads small print badly.
    source = pdfgen.text_pdf(os.path.join(tmp, "typed.pdf"),
                             ["Client: Priya Sharma\nCard: 4111 1111 1111 1111", None],
                             size=(300, 200))
    request = ocr_request(source, tmp, rs.redact_part("tags"))
    run = worker(request)
    assert run.code == 0, run.done
    with fitz.open(request["output"]) as doc:
        layer = "\n".join(page.get_text() for page in doc)
    assert "Priya" not in layer and "4111" not in layer
    assert_none_hidden(fresh_ocr(request["output"], tmp), "fresh OCR")
    assert run.extra["unreadPages"] == 1
    assert {i["tag"]: i["count"] for i in run.extra["redactionLog"]["items"]} == \
        {"REDACTED": 1, "CARD": 1}
    assert any("Page 2 has no readable text" in m for m in run.logs("WARNING"))
    assert "Finding upright" in run.stages


def test_a_turned_page_is_covered_where_its_text_shows(worker, tmp):
    # The page's rotation turns its text sideways on screen: covers go on the picture as shown.
    doc = fitz.open()
    page = doc.new_page(width=400, height=200)
    page.insert_text((20, 60), "Card: 4111 1111 1111 1111", fontsize=14)
    page.insert_text((20, 120), "Client: Priya Sharma", fontsize=14)
    page.set_rotation(90)
    source = os.path.join(tmp, "turned.pdf")
    doc.save(source)
    request = ocr_request(source, tmp, rs.redact_part("tags"))
    run = worker(request)
    assert run.code == 0, run.done
    assert {i["tag"]: i["count"] for i in run.extra["redactionLog"]["items"]} == \
        {"REDACTED": 1, "CARD": 1}
    with fitz.open(request["output"]) as out:
        assert_none_hidden(out[0].get_text(), "text layer")
        picture = os.path.join(tmp, "check-turned.png")
        out[0].get_pixmap(matrix=fitz.Matrix(300 / 72, 300 / 72)).pil_save(picture)
    from PIL import Image

    with Image.open(picture) as image:
        image.rotate(90, expand=True).save(picture, dpi=(300, 300))
    read = subprocess.run(["tesseract", picture, "stdout", "--psm", "11"], env=worker_env(),
                          capture_output=True, text=True, check=True).stdout
    assert "Client" in read  # what was not hidden still reads, the right way up
    assert_none_hidden(read, "fresh OCR")


def test_scratch_folder_must_not_exist_yet(worker, scanned, tmp):
    request = ocr_request(scanned, tmp, rs.redact_part("tags"))
    os.mkdir(request["scratch"])
    run = worker(request)
    assert run.code == 5
    assert not os.path.exists(request["output"])


def test_default_mode_leaves_a_file_with_text_alone(worker, tmp):
    source = pdfgen.text_pdf(os.path.join(tmp, "typed.pdf"), ["Client: Priya Sharma"])
    run = worker(ocr_request(source, tmp, rs.redact_part("tags"), mode="default"))
    assert run.code == 6


def test_names_found_automatically_need_the_model(worker, scanned, tmp):
    request = ocr_request(scanned, tmp, rs.redact_part("tags", findNames=True,
                                                        nameModel=os.path.join(tmp, "nm")))
    run = worker(request)
    assert run.code == 3 and "name" in run.done["msg"].lower()
    assert not os.path.exists(request["output"]) and not os.path.exists(request["scratch"])


def test_a_redacting_request_without_a_scratch_folder_is_refused(worker, scanned, tmp):
    request = dict(ocr_request(scanned, tmp, rs.redact_part("tags")), scratch=None)
    run = worker(request)
    assert run.code == 9 and "scratch" in run.done["msg"]
    assert not os.path.exists(request["output"])


@pytest.mark.parametrize("finals, result", [
    ([10, 0], (0, "")),
    ([0, 10], (10, "Saved as regular PDF (PDF/A conversion failed)")),
])
def test_the_code_10_note_follows_the_last_final_pass(monkeypatch, finals, result):
    # A leak found by the check repeats the final pass; only the pass that made the output counts.
    from qlx import ocr
    from qlx.redact.ocr_copy import Passes
    from qlx.request import Fields

    answers = iter((code, ocr.PDFA_FALLBACK_NOTE if code == 10 else "", {}) for code in finals)
    monkeypatch.setattr(ocr, "run_ocrmypdf", lambda *args, **kwargs: next(answers))
    passes = Passes(ocr.OcrSettings(Fields({"output_type": "auto"}, 9), 9), None)
    for _ in finals:
        passes("covered.pdf", "out.pdf", "Final pass: ", final=True)
    assert passes.result == result
