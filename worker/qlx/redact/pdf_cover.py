"""The redacted copy of Bulk OCR: pictures of the pages with what was found covered, OCRed again.

Every unredacted intermediate (page pictures, the first OCR pass, its text) lives in the job's
scratch folder only, which the program deletes after every ending; nothing of the original page
content reaches the output except through the covered pictures.

Steps: the pages are drawn as pictures and OCRed ("First pass: ..."); what the text shows (the
recognised words, and the words of the original text layer) is searched ("Finding"), pages
without readable words are tried turned ("Finding upright"), names are found ("Finding names");
each find is covered on the page picture with its type label ("Redacting"); a new PDF made from
the covered pictures is OCRed into the output ("Final pass: ..."); and the result is searched
once more ("Checking"): anything found there outside the covers is covered too and the final pass
repeated, and a file that still shows something is not saved.
"""

from __future__ import annotations

import os
import subprocess
import tempfile

from ..errors import FILE_ACCESS, INVALID_INPUT, WorkerError
from .detect import find_all
from .job import finding_names

DPI = 300
MAX_PIXELS = 60_000_000  # a poster-sized page is drawn at a lower resolution instead
PAD = 0.2  # of a word's height (its smaller side), around every cover
CHECK_ROUNDS = 2


# ---------------------------------------------------------------- words and their text

class PageWords:
    """The words of one page in display coordinates (points, rotation applied), and a text made
    of them in which each character knows its word."""

    def __init__(self, words):
        # words: [(Rect, text, block, line)]
        self.rects = []
        self.lines = []  # (block, line) of each word
        pieces = []
        self.spans = []  # (start, end) of each word in self.text
        pos = 0
        last = None
        for rect, word, block, line in words:
            if last is not None:
                sep = " " if (block, line) == last else ("\n" if block == last[0] else "\n\n")
                pieces.append(sep)
                pos += len(sep)
            pieces.append(word)
            self.spans.append((pos, pos + len(word)))
            self.rects.append(rect)
            self.lines.append((block, line))
            pos += len(word)
            last = (block, line)
        self.text = "".join(pieces)

    def rects_of(self, start, end):
        """The boxes of the words a find touches, joined per text line."""
        joined, last = [], None
        for (s, e), rect, line in zip(self.spans, self.rects, self.lines):
            if s < end and e > start:
                if joined and line == last:
                    joined[-1] = joined[-1] | rect
                else:
                    joined.append(rect)
                last = line
        return joined


def page_words(page, turned=True):
    """`turned`: in the page's display orientation; else in its own unrotated coordinates."""
    import fitz

    matrix = page.rotation_matrix if turned else fitz.Identity
    words = []
    for x0, y0, x1, y1, word, block, line, _ in page.get_text("words"):
        if word.strip():
            words.append((fitz.Rect(x0, y0, x1, y1) * matrix, word, block, line))
    return PageWords(words)


def _squash(value: str) -> str:
    return "".join(c for c in value.casefold() if c.isalnum())


def _covered(a, boxes) -> float:
    """Roughly how much of `a` the boxes cover (OCR may box one line in several pieces)."""
    if a.is_empty:
        return 0.0
    return min(1.0, sum((a & b).get_area() for b in boxes if not (a & b).is_empty)
               / max(a.get_area(), 1e-6))


def _overlap(a, b) -> float:
    """Share of `a`'s area that lies inside `b`."""
    inter = a & b
    if inter.is_empty or a.is_empty:
        return 0.0
    return inter.get_area() / max(a.get_area(), 1e-6)


# ---------------------------------------------------------------- pictures

def render(page, dpi):
    import fitz
    from PIL import Image

    pix = page.get_pixmap(matrix=fitz.Matrix(dpi / 72, dpi / 72), alpha=False,
                          colorspace=fitz.csRGB)
    return Image.frombytes("RGB", (pix.width, pix.height), pix.samples)


def page_dpi(page) -> int:
    w, h = page.rect.width, page.rect.height
    dpi = DPI
    while dpi > 72 and (w * dpi / 72) * (h * dpi / 72) > MAX_PIXELS:
        dpi -= 25
    return dpi


_FONTS = ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
          "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
          "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf")


def _font(size):
    from PIL import ImageFont

    for path in _FONTS:
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return None


def padded(rect):
    """The area a cover takes: OCR boxes hug the ink, so some margin around them."""
    import fitz

    pad = PAD * min(rect.height, rect.width) + 1
    return fitz.Rect(rect.x0 - pad, rect.y0 - pad, rect.x1 + pad, rect.y1 + pad)


COVER = (205, 205, 205)  # light enough that OCR reads the label on it and not the box itself


