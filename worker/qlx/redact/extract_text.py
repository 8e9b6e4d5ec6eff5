"""Extract text with what was found hidden: type labels, partial forms or matter codes."""

from __future__ import annotations

from .. import extract
from ..errors import INVALID_INPUT, NOTHING_TO_DO, OK, WorkerError
from .job import finding_names, no_values_in_errors, read_settings, redactor_for, wants_names


def _utf8(text: str) -> str:
    # The file is written with unencodable characters replaced; the mapping must hold the values
    # exactly as the file shows them.
    return text.encode("utf-8", "replace").decode("utf-8")


def run(request, proto, source, output, options):
    settings = read_settings(request, "extract", INVALID_INPUT)
    # Finding names is the long step: reading the text then only fills the start of the bar.
    stage = "Reading" if wants_names(settings) else "Extract"
    pages = [_utf8(p) for p in extract.page_texts(source, options, proto, stage)]
    extra = extract.text_counts(pages)
    if extra["pagesWithoutText"] == extra["pageCount"]:
        raise WorkerError(NOTHING_TO_DO, "No text layer", extra)
    with no_values_in_errors():
        redactor = redactor_for(settings, source)
        with finding_names(redactor, proto):
            hidden = []
            for number, text in enumerate(pages, 1):
                hidden.append(redactor.redact_text(text, number))
                if redactor.names_for is not None:
                    proto.progress(number, len(pages))
        # Nothing on a page without text was checked: the record says so, for the review.
        unread = extra["pagesWithoutText"]
        if unread:
            proto.warning(f"{unread} page(s) have no text that could be read — nothing on them "
                          "was checked for personal information")
        extra.update(redactor.extra(extra["pageCount"], unread))
    proto.stage("Writing")
    extract.write_text(output, extract.compose_text(hidden, options))
    if redactor.codebook is not None:
        # After the text is complete and before "done": the program merges these codes into the
        # matter only when the job succeeds.
        proto.emit(redactor.codebook.message())
    return OK, "", extra
