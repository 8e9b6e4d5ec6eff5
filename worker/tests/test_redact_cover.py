"""The last safety net of the OCR redacted copy: what the final pass still shows is covered, and
a file that keeps showing something is not saved."""

import os

import fitz
import pytest

import redact_support as rs
from qlx.errors import WorkerError
from qlx.redact.pdf_cover import CoverJob
from qlx.redact.redactor import Redactor
from qlx.redact.settings import RedactSettings


class Proto:
    def __init__(self):
        self.lines = []

    def emit(self, message):
        self.lines.append(message)

    def stage(self, desc, total=None, unit=None):
        self.emit({"t": "stage", "desc": desc})

    def progress(self, current, total=None):
        pass

    def log(self, msg, level="INFO"):
        self.emit({"t": "log", "level": level, "msg": msg})

    def warning(self, msg):
        self.log(msg, "WARNING")


def one_line_pdf(path, text):
    doc = fitz.open()
    page = doc.new_page(width=300, height=120)
    page.insert_text((20, 60), text, fontsize=12)
    doc.save(path)
    return path


class FakeOcr:
    """First pass: reads nothing of value. Final pass: "reads" an SSN in the corner, for as many
    runs as `leaks` says."""

    def __init__(self, leaks):
        self.leaks = leaks
        self.finals = 0

    def __call__(self, source, output, prefix, final):
        if not final:
            one_line_pdf(output, "Hello")
            return
        self.finals += 1
        one_line_pdf(output, "SSN 123-45-6789" if self.finals <= self.leaks else "SSN [SSN]")


def cover_job(tmp, leaks):
    source = one_line_pdf(os.path.join(tmp, "in.pdf"), "Hello")
    scratch = os.path.join(tmp, "scratch")
    os.mkdir(scratch)
    settings = RedactSettings.from_request(rs.redact_part("tags"), "ocr")
    proto = Proto()
    fake = FakeOcr(leaks)
    job = CoverJob(source, os.path.join(tmp, "out.pdf"), scratch, Redactor(settings, "in.pdf"),
                   proto, fake, ["eng"])
    return job, proto, fake


def test_what_the_final_pass_still_finds_is_covered_and_counted(tmp):
    job, proto, fake = cover_job(tmp, leaks=1)
    extra = job.run()
    assert fake.finals == 2
    assert [i["tag"] for i in extra["redactionLog"]["items"]] == ["SSN"]
    assert extra["redactedCount"] == 1
    assert any(line.get("level") == "WARNING" for line in proto.lines)
    assert all("123-45-6789" not in str(line) for line in proto.lines)


def test_a_copy_that_keeps_showing_a_value_is_not_saved(tmp):
    job, _, fake = cover_job(tmp, leaks=99)
    with pytest.raises(WorkerError) as failure:
        job.run()
    assert failure.value.code == 2
    assert not os.path.exists(os.path.join(tmp, "out.pdf"))
    assert fake.finals == 3


def _words(rows, tilt=0.0):
    """Words placed as OCR boxes them: `rows` of (x, y, text), each word a box of its own,
    the page tilted by `tilt` (points down per point across)."""
    out = []
    for x, y, text in rows:
        for word in text.split():
            width = 5.5 * len(word)
            top = y + tilt * x
            rect = fitz.Rect(x, top - 8, x + width, top + 2)
            out.append((rect, word, rect))
            x += width + 3
    return out


@pytest.mark.parametrize("tilt", [0.0, 0.026, -0.02])
def test_words_make_lines_by_where_they_stand(tilt):
    # Every word its own OCR line, a second column beside the address, and a paragraph gap.
    from qlx.redact.pdf_cover import PageWords

    words = PageWords(_words([
        (72, 100, "Priya Sharma"), (330, 100, "Customer ID: 88812345"),
        (72, 114, "22 Hillcrest Road"), (330, 114, "Phone: (415) 555-0198"),
        (72, 128, "Austin, TX 78701"),
        (72, 170, "Thank you for your payment."),
    ], tilt))
    assert words.text == ("Priya Sharma\tCustomer ID: 88812345\n"
                          "22 Hillcrest Road\tPhone: (415) 555-0198\n"
                          "Austin, TX 78701\n\n"
                          "Thank you for your payment.")
    from qlx.redact.detect import find_all

    address = [f for f in find_all(words.text) if f.tag == "ADDRESS"][0]
    # Covered line by line: the street and the city, not the column between them.
    rects = words.rects_of(address)
    assert len(rects) == 2 and all(r.x1 < 200 for r in rects)


@pytest.mark.parametrize("box, placed", [
    ((20, 50, 120, 62), True),
    ((20, 500, 120, 512), False),  # below the picture: the cover would miss the value
    ((-300, 50, -200, 62), False),
    ((120, 62, 20, 50), False),  # no box at all
])
def test_a_value_whose_box_is_not_on_the_picture_counts_as_unread(tmp, box, placed):
    from qlx.redact.pdf_cover import PageWords

    job, proto, _ = cover_job(tmp, leaks=0)
    job.dpis, job.sizes = [150], [(625, 250)]  # the 300 × 120 pt page at 150 dpi
    rect = fitz.Rect(box)
    words = PageWords([(fitz.Rect(20, 50, 120, 62), "SSN", fitz.Rect(20, 50, 60, 62)),
                       (fitz.Rect(64, 50, 120, 62), "123-45-6789", rect)])
    boxes = []
    job._hide(words, 1, boxes, counted=[])
    assert bool(boxes) == placed
    assert job.unread == ([] if placed else [1])
    warned = [line for line in proto.lines if line.get("level") == "WARNING"]
    assert bool(warned) != placed
    assert all("123-45-6789" not in str(line) for line in proto.lines)


def test_a_line_under_a_later_cell_goes_on_in_its_column():
    from qlx.redact.pdf_cover import PageWords

    words = PageWords(_words([
        (72, 100, "Home address"), (170, 100, "1420 WILLOW CREEK LANE"),
        (170, 114, "EVANSTON, IL 60201"),
        (72, 128, "Signed at the front desk"),
    ]))
    assert words.text == ("Home address\t1420 WILLOW CREEK LANE\n\tEVANSTON, IL 60201\n"
                          "Signed at the front desk")


def test_a_final_pass_that_straightens_pages_is_checked_on_the_covered_pictures(tmp):
    # Its text stands where the straightened picture has it, not where the covered picture
    # does: a find there cannot be placed, so its page counts as unread instead of getting a
    # cover in the wrong place (or failing the file over covers that never reach it).
    job, proto, fake = cover_job(tmp, leaks=99)
    fake.moves_pixels = True
    extra = job.run()
    assert fake.finals == 1
    assert extra["unreadPages"] == 1
    assert any("could not be placed" in line.get("msg", "") for line in proto.lines)