def cover(image, boxes, dpi):
    """Opaque grey boxes, each with its label in black when a readable size fits inside."""
    from PIL import ImageDraw

    draw = ImageDraw.Draw(image)
    scale = dpi / 72
    areas = []
    for rect, label in boxes:
        r = padded(rect)
        area = (r.x0 * scale, r.y0 * scale, r.x1 * scale, r.y1 * scale)
        draw.rectangle(area, fill=COVER)
        areas.append((area, label))
    # Labels after all boxes: a box drawn later must not hide the label of one it overlaps.
    for (x0, y0, x1, y1), label in areas:
        if not label:
            continue
        size = int((y1 - y0) * 0.6)
        while size >= 10:
            font = _font(size)
            if font is None:
                break
            left, top, right, bottom = draw.textbbox((0, 0), label, font=font)
            if right - left <= (x1 - x0) - 4:
                draw.text((x0 + 2 - left, y0 + ((y1 - y0) - (bottom - top)) / 2 - top), label,
                          fill="black", font=font)
                break
            size = int(size * 0.85)


def images_to_pdf(paths, out):
    import img2pdf

    # Each picture carries its resolution, so every page keeps its size in points.
    with open(out, "wb") as f:
        f.write(img2pdf.convert(paths))


# ---------------------------------------------------------------- turned pages

def upright_words(image_path, languages, scratch):
    """Words of a page whose text runs sideways or upside down: the picture is read turned by
    90, 180 and 270 degrees and the best reading kept. Boxes come back in the page picture's
    pixels."""
    from PIL import Image

    best = []
    with Image.open(image_path) as image:
        width, height = image.size
        for angle in (90, 180, 270):
            turned = os.path.join(scratch, f"turned-{angle}.png")
            image.rotate(angle, expand=True).save(turned)
            try:
                tsv = subprocess.run(
                    ["tesseract", turned, "stdout", "-l", "+".join(languages), "tsv"],
                    capture_output=True, check=True, text=True).stdout
            except (OSError, subprocess.CalledProcessError):
                tsv = ""
            finally:
                os.remove(turned)
            words = []
            for row in tsv.splitlines()[1:]:
                cols = row.split("\t")
                if len(cols) < 12 or not cols[11].strip() or float(cols[10]) < 30:
                    continue
                left, top, w, h = (int(c) for c in cols[6:10])
                box = _unturn((left, top, left + w, top + h), angle, width, height)
                words.append((box, cols[11], int(cols[2]), int(cols[3]) * 1000 + int(cols[4])))
            if len(words) > len(best):
                best = words
    return best


def _unturn(box, angle, width, height):
    """A box in the picture turned counter-clockwise by `angle`, back in the original."""
    x0, y0, x1, y1 = box
    if angle == 90:
        return (width - y1, x0, width - y0, x1)
    if angle == 180:
        return (width - x1, height - y1, width - x0, height - y0)
    return (y0, height - x1, y1, height - x0)


# ---------------------------------------------------------------- the whole copy

