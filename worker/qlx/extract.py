"""Extract text: UTF-8 text of every page, in stored order ("plain") or in the reading order of
columns and tables ("layout"), with the asked page separators, line endings and dehyphenation."""

import os

from .errors import (ENCRYPTED, INVALID_INPUT, NOTHING_TO_DO, OK, WorkerError, damaged, library_detail, no_pages,
                     one_line, output_error)
from .request import redaction_requested

LAYOUTS = ("plain", "layout")
SEPARATORS = ("formfeed", "marker", "blank", "none")
LINE_ENDINGS = ("lf", "crlf")


class TextOptions:
    def __init__(self, options):
        self.layout = options.choice("layout", LAYOUTS, "plain")
        self.separator = options.choice("pageSeparator", SEPARATORS, "formfeed")
        self.line_endings = options.choice("lineEndings", LINE_ENDINGS, "crlf")
        self.dehyphenate = options.boolean("dehyphenate", False)


def run(request, proto):
    source = request.path("input")
    output = request.path("output")
    options = TextOptions(request.section("options"))
    if redaction_requested(request):
        return redact_hook(request, proto, source, output, options)

    pages = page_texts(source, options, proto)
    extra = text_counts(pages)
    if extra["pagesWithoutText"] == extra["pageCount"]:
        raise WorkerError(NOTHING_TO_DO, "No text layer", extra)
    proto.stage("Writing")
    write_text(output, compose_text(pages, options))
    return OK, "", extra


def redact_hook(request, proto, source, output, options):
    """Redacted extraction: the text with what was found hidden (the redact package)."""
    from .redact import extract_text

    return extract_text.run(request, proto, source, output, options)


def text_counts(pages):
    return {"pageCount": len(pages), "pagesWithoutText": sum(1 for text in pages if not text.strip())}


def open_document(source):
    import fitz

    # MuPDF's own complaints about damaged files would otherwise become the job's error text.
    fitz.TOOLS.mupdf_display_errors(False)
    if not os.path.isfile(source):
        raise WorkerError(INVALID_INPUT, "The file no longer exists")
    try:
        doc = fitz.open(source, filetype="pdf")
    except Exception as exc:  # noqa: BLE001 - MuPDF reports damage as several exception types
        raise damaged(exc, source)
    if doc.needs_pass:
        raise WorkerError(ENCRYPTED, "Encrypted or password-protected PDF")
    return doc


def page_texts(source, options, proto, stage="Extract"):
    """The text of every page, lines separated by "\\n"; a page whose text cannot be read counts
    as a page without text (and says so in the log). `stage` names the step in the progress
    bands: "Extract" fills almost the whole bar, "Reading" only its start."""
    import fitz

    doc = open_document(source)
    try:
        count = doc.page_count
    except Exception as exc:  # noqa: BLE001
        raise damaged(exc, source)
    if count == 0:
        # What a repair leaves of a cut-off file: it is damaged, not waiting for OCR.
        raise no_pages(source)
    proto.stage(stage, count, "page")
    flags = fitz.TEXT_PRESERVE_WHITESPACE | fitz.TEXT_MEDIABOX_CLIP
    pages = []
    unreadable = []
    for index in range(count):
        try:
            page = doc.load_page(index)
            if options.layout == "layout":
                lines = layout_lines(page.get_text("dict", flags=flags))
            else:
                lines = page.get_text("text", flags=flags).split("\n")
        except Exception as exc:  # noqa: BLE001 - one damaged page must not lose the others
            proto.warning(one_line(f"Page {index + 1} could not be read: {exc}"))
            unreadable.append(exc)
            lines = []
        lines = clean_lines(lines)
        if options.dehyphenate:
            lines = dehyphenate(lines)
        pages.append("\n".join(lines))
        proto.progress(index + 1)
    doc.close()
    if len(unreadable) == count:
        # Not a file waiting for OCR: its page tree itself is broken.
        raise WorkerError(INVALID_INPUT, "Damaged PDF: none of its pages can be read",
                          detail=library_detail(unreadable[0], source))
    return pages


