"""Failures that end a job with a code the program understands, and their one-line messages."""

import os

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
    """Ends the job with `code` and `msg`; `extra` travels on the done line (kept on skips)."""

    def __init__(self, code, msg, extra=None):
        super().__init__(msg)
        self.code = code
        self.msg = one_line(msg)
        self.extra = extra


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
