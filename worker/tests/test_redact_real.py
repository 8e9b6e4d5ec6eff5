"""Redaction on documents as people have them: letters, an intake form, a bank statement, a
payslip and release notes, as a text PDF and as a tilted, noisy, JPEG'd 300-dpi scan with one
page sideways and one upside down. Every channel of every output is looked at: the extracted
text, the OCR copy's text layer and sidecar, a fresh reading of its pages, the pixels under each
value, and every object of the file. No value may show in any of them, and what is not personal
(amounts, years, ticket and version numbers) must stay."""

import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

import fitz
import pytest
from PIL import Image

import realdocs as rd
import redact_support as rs
from conftest import worker_env

# The cover's grey; a value's place on the page must be grey or the label's ink, never paper.
COVER = 205


def ocr_request(source, folder, **options):
    opts = {"jobs": 4, "language": ["eng"], "mode": "skip", "optimize": 1, "output_type": "pdf",
            "pdfa_backend": "internal", "rasterizer": "pypdfium", "rotate_pages": False,
            "sidecar": os.path.join(folder, ".out.3.qlx-partial.txt"), **options}
    return {"input": source, "output": os.path.join(folder, ".out.3.qlx-partial.pdf"),
            "tool": "ocr", "scratch": os.path.join(folder, "qlx-1-3-9.qlx-partial"),
            "options": opts, "redact": redact()}


def redact(**levels):
    return rs.redact_part("tags", "full", levels, terms=list(rd.TERMS))


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    return rd.documents(str(tmp_path_factory.mktemp("documents")), rd.ALL, "documents")


# ---------------------------------------------------------------- extract

@pytest.fixture(scope="module", params=["plain", "layout"])
def extracted(request, documents, tmp_path_factory):
    folder = tmp_path_factory.mktemp("extract")
    output = str(folder / ".out.1.qlx-partial.txt")
    req = rs.extract_request(documents["text"], output, redact())
    req["options"]["layout"] = request.param
    run = rs_run(req)
    assert run.code == 0, run.done
    with open(output, encoding="utf-8") as f:
        return run, f.read()


def rs_run(request):
    from conftest import run_worker

    return run_worker(request, timeout=600)


def test_extracted_text_shows_no_value_and_keeps_the_rest(documents, extracted):
    run, text = extracted
    shown = [p.text for p in documents["set"].values if rd.shows(text, p.text)]
    assert not shown
    flat = " ".join(text.split())
    lost = [p.text for p in documents["set"].kept if p.text not in flat]
    assert not lost
    assert_record(run, documents["set"])


# ---------------------------------------------------------------- the OCR copy

@pytest.fixture(scope="module", params=["text", "scan"])
def ocr_copy(request, documents, tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("ocr-" + request.param))
    # Users with sideways scans turn on "rotate pages": the output then says which way is up.
    req = ocr_request(documents[request.param], folder, rotate_pages=request.param == "scan",
                      output_type="auto" if request.param == "scan" else "pdf")
    run = rs_run(req)
    assert run.code == 0, run.done
    pages = pictures(req["output"], folder)
    return {"kind": request.param, "run": run, "request": req, "pictures": pages,
            "folder": folder}


def pictures(path, folder):
    """The output's pages drawn at 300 dpi as their pictures lie in the file (any page rotation
    the OCR set undone), so that they line up with the input's pixels."""
    out = []
    with fitz.open(path) as doc:
        for i, page in enumerate(doc):
            page.set_rotation(0)
            pix = page.get_pixmap(matrix=fitz.Matrix(rd.DPI / 72, rd.DPI / 72),
                                  colorspace=fitz.csGRAY)
            image = Image.frombytes("L", (pix.width, pix.height), pix.samples)
            file = os.path.join(folder, f"page-{i}.png")
            image.save(file)
            out.append(file)
    return out


def place(copy, documents, piece, x, y):
    """A point of a piece on the output's picture of its page, in pixels."""
    if copy["kind"] == "scan":
        return rd.to_scan(documents["docs"][piece.page], x, y)
    return x * rd.DPI / 72, y * rd.DPI / 72


def samples(copy, documents, piece, image, x0, x1):
    """The grey values of a grid of points over the part x0..x1 (0 to 1) of a piece's box."""
    r = piece.rect
    out = []
    for i in range(25):
        for j in range(5):
            x = r.x0 + r.width * (x0 + (x1 - x0) * (i + 0.5) / 25)
            y = r.y0 + 1 + (r.height - 2) * (j + 0.5) / 5
            px, py = place(copy, documents, piece, x, y)
            out.append(image.getpixel((int(px), int(py))))
    return out


def paper(values):
    return sum(1 for v in values if v > 232) / len(values)


def greyed(values):
    return sum(1 for v in values if abs(v - COVER) <= 14) / len(values)