def clean_lines(lines):
    text = "\n".join(lines).replace("\r\n", "\n").replace("\r", "\n").replace("\f", "\n").replace("\0", "")
    result = [line.rstrip() for line in text.split("\n")]
    while result and not result[-1]:
        result.pop()
    while result and not result[0]:
        result.pop(0)
    return result


HYPHENS = ("-", "\u00ad", "\u2010")


def dehyphenate(lines):
    """Joins "exam-" at a line end with "ple" at the next line's start into "example". Only a
    hyphen after a letter followed by a lower-case letter counts: "well-" + "Known" and a
    trailing dash stay as they are."""
    result = list(lines)
    i = 0
    while i < len(result) - 1:
        line, following = result[i], result[i + 1].lstrip()
        if (len(line) >= 2 and line[-1] in HYPHENS and line[-2].isalpha()
                and following[:1].isalpha() and following[:1].islower()):
            word, _, rest = following.partition(" ")
            result[i] = line[:-1] + word
            if rest.strip():
                result[i + 1] = rest.lstrip()
            else:
                del result[i + 1]
            continue
        i += 1
    return result


def compose_text(pages, options):
    parts = []
    for number, text in enumerate(pages, 1):
        if number > 1:
            parts.append(separator(options.separator, number))
        if text:
            parts.append(text + "\n")
    text = "".join(parts)
    if options.line_endings == "crlf":
        text = text.replace("\n", "\r\n")
    return text


def separator(kind, number):
    """What stands between two pages; the marker names the page that follows it."""
    if kind == "formfeed":
        return "\f"
    if kind == "marker":
        return f"--- Page {number} ---\n"
    if kind == "blank":
        return "\n"
    return ""


def write_text(output, text):
    try:
        with open(output, "w", encoding="utf-8", errors="replace", newline="") as out:
            out.write(text)
    except OSError as exc:
        raise output_error(exc)


# ---- reading order ------------------------------------------------------------------------------

GUTTER_MIN_WIDTH = 6.0  # points: narrower white runs are word gaps, not column gutters
TAB_GAP = 12.0  # points between two pieces of one row: wider means separate cells
TABLE_CELL_CHARS = 30  # median piece length below which aligned columns are read as a table


class Line:
    __slots__ = ("x0", "y0", "x1", "y1", "text")

    def __init__(self, x0, y0, x1, y1, text):
        self.x0, self.y0, self.x1, self.y1, self.text = x0, y0, x1, y1, text

    @property
    def width(self):
        return self.x1 - self.x0


def layout_lines(page_dict):
    lines = []
    for block in page_dict.get("blocks", []):
        for line in block.get("lines", []):
            text = "".join(span.get("text", "") for span in line.get("spans", []))
            if text.strip():
                x0, y0, x1, y1 = line["bbox"]
                lines.append(Line(x0, y0, x1, y1, text.strip()))
    return reading_order(lines)


def reading_order(lines):
    """Columns are read one after the other; a section whose columns hold short pieces on shared
    baselines is a table and is read row by row, its cells separated by tabs. The page is first
    cut into bands at wide vertical gaps, since a table under two columns of text has gutters of
    its own; neighbouring bands with the same gutters (paragraph breaks that happen to line up
    in both columns) are read as one."""
    out = []
    for band in bands(lines):
        out.extend(read_band(band))
    return out


