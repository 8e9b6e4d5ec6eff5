"""What an OCR run leaves to check: pages of the searchable file that hold no text after all, and
files in which no page needed OCR. Both are warnings, so a job that found nothing to read is not
told as a plain success."""

# What OCRmyPDF logs, with the page number, for a page it leaves alone because it has text.
ALREADY_HAS_TEXT = "skipping all processing on this page"
MAX_LISTED_PAGES = 20


def report_text(output, mode, had_text, proto):
    """`had_text`: the pages (from 1) OCRmyPDF left alone because they already had text."""
    pages = page_texts(output, proto)
    if pages is None:
        return
    if mode == "skip" and pages and len(had_text) >= len(pages):
        which = "the page already has" if len(pages) == 1 else f"all {len(pages)} pages already have"
        proto.warning(f"No page needed OCR: {which} text, so nothing was recognised")
        return
    empty = [number for number, text in enumerate(pages, 1) if not text.strip()]
    if len(empty) == 1:
        proto.warning(f"OCR found no text on page {empty[0]}: check it, or scan it again more sharply")
    elif empty:
        proto.warning(f"OCR found no text on pages {page_list(empty)}: check them, or scan them again more sharply")


def page_texts(path, proto):
    """The text of every page of `path`, or None when it cannot be read (the OCR itself went
    well: a check that fails must not fail the job)."""
    try:
        import fitz

        fitz.TOOLS.mupdf_display_errors(False)
        with fitz.open(path, filetype="pdf") as doc:
            return [page.get_text("text") for page in doc]
    except Exception as exc:  # noqa: BLE001 - MuPDF reports damage as several exception types
        proto.log(f"The recognised text could not be checked: {exc}")
        return None


def page_list(numbers):
    """"2, 5, 7" or, past MAX_LISTED_PAGES, the first of them and how many more."""
    listed = ", ".join(str(number) for number in numbers[:MAX_LISTED_PAGES])
    more = len(numbers) - MAX_LISTED_PAGES
    return listed + (f" and {more} more" if more > 0 else "")
