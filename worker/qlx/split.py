"""Split: every N pages, page ranges, page by page, or at top-level bookmarks. Part k goes to
<outputDir>/<k, four digits or more>.part and is listed in the done line's `parts`."""

import os

import pikepdf
from pikepdf import Dictionary

from . import pdf as pdfs
from .errors import INVALID_INPUT, NOTHING_TO_DO, OK, WorkerError, no_pages

MODES = ("every", "ranges", "pages", "bookmarks")


class Part:
    def __init__(self, pages, title=""):
        self.pages = pages  # page indexes from 0, in part order
        self.title = title

    def describe(self):
        return {"start": self.pages[0] + 1, "end": self.pages[-1] + 1, "title": self.title}


def run(request, proto):
    source = request.path("input")
    out_dir = request.path("outputDir")
    options = request.section("options")
    mode = options.choice("mode", MODES, "every")
    every = options.integer("every", 1, 100000, 1)
    ranges = options.raw("ranges")
    label = os.path.basename(source)

    pdf = pdfs.open_pdf(source, proto)
    count = pdfs.page_count(pdf, label, proto)
    if mode == "every":
        parts = [Part(list(range(i, min(i + every, count)))) for i in range(0, count, every)]
    elif mode == "pages":
        parts = [Part([i]) for i in range(count)]
    elif mode == "ranges":
        parts = parts_from_ranges(ranges, count, proto, request)
    else:
        parts = parts_from_bookmarks(pdf, count)
        if not parts:
            raise WorkerError(NOTHING_TO_DO, "No bookmarks", {"parts": [], "partCount": 0})
    if not parts:
        raise no_pages(source)

    proto.stage("Splitting", count, "page")
    links = LinkTargets(pdf)
    for number, part in enumerate(parts, 1):
        write_part(pdf, part, os.path.join(out_dir, f"{number:04d}.part"), links)
        # Ranges may overlap, so progress counts parts, scaled to the announced pages.
        proto.progress(count * number // len(parts))
    extra = {"parts": [part.describe() for part in parts], "partCount": len(parts)}
    return OK, "", extra


def parts_from_ranges(ranges, count, proto, request):
    if not isinstance(ranges, list) or not ranges:
        raise WorkerError(INVALID_INPUT, "No page ranges given")
    parts = []
    for index, item in enumerate(ranges, 1):
        pages, text = range_pages(item, count, request)
        if pages:
            parts.append(Part(pages))
        else:
            proto.warning(f"Range {text} is outside the document ({count} pages): no part for it")
    if not parts:
        raise WorkerError(INVALID_INPUT, f"None of the page ranges is inside the document ({count} pages)")
    return parts


def range_pages(item, count, request):
    """The page indexes of one range object, and the range as the user would write it."""
    if not isinstance(item, dict):
        raise WorkerError(request.code, "Invalid request: options.ranges holds something that is not a range")
    parity = item.get("parity")
    if parity in ("odd", "even"):
        first = 0 if parity == "odd" else 1
        return list(range(first, count, 2)), parity
    start, end = bound(item.get("start"), count, request), bound(item.get("end"), count, request)
    text = f"{item.get('start')}-{item.get('end')}"
    if start > count or start > end:
        return [], text
    # An end beyond the document is taken as its last page: "5-20" of a 12-page file is 5-12.
    return list(range(start - 1, min(end, count))), text


def bound(value, count, request):
    if value == "last":
        return count
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise WorkerError(request.code, "Invalid request: a page range bound must be a page number or “last”")
    return value


def parts_from_bookmarks(pdf, count):
    """A part starts at each top-level bookmark's page; pages before the first one form a part of
    their own with an empty title. Bookmarks on one page share it (the first title wins)."""
    starts = {}
    for node in pdfs.read_outline(pdf):
        page = first_page(node)
        if page is not None and page not in starts:
            starts[page] = node.title.strip()
    if not starts or count == 0:
        return []
    points = sorted(starts)
    parts = []
    if points[0] > 0:
        parts.append(Part(list(range(0, points[0]))))
    for i, start in enumerate(points):
        end = points[i + 1] if i + 1 < len(points) else count
        parts.append(Part(list(range(start, end)), starts[start]))
    return parts


def first_page(node):
    """A bookmark's page; for one that only groups others ("Part I" over its chapters), the first
    page among them."""
    if node.page is not None:
        return node.page
    for child in node.children:
        page = first_page(child)
        if page is not None:
            return page
    return None


class LinkTargets:
    """Which page each internal link points to, so that a part can drop the links that leave it:
    copying such a link would drag the whole target page (content, fonts, images) into the part
    as an unused object."""

    def __init__(self, pdf):
        self.dests = pdfs.Destinations(pdf)

    def foreign_links(self, page, keep):
        annots = page.obj.get("/Annots")
        if not isinstance(annots, pikepdf.Array):
            return []
        stash = []
        for annot in annots:
            if not isinstance(annot, Dictionary):
                continue
            for key in ("/Dest", "/A"):
                value = annot.get(key)
                if value is None:
                    continue
                if key == "/A" and not (isinstance(value, Dictionary) and value.get("/S") == pikepdf.Name.GoTo):
                    continue
                target = self.dests.page_of(annot)
                if target is None or target not in keep:
                    stash.append((annot, key, value))
        return stash


def write_part(pdf, part, path, links):
    keep = set(part.pages)
    stash = []
    for index in part.pages:
        stash.extend(links.foreign_links(pdf.pages[index], keep))
    for annot, key, _ in stash:
        del annot[key]
    try:
        target = pikepdf.new()
        target.pages.extend(pdf.pages[index] for index in part.pages)
        copy_info(pdf, target)
    except pdfs.DAMAGE as exc:
        raise pdfs.damaged(exc, pdf.filename)
    finally:
        # The source is shared by every part: put back what this part left out.
        for annot, key, value in stash:
            annot[key] = value
    pdfs.save_pdf(target, path, f"part {os.path.basename(path)}")


def copy_info(source, target):
    try:
        info = source.trailer.get("/Info")
        if isinstance(info, Dictionary):
            target.trailer.Info = target.copy_foreign(info)
    except pdfs.DAMAGE:
        pass
