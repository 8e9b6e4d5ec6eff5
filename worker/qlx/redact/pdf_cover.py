"""The redacted copy of Bulk OCR: pictures of the pages with what was found covered, OCRed again.

Every unredacted intermediate (page pictures, the first OCR pass, its text) lives in the job's
scratch folder only, which the program deletes after every ending; nothing of the original page
content reaches the output except through the covered pictures.

Steps: the pages are drawn as pictures and read by Tesseract ("First pass: ..."); what the text
shows (the recognised words, and the words of the original text layer) is searched ("Finding"),
pages that read badly as they lie are read turned, the way orientation detection says or every
way ("Finding upright"), names are found ("Finding names"); each find is covered on the page
picture with its type label ("Redacting"); a new PDF made from the covered pictures is OCRed
into the output ("Final pass: ..."); and the result is searched once more ("Checking"): anything
found there outside the covers is covered too and the final pass repeated, and a file that
still shows something is not saved. A page that reads badly every way counts as unread.
"""

from __future__ import annotations

import math
import os
import re
import tempfile

from ..errors import FILE_ACCESS, INVALID_INPUT, MISSING_COMPONENT, WorkerError
from .detect import find_all
from .job import finding_names

DPI = 300
MAX_PIXELS = 60_000_000  # a poster-sized page is drawn at a lower resolution instead
PAD = 0.2  # of a word's height (its smaller side), around every cover
CHECK_ROUNDS = 2


# ---------------------------------------------------------------- words and their text

GAP = 1.5  # word heights between two words of one piece of a line; wider: another column
SAME_ROW = 0.5  # share of the smaller height two words must share to stand on one line


class PageWords:
    """The words of one page, and a text made of them in which each character knows its word.

    The text is laid out by where the words stand, not by how the OCR engine grouped them: on a
    tilted scan it may make each word a line of its own, and then a phone number or an address
    would never be read whole. Words on one baseline make a line; pieces of a line far apart
    (table cells, columns) are joined by a tab; lines follow each other with one line break, or
    two where a wider gap parts paragraphs.
    """

    def __init__(self, words):
        # words: [(where the word stands as read, its text, the box that covers it, and maybe
        # the direction its line is written in)]; the boxes differ when the page was read
        # turned. Each direction is laid out apart (a margin note written upwards).
        frames = {}
        for w in words:
            if w[1].strip():
                frames.setdefault(w[3] if len(w) > 3 else 0, []).append(w)
        self.boxes = []
        self.pieces = []  # (direction, line, piece) of each word, in text order
        self.spans = []  # (start, end) of each word in self.text
        out, pos = [], 0
        for frame, group in frames.items():
            if out:
                out.append("\n\n")
                pos += 2
            rects = [w[0] for w in group]
            rows, usual = _layout(rects)
            last_bottom = None
            columns = []  # where each cell of the line before starts
            for r, (row, top, bottom) in enumerate(rows):
                if r:
                    sep = "\n" if top - last_bottom <= usual else "\n\n"
                    out.append(sep)
                    pos += len(sep)
                last_bottom = bottom
                # A line that starts under a later cell of the line before (the second line of
                # a value beside its label) goes on in that cell's column.
                indent = _column_of(rects[row[0][0]].x0, columns, usual)
                out.append("\t" * indent)
                pos += indent
                columns = columns[:indent] + [rects[chain[0]].x0 for chain in row]
                for c, chain in enumerate(row):
                    if c:
                        out.append("\t")
                        pos += 1
                    for n, index in enumerate(chain):
                        if n:
                            out.append(" ")
                            pos += 1
                        text = group[index][1]
                        out.append(text)
                        self.spans.append((pos, pos + len(text)))
                        self.boxes.append(group[index][2])
                        self.pieces.append((frame, r, c))
                        pos += len(text)
        self.text = "".join(out)

    def rects_of(self, found):
        """The boxes of the words a find touches, joined per piece of a line; on a tilted page
        a long piece is joined in parts, so that its cover does not reach into the lines above
        and below."""
        joined, last, tallest = [], None, 0.0
        for (s, e), rect, piece in zip(self.spans, self.boxes, self.pieces):
            if any(s < fe and e > fs for fs, fe in found.spans):
                if joined and piece == last and (joined[-1] | rect).height <= 1.3 * max(
                        tallest, rect.height):
                    joined[-1] = joined[-1] | rect
                    tallest = max(tallest, rect.height)
                else:
                    if joined and piece == last:
                        # Bridge the gap to the part before, at the height both share.
                        prev = joined[-1]
                        y0, y1 = max(prev.y0, rect.y0), min(prev.y1, rect.y1)
                        if y1 <= y0:
                            y0, y1 = rect.y0, rect.y1
                        joined.append(type(rect)(min(prev.x1, rect.x0), y0, rect.x1, y1)
                                      | rect)
                    else:
                        joined.append(rect)
                    tallest = rect.height
                last = piece
            else:
                last = None
        return joined


