"""OCR with OCRmyPDF and Tesseract: modes default/skip/redo/force, PDF, PDF/A or "auto" (PDF/A
when it validates, else the regular PDF with code 10), deskew, rotation, optimisation, sidecar
text, threads and languages."""

import logging
import os
import re

from . import pdf as pdfs
from .errors import (FILE_ACCESS, INVALID_INPUT, MISSING_COMPONENT, NOTHING_TO_DO, OK, OUTPUT_ERROR, PDFA_FAILED, SIGNED,
                     WorkerError, one_line)
from .request import redaction_requested

MODES = ("default", "skip", "redo", "force")
OUTPUT_TYPES = ("pdf", "pdfa", "auto")
# Tesseract's per-page limit in seconds. The whole process group may be suspended for hours, and
# a wall-clock limit would then skip a page's OCR with only a warning; the program's stall rule
# watches for real hangs instead. (0 would switch OCR off altogether; above about 24 days the
# limit no longer fits the poll call that waits for Tesseract.)
TESSERACT_TIMEOUT = 1_000_000.0
LANGUAGE_CODE = re.compile(r"^[A-Za-z0-9_]+(/[A-Za-z0-9_]+)?$")

PDFA_FALLBACK_NOTE = "Saved as regular PDF (PDF/A conversion failed)"
PDFA_REFUSED = "Can't be made into valid PDF/A — choose Auto or Plain PDF format"


class OcrSettings:
    def __init__(self, options, code):
        languages = [entry.strip() for entry in options.strings("language", ["eng"]) if entry.strip()]
        self.languages = languages or ["eng"]
        for language in self.languages:
            if not LANGUAGE_CODE.match(language):
                raise WorkerError(code, f"“{language}” is not a language code")
        self.mode = options.choice("mode", MODES, "skip")
        self.output_type = options.choice("output_type", OUTPUT_TYPES, "auto")
        self.optimize = options.integer("optimize", 0, 3, 1)
        self.jobs = options.integer("jobs", 1, 64, 1)
        self.rotate_pages = options.boolean("rotate_pages", False)
        self.deskew = options.boolean("deskew", False)
        self.invalidate_signatures = options.boolean("invalidate_digital_signatures", False)
        self.sidecar = options.optional_path("sidecar")


def run(request, proto):
    source = request.path("input")
    output = request.path("output")
    settings = OcrSettings(request.section("options"), request.code)
    if redaction_requested(request):
        return redact_hook(request, proto, source, output, settings)
    check_languages(settings.languages)
    check_input(source, settings, proto)
    return run_ocrmypdf(source, output, settings, proto)


def redact_hook(request, proto, source, output, settings):
    """The redacting OCR: two passes over page images (the redact package)."""
    from .redact import ocr_copy

    return ocr_copy.run(request, proto, source, output, settings)


def check_languages(languages):
    """Missing language data is a fault of the installation, reported before any work."""
    folder = os.environ.get("TESSDATA_PREFIX")
    if not folder or not os.path.isdir(folder):
        return
    missing = [code for code in languages if not os.path.isfile(os.path.join(folder, code + ".traineddata"))]
    if missing:
        names = ", ".join(missing)
        raise WorkerError(MISSING_COMPONENT, f"OCR language data is not installed: {names}")


def check_input(source, settings, proto):
    """Opens the file once with pikepdf: damaged and encrypted files get their one-line message,
    and a signed file is skipped unless the user chose to break its signature."""
    pdf = pdfs.open_pdf(source, proto)
    try:
        if pdfs.page_count(pdf, os.path.basename(source)) == 0:
            raise WorkerError(INVALID_INPUT, f"{os.path.basename(source)} has no pages")
        if pdfs.is_signed(pdf):
            if not settings.invalidate_signatures:
                raise WorkerError(SIGNED, "Digitally signed")
            proto.warning("The file is digitally signed; the searchable copy's signature will not verify")
    finally:
        pdf.close()


class ProtocolLog(logging.Handler):
    """OCRmyPDF's log records (its worker processes' included, which it forwards to this process)
    as log lines, with the page number it attaches."""

    def __init__(self, proto):
        super().__init__(logging.INFO)
        self.proto = proto

    def emit(self, record):
        try:
            text = record.getMessage()
        except Exception:  # noqa: BLE001 - a malformed record must not end the job
            text = str(record.msg)
        page = getattr(record, "pageno", None)
        if page:
            text = f"page {page}: {text}"
        self.proto.log(text, record.levelname)


def run_ocrmypdf(source, output, settings, proto, stage_prefix="", sidecar=None, output_type=None):
    """One OCRmyPDF run; answers (code, msg, extra). Also the building block of multi-pass runs:
    `stage_prefix` names the pass in the stage lines; `sidecar`, `output_type` override the
    settings."""
    import ocrmypdf
    from ocrmypdf import exceptions

    from . import ocr_progress

    ocr_progress.bind(proto, stage_prefix)
    logger = logging.getLogger("ocrmypdf")
    logger.setLevel(logging.INFO)
    handler = ProtocolLog(proto)
    logger.addHandler(handler)
    logger.propagate = False
    logging.getLogger("pdfminer").setLevel(logging.ERROR)

    output_type = output_type or settings.output_type
    sidecar = sidecar if sidecar is not None else settings.sidecar
    deskew = settings.deskew
    if deskew and settings.mode == "redo":
        proto.warning("Deskew is not possible while redoing OCR; pages are left as they are")
        deskew = False
    kwargs = dict(
        language=settings.languages,
        output_type="pdf" if output_type == "pdf" else "pdfa",
        jobs=settings.jobs,
        optimize=settings.optimize,
        rotate_pages=settings.rotate_pages,
        deskew=deskew,
        tesseract_timeout=TESSERACT_TIMEOUT,
        progress_bar=True,
        plugins=["qlx.ocr_progress"],
    )
    if sidecar:
        kwargs["sidecar"] = sidecar
    if settings.mode != "default":
        kwargs[{"skip": "skip_text", "redo": "redo_ocr", "force": "force_ocr"}[settings.mode]] = True
    try:
        code = int(ocrmypdf.ocr(source, output, **kwargs))
    except exceptions.PriorOcrFoundError:
        return NOTHING_TO_DO, "Already has text", None
    except exceptions.ExitCodeException as exc:
        return int(exc.exit_code), one_line(str(exc) or type(exc).__name__, source), None
    except OSError as exc:
        return FILE_ACCESS, one_line(f"File access error: {exc}", source), None
    finally:
        logger.removeHandler(handler)
    if code == OK:
        return OK, "", {}
    if code == PDFA_FAILED:
        if output_type == "auto" and os.path.isfile(output):
            return PDFA_FAILED, PDFA_FALLBACK_NOTE, {}
        remove_quietly(output)
        return PDFA_FAILED, PDFA_REFUSED, None
    if code == OUTPUT_ERROR:
        return OUTPUT_ERROR, "Output PDF failed validation", None
    return code, f"OCR ended with OCRmyPDF code {code}", None


def remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass
