"""Bulk OCR with redaction: the redacted copy made by `pdf_cover`, with OCRmyPDF for its final pass."""

from __future__ import annotations

import copy

from .. import ocr
from ..errors import INVALID_CONFIG, NOTHING_TO_DO, OK, PDFA_FAILED, WorkerError
from .job import no_values_in_errors, read_settings, redactor_for
from .pdf_cover import CoverJob, make_scratch


class Passes:
    """The final OCR pass, which makes the output from the covered pictures with the user's
    settings. A leak found by the check repeats it; only the last run's PDF/A note holds."""

    def __init__(self, settings, proto):
        self.settings = settings
        self.proto = proto
        self.result = (OK, "")
        # Straightened pages no longer line up with the covered pictures they were made from.
        self.moves_pixels = settings.deskew

    def __call__(self, source, output, prefix, final=True):
        s = copy.copy(self.settings)
        # The pictures hold no text, so every mode OCRs every page; "skip" does so without
        # drawing them again.
        s.mode = "skip"
        code, msg, _ = ocr.run_ocrmypdf(source, output, s, self.proto, stage_prefix=prefix)
        self.result = (OK, "")
        if code == PDFA_FAILED and msg == ocr.PDFA_FALLBACK_NOTE:
            self.result = (code, msg)
        elif code != OK:
            raise WorkerError(code, msg or "OCR failed")


def _has_text(source) -> bool:
    import fitz

    with fitz.open(source) as doc:
        return any(page.get_text("text").strip() for page in doc)


def run(request, proto, source, output, settings):
    redact = read_settings(request, "ocr", INVALID_CONFIG)
    scratch = request.path("scratch")
    ocr.check_languages(settings.languages)
    source = ocr.check_input(source, settings, proto)
    if settings.mode == "default" and _has_text(source):
        return NOTHING_TO_DO, "Already has text", None
    make_scratch(scratch)
    passes = Passes(settings, proto)
    with no_values_in_errors():
        job = CoverJob(source, output, scratch, redactor_for(redact, source), proto, passes,
                       settings.languages, settings.jobs)
        extra = job.run()
    code, msg = passes.result
    return code, msg, extra
