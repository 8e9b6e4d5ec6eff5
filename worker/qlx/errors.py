"""Failures that end a job with a code the program understands, and their one-line messages."""

import os
import re

# Codes shared by merge, split, compress and extract; OCR uses OCRmyPDF's own table, which agrees
# on the values below.
OK = 0
BAD_ARGS = 1
INVALID_INPUT = 2
MISSING_COMPONENT = 3
OUTPUT_ERROR = 4
FILE_ACCESS = 5
NOTHING_TO_DO = 6
ENCRYPTED = 8
INVALID_CONFIG = 9
PDFA_FAILED = 10
CRASHED = 15
SIGNED = 20

# Messages are shown verbatim in a one-line job row; a library's multi-page complaint is cut here.
MAX_MESSAGE = 300


class WorkerError(Exception):
    """Ends the job with `code` and `msg`; `extra` travels on the done line (kept on skips).
    Messages say what is wrong in plain words, cause first; the job's row names the file."""

    def __init__(self, code, msg, extra=None, detail=None):
        super().__init__(msg)
        self.code = code
        self.msg = one_line(msg)
        self.extra = extra
        self.detail = detail  # a library's own words on the failure, for the log


def in_member(msg, member):
    """`msg` naming the file it is about, where the job's row names another (a merge's member)."""
    return f"{msg} ({member})" if member else msg


def one_line(text, path=None):
    """Joins a message's lines, drops the full path of the input (the job row names the file) and
    caps its length."""
    text = str(text)
    if path:
        text = text.replace(path, os.path.basename(path))
    text = " ".join(part.strip() for part in text.splitlines() if part.strip())
    if len(text) > MAX_MESSAGE:
        text = text[: MAX_MESSAGE - 1].rstrip() + "…"
    return text


def output_error(exc, what="the output"):
    """A failure to write one of the job's own files: retried, since a full disk or a vanished
    folder can be mended without touching the input."""
    reason = exc.strerror if isinstance(exc, OSError) and exc.strerror else str(exc)
    return WorkerError(OUTPUT_ERROR, f"Could not write {what}: {reason}")


def no_pages(path, member=None):
    """The failure for a file without pages: what a repair leaves of a cut-off file, more often
    than a file made empty."""
    msg = "Damaged PDF: the end of the file is missing" if end_is_missing(path) else "The file has no pages"
    return WorkerError(INVALID_INPUT, in_member(msg, member))


def damaged(exc, path=None, member=None):
    """The failure for a file the PDF library could not read: what is wrong in plain words, the
    library's own words for the log."""
    return WorkerError(INVALID_INPUT, in_member(f"Damaged PDF: {damage_cause(exc, path)}", member),
                       detail=library_detail(exc, path))


def library_detail(exc, path=None):
    """qpdf starts its complaints with the file's path: the log names the file already."""
    text = f"{type(exc).__name__}: {exc}" if isinstance(exc, BaseException) else str(exc)
    if path:
        text = text.replace(path, os.path.basename(path))
    return one_line(text)


# qpdf's words for a damage, and the same in the words of someone who never read a PDF's insides;
# the first that matches wins.
DAMAGE_CAUSES = (
    (re.compile(r"not a PDF|PDF header", re.I), "it is not a PDF file, or its start is missing"),
    (re.compile(r"loop detected in /Pages", re.I), "its list of pages refers back to itself"),
    (re.compile(r"loop", re.I), "its structure refers back to itself"),
    (re.compile(r"deeply nested|recursion", re.I), "it holds data nested too deep to read"),
    (re.compile(r"/Root|catalog", re.I), "the part that lists its pages is missing"),
    (re.compile(r"trailer|xref|cross-reference", re.I),
     "the table that locates its parts is damaged"),
    (re.compile(r"stream|inflate|decod|filter", re.I), "some of its data cannot be decoded"),
)


def damage_cause(exc, path=None):
    """What is wrong with a file the library could not read, in a few plain words."""
    if path and end_is_missing(path):
        return "the end of the file is missing"
    text = "recursion" if isinstance(exc, RecursionError) else str(exc)
    if path:
        # The file's own name may hold any of the words looked for.
        text = text.replace(path, "").replace(os.path.basename(path), "")
    for pattern, cause in DAMAGE_CAUSES:
        if pattern.search(text):
            return cause
    return "it cannot be read"


def end_is_missing(path):
    """A PDF ends with "%%EOF" (a few bytes of line ends or padding may follow): one that does not
    was cut off, typically by a download that stopped."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 1024))
            return b"%%EOF" not in f.read()
    except OSError:
        return False
