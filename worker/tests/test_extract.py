import os

import pytest

import pdfgen
from conftest import run_worker


def extract(tmp, source, layout="plain", separator="formfeed", endings="lf", dehyphenate=False):
    output = os.path.join(tmp, ".a.9.qlx-partial.txt")
    if os.path.exists(output):
        os.remove(output)
    redact = {"enabled": False, "style": "tags", "terms": [], "findNames": False}
    run = run_worker({"input": source, "output": output, "tool": "extract",
                      "options": {"dehyphenate": dehyphenate, "layout": layout, "lineEndings": endings,
                                  "pageSeparator": separator, "redact": redact},
                      "redact": dict(redact, nameModel=None)})
    text = None
    if os.path.exists(output):
        with open(output, "rb") as f:
            text = f.read().decode("utf-8")
    return run, text


@pytest.mark.parametrize("separator, endings, expected", [
    ("formfeed", "lf", "one\ntwo\n\fthree\n"),
    ("marker", "lf", "one\ntwo\n--- Page 2 ---\nthree\n"),
    ("blank", "crlf", "one\r\ntwo\r\n\r\nthree\r\n"),
    ("none", "crlf", "one\r\ntwo\r\nthree\r\n"),
])
def test_page_separators_and_line_endings(tmp, separator, endings, expected):
    source = pdfgen.text_pdf(os.path.join(tmp, "a.pdf"), ["one\ntwo", "three"])
    run, text = extract(tmp, source, separator=separator, endings=endings)
    assert run.code == 0
    assert text == expected
    assert run.extra == {"pageCount": 2, "pagesWithoutText": 0}
    assert run.stages[:2] == ["Reading", "Extract"]


def test_text_is_utf8_without_a_byte_order_mark(tmp):
    source = pdfgen.text_pdf(os.path.join(tmp, "a.pdf"), ["Café déjà vu"])
    run, text = extract(tmp, source)
    assert text == "Café déjà vu\n"


def test_dehyphenation_joins_words_split_at_a_line_end(tmp):
    source = pdfgen.text_pdf(os.path.join(tmp, "a.pdf"), ["an exam-\nple of it\nwell-\nKnown names\nend -\nand"])
    _, plain = extract(tmp, source)
    _, joined = extract(tmp, source, dehyphenate=True)
    assert plain == "an exam-\nple of it\nwell-\nKnown names\nend -\nand\n"
    assert joined == "an example\nof it\nwell-\nKnown names\nend -\nand\n"


def test_plain_keeps_the_stored_order_and_layout_follows_the_page(tmp):
    # Stored bottom line first; a title over two columns of running text, then a small table.
    body = "running text that fills the column, line {}"
    left = [(40, 120 + 14 * i, "L: " + body.format(i)) for i in range(6)]
    right = [(320, 120 + 14 * i, "R: " + body.format(i)) for i in range(6)]
    table = [(x, 400 + 14 * r, f"r{r}c{c}") for r in range(3) for c, x in enumerate((40, 200, 360))]
    placed = [(40, 700, "Footer")] + [(40, 90, "A title across the whole width of the page, over both columns")]
    placed += left + right + table
    source = pdfgen.text_pdf(os.path.join(tmp, "cols.pdf"), [placed])
    _, plain = extract(tmp, source)
    assert plain.splitlines()[0] == "Footer"
    _, layout = extract(tmp, source, layout="layout")
    lines = [line for line in layout.splitlines()]
    assert lines[0].startswith("A title")
    assert lines[1:7] == ["L: " + body.format(i) for i in range(6)]
    assert lines[7:13] == ["R: " + body.format(i) for i in range(6)]
    assert lines[13:16] == [f"r{r}c0\tr{r}c1\tr{r}c2" for r in range(3)]
    assert lines[16] == "Footer"


def test_pages_without_text_are_counted_and_a_file_without_any_is_skipped(tmp):
    source = pdfgen.text_pdf(os.path.join(tmp, "a.pdf"), ["text", None, None])
    run, text = extract(tmp, source, separator="marker")
    assert run.code == 0
    assert run.extra == {"pageCount": 3, "pagesWithoutText": 2}
    assert text == "text\n--- Page 2 ---\n--- Page 3 ---\n"
    scan = pdfgen.scan_pdf(os.path.join(tmp, "scan.pdf"), [["no text layer"]] * 2, dpi=50)
    run, text = extract(tmp, scan)
    assert run.code == 6 and text is None
    assert run.extra == {"pageCount": 2, "pagesWithoutText": 2}


@pytest.mark.parametrize("kind, code", [("encrypted", 8), ("broken", 2), ("empty", 2), ("missing", 2), ("cut", 2)])
def test_unreadable_inputs_give_their_codes(tmp, kind, code):
    plain = pdfgen.text_pdf(os.path.join(tmp, "plain.pdf"), ["text"])
    path = os.path.join(tmp, kind + ".pdf")
    if kind == "encrypted":
        pdfgen.encrypt(plain, path)
    elif kind == "cut":
        pdfgen.cut_pdf(path)
    elif kind == "broken":
        with open(path, "wb") as out:
            out.write(b"%PDF-1.4\ngarbage\n")
    elif kind == "empty":
        open(path, "wb").close()
    run, text = extract(tmp, path)
    assert run.code == code and text is None