def _column_of(x0, columns, usual) -> int:
    """The index of the cell of the line before that a line starting at `x0` stands under, when
    that is not the first one; else 0."""
    for index in range(len(columns) - 1, 0, -1):
        if abs(columns[index] - x0) <= 2 * usual:
            return index
    return 0


def _layout(rects):
    """Lines of words: each line a list of pieces (word indices, left to right), with the line's
    top and bottom; also the words' usual height. Tops and bottoms are measured along the page's
    tilt, which long pieces of lines show."""
    if not rects:
        return [], 0.0
    order = sorted(range(len(rects)), key=lambda i: rects[i].x0)
    heights = sorted(r.height for r in rects)
    usual = heights[len(heights) // 2]

    def chains(slope):
        done = []
        for i in order:
            r = rects[i]
            best, best_gap = None, None
            for chain in done:
                last = rects[chain[-1]]
                h = max(last.height, r.height, 0.7 * usual)
                gap = r.x0 - last.x1
                if gap < -min(last.height, r.height) or gap > GAP * h:
                    continue
                # The band of the line's last words: a word without ascenders ("name") and the
                # mark after it ("*") share no height, but both lie within their line.
                shift = slope * gap
                top = min(rects[k].y0 for k in chain[-3:]) + shift
                bottom = max(rects[k].y1 for k in chain[-3:]) + shift
                share = min(bottom, r.y1) - max(top, r.y0)
                if share < SAME_ROW * min(bottom - top, r.height):
                    continue
                if best is None or gap < best_gap:
                    best, best_gap = chain, gap
            if best is None:
                done.append([i])
            else:
                best.append(i)
        return done

    pieces = chains(0.0)
    slopes = []
    for chain in pieces:
        first, last = rects[chain[0]], rects[chain[-1]]
        if len(chain) >= 3 and last.x1 - first.x0 > 6 * usual:
            slopes.append(((last.y0 + last.y1) - (first.y0 + first.y1)) / 2
                          / ((last.x0 + last.x1) / 2 - (first.x0 + first.x1) / 2))
    slope = sorted(slopes)[len(slopes) // 2] if slopes else 0.0
    slope = max(-0.1, min(0.1, slope))
    if slope:
        pieces = chains(slope)

    def span(chain):
        # The piece's top and bottom, brought to the page's left edge along the tilt; small
        # marks (a dash, a comma) do not count.
        tallest = max(rects[i].height for i in chain)
        tall = [i for i in chain if rects[i].height >= 0.6 * tallest]
        tops = sorted(rects[i].y0 - slope * rects[i].x0 for i in tall)
        bottoms = sorted(rects[i].y1 - slope * rects[i].x0 for i in tall)
        return tops[len(tops) // 2], bottoms[len(bottoms) // 2]

    lines = []  # [pieces, top, bottom]
    for chain in sorted(pieces, key=lambda c: sum(span(c))):
        top, bottom = span(chain)
        x0, x1 = rects[chain[0]].x0, rects[chain[-1]].x1
        home = None
        for line in lines[-8:]:
            share = min(bottom, line[2]) - max(top, line[1])
            if share < SAME_ROW * min(bottom - top, line[2] - line[1]):
                continue
            if any(x0 < rects[c[-1]].x1 and x1 > rects[c[0]].x0 for c in line[0]):
                continue
            home = line
        if home is None:
            lines.append([[chain], top, bottom])
        else:
            home[0].append(chain)
    lines.sort(key=lambda l: l[1] + l[2])
    for line in lines:
        line[0].sort(key=lambda c: rects[c[0]].x0)
    return [tuple(l) for l in lines], usual


def page_words(page, own=False):
    """The words of a page's text, each laid out along the direction its line is written in;
    each word's cover box as the page is shown (its rotation applied), or with `own` in the
    page's unrotated coordinates (those of the picture a final pass turned by setting the
    page's rotation)."""
    import fitz

    words = []

    def word(chars, line_dir):
        rect = fitz.Rect()
        for ch in chars:
            rect |= fitz.Rect(ch["bbox"])
        c, s = line_dir
        # Turned so that the line runs left to right.
        along = rect * fitz.Matrix(c, -s, s, c, 0, 0)
        box = rect if own else rect * page.rotation_matrix
        words.append((along, "".join(ch["c"] for ch in chars), box,
                      round(math.degrees(math.atan2(s, c)))))

    # Without the pictures: only the text's characters are wanted.
    flags = fitz.TEXT_PRESERVE_LIGATURES | fitz.TEXT_PRESERVE_WHITESPACE | fitz.TEXT_MEDIABOX_CLIP
    for block in page.get_text("rawdict", flags=flags)["blocks"]:
        for line in block.get("lines", ()):
            chars = []
            for span in line["spans"]:
                for ch in span["chars"]:
                    if ch["c"].isspace():
                        if chars:
                            word(chars, line["dir"])
                        chars = []
                    else:
                        chars.append(ch)
            if chars:
                word(chars, line["dir"])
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
    """The page as a picture; in shades of grey when it holds no colour (most scans), which
    is a third of the pixels for every later step to read and write."""
    import fitz
    from PIL import Image, ImageChops

    pix = page.get_pixmap(matrix=fitz.Matrix(dpi / 72, dpi / 72), alpha=False,
                          colorspace=fitz.csRGB)
    image = Image.frombytes("RGB", (pix.width, pix.height), pix.samples)
    r, g, b = image.split()
    if ImageChops.difference(r, g).getbbox() is None and ImageChops.difference(g, b).getbbox() is None:
        return r
    return image


def page_dpi(page, scanned=False) -> int:
    """The resolution a page is drawn at: a scan's own when it is lower (drawing it finer adds
    nothing to read, only pixels to read it in), else 300 dpi, less for a poster."""
    w, h = page.rect.width, page.rect.height
    dpi = DPI
    if scanned:
        images = page.get_image_info()
        if len(images) == 1:
            box = images[0]["bbox"]
            own = round(images[0]["width"] * 72 / max(box[2] - box[0], 1))
            if box[2] - box[0] >= 0.9 * w and 150 <= own < DPI:
                dpi = own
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

    # Less above and below than at the ends: the lines next to it are close, and its last
    # letter must not show beside it.
    pad = PAD * min(rect.height, rect.width) + 1
    rise = PAD / 2 * min(rect.height, rect.width) + 0.75
    return fitz.Rect(rect.x0 - pad, rect.y0 - rise, rect.x1 + pad, rect.y1 + rise)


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
        draw.rectangle(area, fill=COVER if image.mode == "RGB" else COVER[0])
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


# ---------------------------------------------------------------- reading the pictures

CONFIDENT = 60  # Tesseract's confidence from which a word counts as read
READ_WELL = 0.5  # share of the characters read in confident words that makes a good reading
TURNS = (90, 270, 180)  # counter-clockwise; sideways pages are more common than upside-down ones


class Reading:
    """What Tesseract read on a page picture turned counter-clockwise by `angle`: words with
    their boxes in the turned picture (where they stand as read) and in the picture itself
    (what covers them), in points."""

    def __init__(self, angle, words):
        self.angle = angle
        self.words = words  # [(Rect as read, text, Rect on the picture, confidence)]
        self.chars = sum(len(w[1]) for w in words)
        self.confident = sum(len(w[1]) for w in words if w[3] >= CONFIDENT)
        self.well = bool(words) and self.confident >= READ_WELL * self.chars

    def page_words(self):
        return PageWords([(at, text, box) for at, text, box, _ in self.words])


def _tesseract(args):
    import subprocess

    try:
        return subprocess.run(["tesseract", *args], capture_output=True, check=True,
                              text=True).stdout
    except subprocess.CalledProcessError:
        return None
    except OSError:
        raise WorkerError(MISSING_COMPONENT, "Tesseract could not be started") from None


def read_picture(picture, dpi, languages, angle, scratch, bands=(), clean=False) -> Reading:
    """Tesseract's own word boxes, which hug the ink (a text layer made from them may end a
    word short of its last letter); with `clean`, read on a cleaned copy. With `bands` (tops
    and bottoms in pixels, read unturned), only those strips of the picture are read, stacked
    into one picture with a gap of paper between them."""
    import fitz
    from PIL import Image

    strips = [(0, 0, None)]  # (top in the picture read, top in the page picture, bottom)
    with Image.open(picture) as image:
        width, height = image.size
        path = picture
        if angle or bands or clean:
            read = image
            if bands:
                gap = dpi // 10
                read = Image.new(image.mode, (width, sum(b - t + gap for t, b in bands)), "white")
                strips, y = [], 0
                for top, bottom in bands:
                    read.paste(image.crop((0, top, width, bottom)), (0, y))
                    strips.append((y, top, bottom))
                    y += bottom - top + gap
            if clean:
                read = cleaned(read)
            fd, path = tempfile.mkstemp(suffix=".png", dir=scratch)
            os.close(fd)
            read.rotate(angle, expand=True).save(path, dpi=(dpi, dpi), compress_level=1)
    try:
        tsv = _tesseract([path, "stdout", "-l", "+".join(languages), "--dpi", str(dpi), "tsv"])
    finally:
        if path != picture:
            os.remove(path)
    found = []
    for row in (tsv or "").splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) < 12 or cols[0] != "5" or not cols[11].strip():
            continue
        if float(cols[10]) < CONFIDENT and not any(c.isalnum() for c in cols[11]):
            continue  # dust on a scan, read as a dot or a dash
        if _RULE.fullmatch(cols[11]):
            continue  # a ruled line of a form
        left, top, w, h = (int(c) for c in cols[6:10])
        # Back from its strip to where it stands on the page picture.
        at, shift, _ = next(s for s in reversed(strips) if s[0] <= top)
        top += shift - at
        found.append((tuple(cols[2:5]), [left, top, left + w, top + h], cols[11],
                      float(cols[10])))
    _trim_specks(found)
    scale = 72 / dpi
    words = [(fitz.Rect(*box) * scale, text, fitz.Rect(*_unturn(box, angle, width, height)) * scale,
              conf) for _, box, text, conf in found]
    return Reading(angle, words)


_RULE = re.compile(r"[|\[\]{}_]+")


def _trim_specks(found):
    """A word's box may take in a speck of dust above or below it, up to the line beside it:
    a box much taller than the words next to it on its line keeps to their height, with a
    margin for ascenders and descenders."""
    boxes = [b for _, b, _, _ in found]
    heights = sorted(b[3] - b[1] for b in boxes)
    if len(boxes) < 3:
        return
    usual = heights[len(heights) // 2]
    for box in boxes:
        height = box[3] - box[1]
        near = [b for b in boxes if b is not box and b[0] < box[2] + 4 * usual
                and b[2] > box[0] - 4 * usual
                and min(b[3], box[3]) - max(b[1], box[1]) >= 0.5 * min(b[3] - b[1], height)
                and b[3] - b[1] < height]
        if len(near) < 2:
            continue
        mid = len(near) // 2
        line = sorted(b[3] - b[1] for b in near)[mid]
        if height <= 1.4 * line:
            continue
        top = sorted(b[1] for b in near)[mid] - 0.35 * line
        bottom = sorted(b[3] for b in near)[mid] + 0.3 * line
        top, bottom = max(box[1], int(top)), min(box[3], int(bottom + 1))
        if bottom - top >= 0.5 * line:  # else the word is not on its neighbours' line
            box[1], box[3] = top, bottom


def cleaned(image):
    """A picture without the grain and dust of a scan: a median filter, then black and white at
    the threshold that best parts ink from paper. Tesseract misreads many a plain word of a
    noisy scan that it reads well on this copy, and the other way round."""
    from PIL import ImageFilter

    grey = image.convert("L").filter(ImageFilter.MedianFilter(3))
    histogram = grey.histogram()
    total = sum(histogram)
    everything = sum(i * n for i, n in enumerate(histogram))
    below = weight = 0
    best, threshold = -1.0, 128
    for level in range(256):
        weight += histogram[level]
        below += level * histogram[level]
        if weight == 0 or weight == total:
            continue
        dark, light = below / weight, (everything - below) / (total - weight)
        spread = weight * (total - weight) * (dark - light) ** 2
        if spread > best:
            best, threshold = spread, level
    return grey.point(lambda v: 255 if v > threshold else 0)


def orientation(picture):
    """The counter-clockwise turn that Tesseract's orientation detection says puts the page
    upright, or None when it cannot tell (too little text)."""
    out = _tesseract([picture, "stdout", "--psm", "0"])
    m = re.search(r"Rotate: (\d+)", out or "")
    return (360 - int(m.group(1))) % 360 if m else None


def read_upright(picture, dpi, languages, scratch, first: Reading) -> Reading:
    """The best reading of a page that read badly as it lies: turned the way orientation
    detection says, else every way, keeping the reading with the most confident text."""
    best = first
    angle = orientation(picture)
    tried = {0}
    for turn in ([angle] if angle else []) + list(TURNS):
        if turn in tried:
            continue
        tried.add(turn)
        reading = read_picture(picture, dpi, languages, turn, scratch)
        if reading.confident > best.confident:
            best = reading
        if best.well:
            break
    return best


def _unturn(box, angle, width, height):
    """A box in the picture turned counter-clockwise by `angle`, back in the original."""
    x0, y0, x1, y1 = box
    if angle == 0:
        return box
    if angle == 90:
        return (width - y1, x0, width - y0, x1)
    if angle == 180:
        return (width - x1, height - y1, width - x0, height - y0)
    return (y0, height - x1, y1, height - x0)


# ---------------------------------------------------------------- the whole copy

class CoverJob:
    def __init__(self, source, output, scratch, redactor, proto, ocr_pass, languages, jobs=1):
        self.source, self.output = source, output
        self.scratch = scratch
        self.redactor = redactor
        self.proto = proto
        self.ocr_pass = ocr_pass
        self.languages = languages
        self.jobs = max(1, jobs)
        self.boxes = []  # per page: [(Rect in display points, label)]
        self.dpis = []
        self.sizes = []  # per page: the picture's size in pixels
        self.angles = []  # per page: the turn that read it upright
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
            self.proto.stage("First pass: OCR", self.page_count, "page")
            originals = []
            pictures = []

            def drawn():
                # Each page is read while the next ones are drawn.
                for i, page in enumerate(doc):
                    originals.append(page_words(page))
                    dpi = page_dpi(page, scanned=not originals[-1].text.strip())
                    picture = self.path("pages", f"{i + 1:05d}.png")
                    image = render(page, dpi)
                    image.save(picture, dpi=(dpi, dpi), compress_level=1)
                    pictures.append(picture)
                    self.dpis.append(dpi)
                    self.sizes.append(image.size)
                    yield i

            read = self.each_page(self.first_reading, drawn())
        self.find(originals, pictures, read)
        self.redact(pictures)
        self.final()
        extra = self.redactor.extra(self.page_count, len(self.unread))
        extra["unreadPages"] = len(self.unread)
        return extra

    def each_page(self, work, pages):
        """`work(i)` for the pages, `jobs` at a time, with a progress line as each ends; the
        results in page order."""
        from concurrent.futures import ThreadPoolExecutor, as_completed

        results = {}
        with ThreadPoolExecutor(self.jobs) as pool:
            running = {pool.submit(work, i): i for i in pages}
            for n, done in enumerate(as_completed(running), 1):
                results[running[done]] = done.result()
                self.proto.progress(n, len(running))
        return [results[i] for i in sorted(results)]

    def first_reading(self, i):
        """The readings of page `i` as it lies: of its picture, and of a cleaned copy of the
        strips it read unsure (a page that reads badly is read upright first)."""
        picture = self.path("pages", f"{i + 1:05d}.png")
        first = read_picture(picture, self.dpis[i], self.languages, 0, self.scratch)
        if not first.well:
            return [first]
        # Read again on a cleaned copy: where the reading is unsure, or all of it when that
        # is most of the page.
        bands = self.poor_bands(i, first)
        if bands == []:
            return [first]
        return [first, self.cleaned_reading(i, 0, bands or ())]

    def poor_bands(self, i, reading):
        """The strips of page `i` (tops and bottoms in pixels) where the reading holds words
        it is not sure of, merged where they touch; None when they are most of the page."""
        scale = self.dpis[i] / 72
        height = self.sizes[i][1]
        bands = []
        for _, text, box, conf in sorted(reading.words, key=lambda w: w[2].y0):
            if conf >= CONFIDENT or not any(c.isalnum() for c in text):
                continue
            margin = box.height
            top = max(0, int((box.y0 - margin) * scale))
            bottom = min(height, int((box.y1 + margin) * scale) + 1)
            if bands and top <= bands[-1][1]:
                bands[-1][1] = max(bands[-1][1], bottom)
            else:
                bands.append([top, bottom])
        if sum(b - t for t, b in bands) > 0.4 * height:
            return None
        return [tuple(b) for b in bands]

    def cleaned_reading(self, i, angle, bands=()):
        return read_picture(self.path("pages", f"{i + 1:05d}.png"), self.dpis[i], self.languages,
                            angle, self.scratch, bands, clean=True)

    def upright(self, i, readings):
        """A page that read badly as it lies, read upright (and cleaned) where a turn helps."""
        best = read_upright(self.path("pages", f"{i + 1:05d}.png"), self.dpis[i],
                            self.languages, self.scratch, readings[0])
        return [best, self.cleaned_reading(i, best.angle)]

    def find(self, originals, pictures, read):
        self.proto.stage("Finding", self.page_count, "page")
        # A page that reads badly as it lies may be sideways or upside down.
        poor = [i for i in range(self.page_count) if not any(r.well for r in read[i])]
        if poor:
            self.proto.stage("Finding upright", len(poor), "page")
            for i, readings in zip(poor, self.each_page(lambda i: self.upright(i, read[i]),
                                                        poor)):
                read[i] = readings
        self.angles = [r[0].angle for r in read]
        with finding_names(self.redactor, self.proto):
            for i in range(self.page_count):
                self._find_page(i, read[i], originals[i])

    def _find_page(self, i, readings, original):
        boxes = []
        # Each reading and the original text layer (exact where OCR may misread small print)
        # are searched; a find is counted once, where no earlier one covers its place.
        for words in [r.page_words() for r in readings] + [original]:
            self._hide(words, i + 1, boxes, counted=[r for r, _ in boxes])
        self.boxes.append(boxes)
        if not any(r.well for r in readings) and not original.text.strip():
            # Whatever was found is covered, but the rest of the page was not really read.
            self.unread.append(i + 1)
            self.proto.warning(f"Page {i + 1} has no readable text — check it for personal "
                               "information")
        if self.redactor.names_for is not None:
            self.proto.progress(i + 1, self.page_count)

    def _remember(self, found, value, page):
        self.hidden.add(_squash(value))
        return self.redactor.hide(found, value, page)

    def placed(self, i, rects) -> bool:
        """Whether the boxes of a value lie on the picture of page `i` that they cover."""
        import fitz

        w, h = self.sizes[i]
        area = fitz.Rect(0, 0, w * 72 / self.dpis[i], h * 72 / self.dpis[i])
        return bool(rects) and all(
            not r.is_empty and r.is_valid and _overlap(r, area) > 0.9 for r in rects)

    def _unplaced(self, page):
        # Not covered where it stands: as if the page had not been read at all.
        if page not in self.unread:
            self.unread.append(page)
        self.proto.warning(f"Page {page}: something found on it could not be placed on the page "
                           "to cover it — check it for personal information")

    def _hide(self, words, page, boxes, counted):
        for f in self.redactor.finds(words.text):
            rects = words.rects_of(f)
            if not self.placed(page - 1, rects):
                self._unplaced(page)
                continue
            value = f.value(words.text)
            if counted and all(_covered(r, [padded(c) for c in counted]) > 0.5 for r in rects):
                label = None  # already covered and counted from the OCR reading
            else:
                label = self._remember(f, value, page)
            for n, rect in enumerate(rects):
                boxes.append((rect, label if n == 0 else None))

    def redact(self, pictures):
        from PIL import Image

        # The words' boxes lie on the very pictures that were read.
        self.proto.stage("Redacting", self.page_count, "page")

        def covered(i):
            with Image.open(pictures[i]) as image:
                image = image.convert("RGB" if image.mode not in ("L", "RGB") else image.mode)
            cover(image, self.boxes[i], self.dpis[i])
            path = self.path("covered", f"{i + 1:05d}.png")
            image.save(path, dpi=(self.dpis[i], self.dpis[i]), compress_level=3)
            return path

        self.covered = self.each_page(covered, range(self.page_count))

    def _leaks(self, i, words):
        """What a reading of the covered page `i` still shows: finds outside every cover
        (hidden and counted now), and hidden values read inside one."""
        leaks = []
        for f in find_all(words.text, self.redactor.terms):
            if self.redactor.settings.level(f.kind) == "keep":
                continue
            rects = words.rects_of(f)
            if not self.placed(i, rects):
                self._unplaced(i + 1)
                continue
            value = f.value(words.text)
            outside = any(not any(_overlap(r, c) > 0.3 for c, _ in self.boxes[i])
                          for r in rects)
            if outside:
                # Missed by the first pass (OCR can read the same picture a little
                # differently once its neighbours are covered): hidden and counted now.
                label = self._remember(f, value, i + 1)
                leaks.append((i, [(r, label if n == 0 else None) for n, r in enumerate(rects)]))
            elif _squash(value) in self.hidden:
                # Inside a cover only a label may be read, never a hidden value.
                leaks.append((i, [(r, None) for r in rects]))
        return leaks

    def final(self):
        import fitz
        from PIL import Image

        for round_ in range(CHECK_ROUNDS + 1):
            images_to_pdf(self.covered, self.path("covered.pdf"))
            self.ocr_pass(self.path("covered.pdf"), self.output, "Final pass: ", final=True)
            self.proto.stage("Checking", self.page_count, "page")
            leaks = []
            # A final pass that straightens the pictures moves their words: its text cannot say
            # where on the covered picture a leak stands, so the pictures are read themselves,
            # and what only the text shows counts as not covered.
            moved = getattr(self.ocr_pass, "moves_pixels", False)
            upright = set()
            shown = set()  # pages whose straightened text still shows something
            with fitz.open(self.output) as result:
                for i, page in enumerate(result):
                    # The final pass may turn the page by setting its rotation: the words'
                    # own coordinates are those of the covered picture.
                    words = page_words(page, own=True)
                    if not moved:
                        leaks += self._leaks(i, words)
                        if (page.rotation + self.angles[i]) % 360 == 0:
                            upright.add(i)  # read the right way up by the final pass
                    elif any(self.redactor.settings.level(f.kind) != "keep"
                             for f in find_all(words.text, self.redactor.terms)):
                        shown.add(i)
                    self.proto.progress(i + 1, self.page_count)
            # A page read turned is read so again where the final pass did not turn it: the
            # output's text layer may hold only what OCR made of it lying sideways.
            turned = [i for i, angle in enumerate(self.angles)
                      if (angle or moved) and i not in upright]
            for i, reading in zip(turned, self.each_page(
                    lambda i: read_picture(self.covered[i], self.dpis[i], self.languages,
                                           self.angles[i], self.scratch), turned)):
                leaks += self._leaks(i, reading.page_words())
            for i in shown - {i for i, _ in leaks}:
                # What the text shows, the covered picture does not: it cannot be placed.
                self._unplaced(i + 1)
            if not leaks:
                return
            if round_ == CHECK_ROUNDS:
                break
            self.proto.warning(f"{len(leaks)} more item(s) found in the redacted copy; covering "
                               "them too")
            for i, extra in leaks:
                self.boxes[i].extend(extra)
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