class CoverJob:
    def __init__(self, source, output, scratch, redactor, proto, ocr_pass, languages):
        self.source, self.output = source, output
        self.scratch = scratch
        self.redactor = redactor
        self.proto = proto
        self.ocr_pass = ocr_pass
        self.languages = languages
        self.boxes = []  # per page: [(Rect in display points, label)]
        self.dpis = []
        self.unread = []
        self.hidden = set()  # the hidden values, squashed; in memory only

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def run(self):
        import fitz

        os.mkdir(self.path("pages"))
        os.mkdir(self.path("covered"))
        try:
            doc = fitz.open(self.source)
        except Exception:  # noqa: BLE001
            raise WorkerError(INVALID_INPUT, "The PDF can't be read") from None
        with doc:
            self.page_count = doc.page_count
            self.proto.stage("First pass: Image processing", self.page_count, "page")
            originals = []
            pictures = []
            for i, page in enumerate(doc):
                dpi = page_dpi(page)
                picture = self.path("pages", f"{i + 1:05d}.png")
                render(page, dpi).save(picture, dpi=(dpi, dpi))
                pictures.append(picture)
                self.dpis.append(dpi)
                originals.append(page_words(page))
                self.proto.progress(i + 1, self.page_count)
        images_to_pdf(pictures, self.path("pages.pdf"))
        self.ocr_pass(self.path("pages.pdf"), self.path("first.pdf"), "First pass: ", final=False)
        self.find(originals, pictures)
        self.redact(pictures)
        self.final()
        extra = self.redactor.extra(self.page_count, len(self.unread))
        extra["unreadPages"] = len(self.unread)
        return extra

    def find(self, originals, pictures):
        import fitz

        self.proto.stage("Finding", self.page_count, "page")
        first = fitz.open(self.path("first.pdf"))
        read = []
        with first:
            for i, page in enumerate(first):
                read.append(page_words(page))
        # Pages where neither the text layer nor the OCR read a word may hold text that runs
        # sideways.
        blank = [i for i in range(self.page_count)
                 if not read[i].text.strip() and not originals[i].text.strip()]
        if blank:
            self.proto.stage("Finding upright", len(blank), "page")
            for n, i in enumerate(blank):
                scale = 72 / self.dpis[i]
                words = [(fitz.Rect(*box) * scale, w, b, l)
                         for box, w, b, l in upright_words(pictures[i], self.languages,
                                                           self.scratch)]
                read[i] = PageWords(words)
                self.proto.progress(n + 1, len(blank))
        with finding_names(self.redactor, self.proto):
            for i in range(self.page_count):
                self._find_page(i, read[i], originals[i])

    def _find_page(self, i, read, original):
        boxes = []
        self._hide(read, i + 1, boxes, counted=[])
        # The original text layer is exact where OCR may misread small print: its finds are
        # covered too, and counted when OCR did not find the same place.
        self._hide(original, i + 1, boxes, counted=[r for r, _ in boxes])
        self.boxes.append(boxes)
        if not read.text.strip() and not original.text.strip():
            self.unread.append(i + 1)
            self.proto.warning(f"Page {i + 1} has no readable text — check it for personal "
                               "information")
        if self.redactor.names_for is not None:
            self.proto.progress(i + 1, self.page_count)

    def _remember(self, found, value, page):
        self.hidden.add(_squash(value))
        return self.redactor.hide(found, value, page)

    def _hide(self, words, page, boxes, counted):
        for f in self.redactor.finds(words.text):
            rects = words.rects_of(f.start, f.end)
            if not rects:
                continue
            value = words.text[f.start:f.end]
            if counted and all(_covered(r, [padded(c) for c in counted]) > 0.5 for r in rects):
                label = None  # already covered and counted from the OCR reading
            else:
                label = self._remember(f, value, page)
            for n, rect in enumerate(rects):
                boxes.append((rect, label if n == 0 else None))

    def redact(self, pictures):
        from PIL import Image

        # The first pass neither turns nor straightens its pages, so its word boxes lie on the
        # very pictures it read.
        self.proto.stage("Redacting", self.page_count, "page")
        self.covered = []
        for i, picture in enumerate(pictures):
            with Image.open(picture) as image:
                image = image.convert("RGB")
            cover(image, self.boxes[i], self.dpis[i])
            path = self.path("covered", f"{i + 1:05d}.png")
            image.save(path, dpi=(self.dpis[i], self.dpis[i]))
            self.covered.append(path)
            self.proto.progress(i + 1, self.page_count)

    def final(self):
        import fitz

        for round_ in range(CHECK_ROUNDS + 1):
            images_to_pdf(self.covered, self.path("covered.pdf"))
            self.ocr_pass(self.path("covered.pdf"), self.output, "Final pass: ", final=True)
            self.proto.stage("Checking", self.page_count, "page")
            leaks = []
            with fitz.open(self.output) as result:
                for i, page in enumerate(result):
                    # The final pass may turn the page by setting its rotation: the words' own
                    # coordinates are those of the covered picture.
                    words = page_words(page, turned=False)
                    for f in find_all(words.text, self.redactor.terms):
                        if self.redactor.settings.level(f.kind) == "keep":
                            continue
                        rects = words.rects_of(f.start, f.end)
                        value = words.text[f.start:f.end]
                        outside = any(not any(_overlap(r, c) > 0.3 for c, _ in self.boxes[i])
                                      for r in rects)
                        if outside:
                            # Missed by the first pass (OCR can read the same picture a little
                            # differently once its neighbours are covered): hidden and counted now.
                            label = self._remember(f, value, i + 1)
                            leaks.append((i, [(r, label if n == 0 else None)
                                              for n, r in enumerate(rects)]))
                        elif _squash(value) in self.hidden:
                            # Inside a cover only a label may be read, never a hidden value.
                            leaks.append((i, [(r, None) for r in rects]))
                    self.proto.progress(i + 1, self.page_count)
            if not leaks:
                return
            if round_ == CHECK_ROUNDS:
                break
            self.proto.warning(f"{len(leaks)} more item(s) found in the redacted copy; covering "
                               "them too")
            for i, extra in leaks:
                self.boxes[i].extend(extra)
                from PIL import Image

                with Image.open(self.covered[i]) as image:
                    image.load()
                    picture = image.copy()
                cover(picture, extra, self.dpis[i])
                picture.save(self.covered[i], dpi=(self.dpis[i], self.dpis[i]))
        os.remove(self.output)
        raise WorkerError(INVALID_INPUT,
                          "Couldn't cover everything found in this file — nothing was saved")


def make_scratch(scratch):
    """The scratch folder, made by us alone (it must not exist yet), and every temporary file of
    this process and its children inside it."""
    try:
        os.mkdir(scratch, 0o700)
    except OSError as exc:
        raise WorkerError(FILE_ACCESS, f"Could not create the scratch folder: {exc.strerror}") from None
    temp = os.path.join(scratch, "tmp")
    os.mkdir(temp, 0o700)
    os.environ["TMPDIR"] = temp
    tempfile.tempdir = temp