def bands(lines):
    if not lines:
        return []
    ordered = sorted(lines, key=lambda l: (l.y0, l.x0))
    heights = sorted(l.y1 - l.y0 for l in ordered)
    gap = 1.5 * heights[len(heights) // 2]
    groups = [[ordered[0]]]
    bottom = ordered[0].y1
    for line in ordered[1:]:
        if line.y0 > bottom + gap:
            groups.append([])
        groups[-1].append(line)
        bottom = max(bottom, line.y1)
    merged = []
    for group in groups:
        if merged and same_gutters(find_gutters(merged[-1]), find_gutters(group)):
            merged[-1].extend(group)
        else:
            merged.append(group)
    return merged


def same_gutters(a, b):
    return bool(a) and len(a) == len(b) and all(x0 < y1 and y0 < x1 for (x0, x1), (y0, y1) in zip(a, b))


def read_band(lines):
    if not lines:
        return []
    gutters = find_gutters(lines)
    if not gutters:
        return rows(lines)
    out = []
    section = []
    for line in sorted(lines, key=lambda l: (l.y0, l.x0)):
        if any(line.x0 < left and line.x1 > right for left, right in gutters):
            # A line across a gutter (a title over both columns) ends the section above it.
            out.extend(read_section(section, gutters))
            section = []
            out.extend(rows([line]))
        else:
            section.append(line)
    out.extend(read_section(section, gutters))
    return out


def find_gutters(lines):
    left = int(min(l.x0 for l in lines))
    right = int(max(l.x1 for l in lines)) + 1
    if right - left > 20000:
        return []
    coverage = [0] * (right - left + 1)
    for line in lines:
        for x in range(int(line.x0) - left, int(line.x1) - left + 1):
            coverage[x] += 1
    peak = max(coverage)
    if peak < 2:
        return []
    # A title over the columns may cross the gutter; so may a tenth of the lines.
    limit = max(1, peak * 0.1)
    gutters = []
    start = None
    for x, value in enumerate(coverage):
        if value <= limit:
            if start is None:
                start = x
        elif start is not None:
            if start > 0 and x - start >= GUTTER_MIN_WIDTH:
                gutters.append((start + left, x + left))
            start = None
    # A gutter needs text on both sides, else it is just an indented or short line.
    return [g for g in gutters if sum(1 for l in lines if l.x1 <= g[0] + 1) >= 2
            and sum(1 for l in lines if l.x0 >= g[1] - 1) >= 2]


def column_of(line, gutters):
    centre = (line.x0 + line.x1) / 2
    return sum(1 for left, _ in gutters if centre > left)


def read_section(section, gutters):
    if not section:
        return []
    columns = {}
    for line in section:
        columns.setdefault(column_of(line, gutters), []).append(line)
    if len(columns) > 1 and is_table(section):
        return rows(section)
    out = []
    for key in sorted(columns):
        out.extend(rows(columns[key]))
    return out


def is_table(section):
    """Most pieces share a baseline with a piece in another column, and the pieces are short:
    cells, or labels and values. Running text in columns has long lines."""
    ordered = sorted(section, key=lambda l: l.y0)
    partnered = 0
    for i, line in enumerate(ordered):
        # Only lines starting above this one's bottom can share its row: a window, not all pairs.
        window = []
        j = i - 1
        while j >= 0 and ordered[j].y1 > line.y0:
            window.append(ordered[j])
            j -= 1
        j = i + 1
        while j < len(ordered) and ordered[j].y0 < line.y1:
            window.append(ordered[j])
            j += 1
        if any(_same_row(line, other) and (other.x0 >= line.x1 or other.x1 <= line.x0) for other in window):
            partnered += 1
    if partnered < 0.6 * len(section):
        return False
    lengths = sorted(len(line.text) for line in section)
    return lengths[len(lengths) // 2] < TABLE_CELL_CHARS


def _same_row(a, b):
    overlap = min(a.y1, b.y1) - max(a.y0, b.y0)
    return overlap > 0.5 * min(a.y1 - a.y0, b.y1 - b.y0)


def rows(lines):
    """Lines grouped by shared baseline, top to bottom, each row's pieces left to right."""
    groups = []
    for line in sorted(lines, key=lambda l: (l.y0, l.x0)):
        if groups and _same_row(groups[-1][0], line):
            groups[-1].append(line)
        else:
            groups.append([line])
    out = []
    for group in groups:
        group.sort(key=lambda l: l.x0)
        text = group[0].text
        for prev, line in zip(group, group[1:]):
            text += ("\t" if line.x0 - prev.x1 > TAB_GAP else " ") + line.text
        out.append(text)
    return out