def test_no_ink_of_a_value_is_left_uncovered_and_the_rest_is_not_covered(ocr_copy, documents):
    images = [Image.open(p) for p in ocr_copy["pictures"]]
    uncovered, covered = [], []
    for piece in documents["set"].pieces:
        image = images[piece.page]
        if piece.tag:
            # The whole box, and its last character on its own: a cover one character short
            # leaves paper at the right end.
            last = min(1.0, 1.5 / max(len(piece.text), 1))
            if (paper(samples(ocr_copy, documents, piece, image, 0, 1)) > 0.02
                    or paper(samples(ocr_copy, documents, piece, image, 1 - last, 1)) > 0.05):
                uncovered.append(piece.text)
        elif greyed(samples(ocr_copy, documents, piece, image, 0, 1)) > 0.3:
            covered.append(piece.text)
    assert not uncovered
    assert not covered


def test_text_layer_and_sidecar_show_no_value(ocr_copy, documents):
    with fitz.open(ocr_copy["request"]["output"]) as doc:
        layer = "\n".join(page.get_text() for page in doc)
    with open(ocr_copy["request"]["options"]["sidecar"], encoding="utf-8") as f:
        sidecar = f.read()
    for what, text in (("text layer", layer), ("sidecar", sidecar)):
        shown = [p.text for p in documents["set"].values if rd.shows(text, p.text, fuzzy=True)]
        assert not shown, what
    # The copy is still searchable: most of what is not personal reads back (on the pages that
    # lie upright: how the final pass reads a turned one is plain OCR's matter).
    kept = [p for p in documents["set"].kept if len(rd.squash(p.text)) >= 6
            and not (ocr_copy["kind"] == "scan" and documents["docs"][p.page].turn)]
    read = [p for p in kept if rd.shows(layer, p.text, fuzzy=True)]
    assert len(read) >= 0.8 * len(kept), [p.text for p in kept if p not in read]


def test_a_fresh_reading_of_the_pages_shows_no_value(ocr_copy, documents):
    env = worker_env()

    def read(i):
        file = ocr_copy["pictures"][i]
        if ocr_copy["kind"] == "scan":
            turned = file + ".upright.png"
            with Image.open(file) as image:
                rd.upright(image, documents["docs"][i]).save(turned, dpi=(rd.DPI, rd.DPI))
            file = turned
        return subprocess.run(["tesseract", file, "stdout", "-l", "eng"], env=env,
                              capture_output=True, text=True, check=True).stdout

    with ThreadPoolExecutor(4) as pool:
        texts = list(pool.map(read, range(len(ocr_copy["pictures"]))))
    shown = [(p.page, p.text) for p in documents["set"].values
             if rd.shows(texts[p.page], p.text, fuzzy=True)]
    assert not shown


def test_no_object_of_the_file_holds_a_value(ocr_copy, documents):
    plain = os.path.join(ocr_copy["folder"], "objects.pdf")
    subprocess.run(["qpdf", "--qdf", "--object-streams=disable", "--decode-level=generalized",
                    ocr_copy["request"]["output"], plain], env=worker_env(), check=True,
                   capture_output=True)
    with open(plain, "rb") as f:
        data = f.read()
    lower = data.lower()
    held = []
    for piece in documents["set"].values:
        for form in {piece.text, "".join(piece.text.split())}:
            utf16 = form.encode("utf-16-be")
            if (form.lower().encode() in lower or utf16 in data
                    or utf16.hex().encode() in lower):
                held.append(piece.text)
        digits = "".join(c for c in piece.text if c.isdigit())
        if len(digits) >= 7 and digits.encode() in data:
            held.append(piece.text)
    assert not held


def test_the_record_counts_what_was_hidden_and_no_page_is_unread(ocr_copy, documents):
    run = ocr_copy["run"]
    assert run.extra["unreadPages"] == 0
    assert not [m for m in run.logs("WARNING") if "no readable text" in m]
    assert_record(run, documents["set"])


def assert_record(run, pieces):
    log = run.extra["redactionLog"]
    tags = {i["tag"] for i in log["items"]}
    assert tags >= {p.tag for p in pieces.values}
    assert run.extra["redactedCount"] == sum(i["count"] for i in log["items"])
    for raw in run.raw_lines + [run.stderr]:
        assert not [p.text for p in pieces.values if rd.shows(raw, p.text) and len(p.text) > 4]


# ---------------------------------------------------------------- pages that cannot be read

def test_a_page_that_cannot_be_read_counts_as_unread(tmp):
    # Scribbles that OCR reads as a few words of nonsense: nothing on it was really checked.
    import random

    from PIL import ImageDraw

    rng = random.Random(7)
    image = Image.new("L", (1240, 1754), 255)
    draw = ImageDraw.Draw(image)
    for _ in range(300):
        x, y = rng.randrange(100, 1100), rng.randrange(100, 1600)
        draw.line((x, y, x + rng.randrange(-40, 40), y + rng.randrange(-30, 30)), fill=0,
                  width=rng.randrange(2, 6))
    source = os.path.join(tmp, "scribbles.pdf")
    import img2pdf

    with open(source, "wb") as f:
        picture = os.path.join(tmp, "scribbles.png")
        image.save(picture, dpi=(150, 150))
        f.write(img2pdf.convert([picture]))
    req = ocr_request(source, tmp)
    run = rs_run(req)
    assert run.code == 0, run.done
    assert run.extra["unreadPages"] == 1
    assert any("Page 1 has no readable text" in m for m in run.logs("WARNING"))
