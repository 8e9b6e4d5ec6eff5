"""What the extract and OCR tools share when they redact: reading the settings, the name finder,
and errors that never carry a hidden value."""

from __future__ import annotations

import contextlib
import os

from ..errors import FILE_ACCESS, INVALID_INPUT, MISSING_COMPONENT, WorkerError
from . import names
from .codes import CodesExhausted
from .redactor import Redactor
from .settings import RedactSettings, SettingsError

REDACTION_FAILED = "Redaction failed unexpectedly — nothing was saved"


def read_settings(request, tool: str, bad_request_code: int) -> RedactSettings:
    try:
        settings = RedactSettings.from_request(request.obj.get("redact"), tool)
    except SettingsError as exc:
        raise WorkerError(bad_request_code, str(exc)) from None
    if wants_names(settings):
        # Before any work: a queue must not run for hours and then fail every file on this.
        try:
            names.check_available(settings.name_model)
        except names.NameFinderError as exc:
            raise WorkerError(MISSING_COMPONENT, str(exc)) from None
    return settings


def wants_names(settings: RedactSettings) -> bool:
    return settings.enabled and settings.find_names and settings.level("names") != "keep"


@contextlib.contextmanager
def no_values_in_errors():
    """A library's exception text may quote the text it was working on; ours never does."""
    try:
        yield
    except WorkerError:
        raise
    except names.NameFinderError as exc:
        raise WorkerError(MISSING_COMPONENT, str(exc)) from None
    except CodesExhausted:
        raise WorkerError(INVALID_INPUT, "This matter has used up its codes of one kind — "
                          "choose a new matter") from None
    except MemoryError:
        raise
    except OSError as exc:
        # A full disk or a vanished folder: worth a retry, and the system's text names no value.
        raise WorkerError(FILE_ACCESS, f"Could not write the redacted copy: {exc.strerror or 'error'}") from None
    except Exception:  # noqa: BLE001
        raise WorkerError(15, REDACTION_FAILED) from None


def redactor_for(settings: RedactSettings, source: str) -> Redactor:
    return Redactor(settings, os.path.basename(source))


@contextlib.contextmanager
def finding_names(redactor: Redactor, proto):
    """The name finder loaded for the steps inside, and unloaded after them (it takes much
    memory, and only one worker uses it at a time)."""
    if not wants_names(redactor.settings):
        yield
        return
    with names.name_finder(redactor.settings.name_model, proto.stage) as finder:
        redactor.names_for = finder.find
        try:
            yield
        finally:
            redactor.names_for = None
