import os
import subprocess

import pikepdf
import pytest

import pdfgen
from conftest import run_to_output


DEFAULTS = {"blankAfterOdd": False, "bookmarks": True, "keepOutlines": True, "title": None}


def merge(tmp, inputs, **options):
    request = {"inputs": inputs, "output": os.path.join(tmp, ".Merged.12.qlx-partial.pdf"), "tool": "merge"}
    return run_to_output(request, options, DEFAULTS)


def page_texts(path):
    text = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True, check=True).stdout
    return [page.strip() for page in text.split("\f")[:-1]]


def outline(path):
    with pikepdf.open(path) as pdf:
        pages = {page.obj.objgen: i + 1 for i, page in enumerate(pdf.pages)}

        def walk(items):
            return [(item.title, pages.get(item.destination[0].objgen) if item.destination is not None else None,
                     walk(item.children)) for item in items]

        with pdf.open_outline() as root:
            return walk(root.root)


@pytest.fixture
def members(tmp):
    a = pdfgen.text_pdf(os.path.join(tmp, "alpha.pdf"), ["A1", "A2", "A3"], title="Alpha title")
    pdfgen.add_outline(a, [("A intro", 0, []), ("A end", 2, [("A end detail", 2, [])])])
    b = pdfgen.text_pdf(os.path.join(tmp, "beta.pdf"), ["B1", "B2"])
    pdfgen.add_outline(b, [("B second", 1, [])])
    c = pdfgen.text_pdf(os.path.join(tmp, "gamma.pdf"), ["C1"])
    return a, b, c


def test_pages_follow_the_given_order_and_are_counted(tmp, members):
    a, b, c = members
    run, output = merge(tmp, [c, a, b])
    assert run.code == 0
    assert page_texts(output) == ["C1", "A1", "A2", "A3", "B1", "B2"]
    assert run.extra == {"fileCount": 3, "pageCount": 6, "fieldsRenamed": 0}
    assert {"t": "stage", "desc": "Merging", "total": 6, "unit": "page"} in run.lines


@pytest.mark.parametrize("bookmarks, keep, expected", [
    (True, True, [("alpha", 1, [("A intro", 1, []), ("A end", 3, [("A end detail", 3, [])])]),
                  ("beta", 4, [("B second", 5, [])]), ("gamma", 6, [])]),
    (True, False, [("alpha", 1, []), ("beta", 4, []), ("gamma", 6, [])]),
    (False, True, [("A intro", 1, []), ("A end", 3, [("A end detail", 3, [])]), ("B second", 5, [])]),
    (False, False, []),
])
def test_bookmarks_per_file_and_each_files_own_outline(tmp, members, bookmarks, keep, expected):
    run, output = merge(tmp, list(members), bookmarks=bookmarks, keepOutlines=keep)
    assert run.code == 0
    assert outline(output) == expected


def test_a_blank_page_follows_each_odd_length_file(tmp, members):
    a, b, c = members
    run, output = merge(tmp, [a, b, c, c], blankAfterOdd=True)
    assert run.code == 0
    assert page_texts(output) == ["A1", "A2", "A3", "", "B1", "B2", "C1", "", "C1", ""]
    assert run.extra["pageCount"] == 10


@pytest.mark.parametrize("title, expected", [(None, "Alpha title"), ("Merged report", "Merged report")])
def test_title_is_the_given_one_or_the_first_files(tmp, members, title, expected):
    run, output = merge(tmp, list(members), title=title)
    with pikepdf.open(output) as pdf:
        assert str(pdf.docinfo["/Title"]) == expected


def test_clashing_form_fields_are_renamed_and_counted(tmp, members):
    a, b, c = members
    pdfgen.add_text_field(a, "Name", value="first")
    pdfgen.add_text_field(b, "Name", value="second")
    pdfgen.add_text_field(c, "Other")
    run, output = merge(tmp, [a, b, c, a])
    assert run.code == 0
    assert run.extra["fieldsRenamed"] == 2
    with pikepdf.open(output) as pdf:
        fields = {str(f.T): str(f.V) for f in pdf.Root.AcroForm.Fields}
        annotated = [str(a.T) for page in pdf.pages for a in page.obj.get("/Annots", [])]
    assert fields == {"Name": "first", "Name_2": "second", "Other": "x", "Name_3": "first"}
    assert sorted(annotated) == sorted(fields)


def test_encrypted_and_broken_members_name_the_file(tmp, members):
    a, b, _ = members
    locked = pdfgen.encrypt(b, os.path.join(tmp, "locked.pdf"))
    run, _ = merge(tmp, [a, locked])
    assert run.code == 8 and "locked.pdf" in run.done["msg"]
    broken = os.path.join(tmp, "broken.pdf")
    with open(broken, "wb") as out:
        out.write(b"%PDF-1.7\nnot really")
    run, output = merge(tmp, [a, broken])
    assert run.code == 2 and "broken.pdf" in run.done["msg"]
    assert not os.path.exists(output)
    run, output = merge(tmp, [a, pdfgen.cut_pdf(os.path.join(tmp, "cut.pdf"))])
    assert run.code == 2 and "cut.pdf" in run.done["msg"]
    assert not os.path.exists(output)
