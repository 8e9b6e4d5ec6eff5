import os
import subprocess

import pikepdf
import pytest

import pdfgen
from conftest import run_worker


def split(tmp, source, mode="every", every=1, ranges=None):
    out_dir = os.path.join(tmp, ".Book.17.qlx-partial")
    os.makedirs(out_dir, exist_ok=True)
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))
    run = run_worker({"input": source, "options": {"every": every, "mode": mode, "ranges": ranges},
                      "outputDir": out_dir, "tool": "split"})
    return run, out_dir


def part_texts(out_dir):
    texts = []
    for name in sorted(os.listdir(out_dir)):
        text = subprocess.run(["pdftotext", os.path.join(out_dir, name), "-"], capture_output=True, text=True,
                              check=True).stdout
        texts.append([page.strip() for page in text.split("\f")[:-1]])
    return texts


@pytest.fixture
def book(tmp):
    return pdfgen.text_pdf(os.path.join(tmp, "Book.pdf"), [f"P{i}" for i in range(1, 8)])


def P(*numbers):
    return [f"P{n}" for n in numbers]


@pytest.mark.parametrize("mode, every, ranges, pages", [
    ("every", 3, None, [P(1, 2, 3), P(4, 5, 6), P(7)]),
    ("every", 100, None, [P(1, 2, 3, 4, 5, 6, 7)]),
    ("pages", 5, None, [P(n) for n in range(1, 8)]),
    ("ranges", 1, [{"end": 3, "start": 1}, {"end": "last", "start": 6}, {"end": "last", "start": "last"},
                   {"parity": "even"}, {"end": 2, "start": 2}, {"parity": "odd"}],
     [P(1, 2, 3), P(6, 7), P(7), P(2, 4, 6), P(2), P(1, 3, 5, 7)]),
])
def test_parts_hold_the_asked_pages_in_part_order(tmp, book, mode, every, ranges, pages):
    run, out_dir = split(tmp, book, mode, every, ranges)
    assert run.code == 0
    assert sorted(os.listdir(out_dir)) == [f"{k:04d}.part" for k in range(1, len(pages) + 1)]
    assert part_texts(out_dir) == pages
    numbers = [[int(p[1:]) for p in part] for part in pages]
    assert run.extra["parts"] == [{"start": n[0], "end": n[-1], "title": ""} for n in numbers]
    assert run.extra["partCount"] == len(pages)
    assert run.stages[0] == "Reading"
    assert {"t": "stage", "desc": "Splitting", "total": 7, "unit": "page"} in run.lines


def test_ranges_beyond_the_document_are_clamped_or_dropped_with_a_warning(tmp, book):
    run, out_dir = split(tmp, book, "ranges", ranges=[{"end": 20, "start": 5}, {"end": 12, "start": 9}])
    assert run.code == 0
    assert part_texts(out_dir) == [P(5, 6, 7)]
    assert len(run.logs("WARNING")) == 1


@pytest.mark.parametrize("ranges, words", [
    ([], "No page ranges"),
    (None, "No page ranges"),
    ([{"end": 12, "start": 9}], "None of the page ranges"),
])
def test_no_usable_range_is_an_invalid_request(tmp, book, ranges, words):
    run, out_dir = split(tmp, book, "ranges", ranges=ranges)
    assert run.code == 2 and words in run.done["msg"]


def test_bookmarks_start_parts_and_give_their_titles(tmp, book):
    pdfgen.add_outline(book, [("Chapter one", 2, [("nested, ignored", 3, [])]), ("Chapter two", 4, []),
                              ("Same page", 4, [])])
    run, out_dir = split(tmp, book, "bookmarks")
    assert run.code == 0
    assert part_texts(out_dir) == [P(1, 2), P(3, 4), P(5, 6, 7)]
    assert run.extra["parts"] == [{"start": 1, "end": 2, "title": ""},
                                  {"start": 3, "end": 4, "title": "Chapter one"},
                                  {"start": 5, "end": 7, "title": "Chapter two"}]


def test_a_bookmark_that_only_groups_others_starts_at_their_first_page(tmp, book):
    pdfgen.add_outline(book, [("Preface", 0, []), ("Part one", None, [("Chapter", 2, []), ("More", 3, [])]),
                              ("Part two", 5, [])])
    run, out_dir = split(tmp, book, "bookmarks")
    assert run.code == 0
    assert part_texts(out_dir) == [P(1, 2), P(3, 4, 5), P(6, 7)]
    assert [part["title"] for part in run.extra["parts"]] == ["Preface", "Part one", "Part two"]


def test_a_file_without_bookmarks_ends_with_code_6(tmp, book):
    run, out_dir = split(tmp, book, "bookmarks")
    assert run.code == 6
    assert run.extra == {"parts": [], "partCount": 0}
    assert os.listdir(out_dir) == []


def test_a_link_to_a_page_outside_the_part_does_not_drag_that_page_in(tmp):
    source = pdfgen.text_pdf(os.path.join(tmp, "linked.pdf"), ["small text page"])
    scan = pdfgen.scan_pdf(os.path.join(tmp, "scan.pdf"), [["big picture"]], dpi=200, noise=True)
    with pikepdf.open(source, allow_overwriting_input=True) as pdf, pikepdf.open(scan) as big:
        pdf.pages.extend(big.pages)
        link = pikepdf.Dictionary(Type=pikepdf.Name.Annot, Subtype=pikepdf.Name.Link, Rect=[0, 0, 100, 100],
                                  Dest=[pdf.pages[1].obj, pikepdf.Name.Fit])
        pdf.pages[0].obj.Annots = pdf.make_indirect(pikepdf.Array([pdf.make_indirect(link)]))
        pdf.save(source)
    run, out_dir = split(tmp, source, "pages")
    assert run.code == 0
    sizes = [os.path.getsize(os.path.join(out_dir, name)) for name in sorted(os.listdir(out_dir))]
    assert sizes[0] < sizes[1] / 20
    with pikepdf.open(source) as pdf:  # the input itself is never changed
        assert "/Dest" in pdf.pages[0].obj.Annots[0]
