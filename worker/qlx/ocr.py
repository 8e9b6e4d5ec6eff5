"""OCR with OCRmyPDF and Tesseract: modes default/skip/redo/force, PDF, PDF/A or "auto" (PDF/A
when it validates, else the regular PDF with code 10), deskew, rotation, optimisation, sidecar
text, threads and languages."""

import logging
import os
import re
import signal
import tempfile

from . import ocr_report
from . import pdf as pdfs
from .errors import (ENCRYPTED, FILE_ACCESS, INVALID_INPUT, MISSING_COMPONENT, NOTHING_TO_DO, OK, OUTPUT_ERROR,
                     PDFA_FAILED, SIGNED, WorkerError, damage_cause, library_detail, no_pages, one_line)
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
    readable = check_input(source, settings, proto)
    return run_ocrmypdf(readable, output, settings, proto, report_text=True)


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
    and a signed file is skipped unless the user chose to break its signature. Answers the file
    to OCR: the input, or a repaired copy (pages mended, loops in the parts OCR does not need
    cut)."""
    label = os.path.basename(source)
    pdf = pdfs.open_pdf(source, proto)
    try:
        dropped = pdfs.mend_pages(pdf, proto, label) + pdfs.mend_loops(pdf, proto, label)
        if pdfs.page_count(pdf, label, proto) == 0:
            raise no_pages(source)
        if pdfs.is_signed(pdf):
            if not settings.invalidate_signatures:
                raise WorkerError(SIGNED, "Digitally signed")
            proto.warning("The file is digitally signed; the searchable copy's signature will not verify")
        if dropped:
            # OCRmyPDF and Ghostscript read the file themselves and stop at what was mended: they
            # get the repaired copy, in this job's private temporary folder.
            repaired = os.path.join(tempfile.mkdtemp(prefix="repaired-"), label)
            pdfs.save_pdf(pdf, repaired, "a repaired copy of the file")
            return repaired
        return source
    finally:
        pdf.close()


class ProtocolLog(logging.Handler):
    """OCRmyPDF's log records (its worker processes' included, which it forwards to this process)
    as log lines, with the page number it attaches."""

    def __init__(self, proto):
        super().__init__(logging.INFO)
        self.proto = proto
        self.last_error = ""  # what OCRmyPDF said before raising an exception without a text
        self.had_text = set()  # pages left alone because they already have text

    def emit(self, record):
        try:
            text = record.getMessage()
        except Exception:  # noqa: BLE001 - a malformed record must not end the job
            text = str(record.msg)
        page = getattr(record, "pageno", None)
        if page:
            text = f"page {page}: {text}"
        if record.levelno >= logging.ERROR and text.strip():
            self.last_error = text
        if page and record.getMessage() == ocr_report.ALREADY_HAS_TEXT:
            self.had_text.add(page)
        self.proto.log(text, record.levelname)


def run_ocrmypdf(source, output, settings, proto, stage_prefix="", sidecar=None, output_type=None,
                 report_text=False):
    """One OCRmyPDF run; answers (code, msg, extra). Also the building block of multi-pass runs:
    `stage_prefix` names the pass in the stage lines; `sidecar`, `output_type` override the
    settings; `report_text`: warn of pages left without text (see ocr_report)."""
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
    except Exception as exc:  # noqa: BLE001 - sorted below; what is not known goes on as it was
        code, msg, detail = failure(exc, source, handler.last_error)
        proto.log(detail)
        return code, msg, None
    finally:
        logger.removeHandler(handler)
    if report_text and code in (OK, PDFA_FAILED) and os.path.isfile(output):
        ocr_report.report_text(output, settings.mode, handler.had_text, proto)
    if code == OK:
        return OK, "", {}
    if code == PDFA_FAILED:
        if output_type == "auto" and os.path.isfile(output):
            return PDFA_FAILED, PDFA_FALLBACK_NOTE, {}
        remove_quietly(output)
        return PDFA_FAILED, PDFA_REFUSED, None
    if code == OUTPUT_ERROR:
        return OUTPUT_ERROR, "Output PDF failed validation", None
    return code, "OCR could not finish", None


# Raised by OCRmyPDF or the libraries under it while they read a damaged file: no retry mends
# those (a RecursionError or a UnicodeDecodeError is one of the DAMAGE errors).
READING_FAULTS = pdfs.DAMAGE + (AttributeError, TypeError, KeyError, IndexError, ZeroDivisionError)
# Pillow's complaint about a picture of more pixels than it will take.
TOO_MANY_PIXELS = re.compile(r"\((\d+) pixels\) exceeds limit of (\d+)")


def failure(exc, source, last_error=""):
    """(code, one-line message, the libraries' own words for the log) for an exception out of an
    OCRmyPDF run: the file's own damage is invalid input, a missing program or decoder a missing
    component, and only what a retry can mend keeps a retried code. Anything else is raised
    again (a crash of ours)."""
    from ocrmypdf import exceptions
    from PIL import Image, UnidentifiedImageError
    from pikepdf.models.image import DependencyError

    detail = library_detail(exc, source)
    if isinstance(exc, exceptions.PriorOcrFoundError):
        return NOTHING_TO_DO, "Already has text", detail
    if isinstance(exc, exceptions.SubprocessOutputError):
        return program_failure(exc, source)
    if isinstance(exc, exceptions.EncryptedPdfError):
        return ENCRYPTED, "Encrypted or password-protected PDF", detail
    if isinstance(exc, exceptions.ExitCodeException):
        cause = exc.__cause__
        if not str(exc) and isinstance(cause, pdfs.DAMAGE):
            return int(exc.exit_code), f"Damaged PDF: {damage_cause(cause, source)}", library_detail(cause, source)
        return int(exc.exit_code), one_line(str(exc) or last_error or type(exc).__name__, source), detail
    if isinstance(exc, DependencyError):
        return (MISSING_COMPONENT, one_line(f"A component needed to read this file's images is missing: {exc}"),
                detail)
    if isinstance(exc, Image.DecompressionBombError):
        found = TOO_MANY_PIXELS.search(str(exc))
        size = f" ({int(found.group(1)) // 1_000_000} million pixels at its images' resolution)" if found else ""
        return INVALID_INPUT, f"A page is too large to OCR{size}", detail
    if isinstance(exc, UnidentifiedImageError):
        return INVALID_INPUT, "Damaged PDF: an image in it cannot be read", detail
    if isinstance(exc, OSError):
        reason = exc.strerror or str(exc)
        return FILE_ACCESS, one_line(f"File access error: {reason}", source), detail
    if isinstance(exc, READING_FAULTS):
        return INVALID_INPUT, f"Damaged PDF: {damage_cause(exc, source)}", detail
    raise exc


# Signals that say a program crashed on what it read rather than being stopped from outside (a
# kill by the system, for memory, is SIGKILL and may do better on a retry).
CRASH_SIGNALS = (signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT)
PAGE_NUMBER = re.compile(r"\bpage (\d+)", re.I)


def program_failure(exc, source):
    """Ghostscript or another program OCRmyPDF ran ended with an error. One that reported an
    error of its own (a positive status) or crashed on the file could not read it; one killed
    from outside (out of memory) may do better on a retry."""
    cause = exc.__cause__
    status = getattr(cause, "returncode", None)
    said = first_error_line(getattr(cause, "stderr", None))
    detail = one_line(f"{exc}" + (f": {said}" if said else "") +
                      (f" (exit status {status})" if status is not None else ""), source)
    if isinstance(status, int) and (status > 0 or -status in CRASH_SIGNALS):
        page = PAGE_NUMBER.search(said)
        what = f"page {page.group(1)} cannot be drawn" if page else "its pages cannot be drawn"
        return INVALID_INPUT, f"Damaged PDF: {what}", detail
    if isinstance(status, int):
        return int(exc.exit_code), "Converting the pages was cut off (the system may be short of memory)", detail
    return int(exc.exit_code), "A step of the OCR failed", detail


def first_error_line(output):
    if isinstance(output, bytes):
        output = output.decode("utf-8", "replace")
    if not isinstance(output, str):
        return ""
    lines = [line.strip(" *") for line in output.splitlines() if line.strip(" *")]
    errors = [line for line in lines if "error" in line.lower()]
    return (errors or lines or [""])[0]


def remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass
