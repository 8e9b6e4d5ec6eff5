"""Typed reading of the request object. Unknown keys are ignored; a key of the wrong type is a
request the program did not mean to send, so it ends the job with the tool's "bad request" code
(OCR 9, the others 2: their code 1 would be retried)."""

import os

from .errors import INVALID_CONFIG, INVALID_INPUT, WorkerError


def bad_request_code(tool):
    return INVALID_CONFIG if tool == "ocr" else INVALID_INPUT


class Fields:
    def __init__(self, obj, code, where=""):
        if not isinstance(obj, dict):
            raise WorkerError(code, f"Invalid request: {where.rstrip('.') or 'the request'} must be an object")
        self.obj = obj
        self.code = code
        self.where = where

    def _fail(self, key, what):
        return WorkerError(self.code, f"Invalid request: {self.where}{key} {what}")

    def has(self, key):
        return self.obj.get(key) is not None

    def raw(self, key, default=None):
        return self.obj.get(key, default)

    def section(self, key):
        value = self.obj.get(key)
        return Fields({} if value is None else value, self.code, f"{self.where}{key}.")

    def path(self, key):
        value = self.obj.get(key)
        if not isinstance(value, str) or not value or "\0" in value:
            raise self._fail(key, "must be a path")
        if not os.path.isabs(value):
            raise self._fail(key, "must be an absolute path")
        return value

    def optional_path(self, key):
        return self.path(key) if self.obj.get(key) is not None else None

    def paths(self, key):
        value = self.obj.get(key)
        if not isinstance(value, list) or not value:
            raise self._fail(key, "must be a list of one or more paths")
        return [Fields({key: item}, self.code, self.where).path(key) for item in value]

    def boolean(self, key, default=False):
        value = self.obj.get(key, default)
        if not isinstance(value, bool):
            raise self._fail(key, "must be true or false")
        return value

    def integer(self, key, low, high, default):
        value = self.obj.get(key, default)
        if isinstance(value, float) and value.is_integer():
            value = int(value)
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            raise self._fail(key, f"must be a whole number from {low} to {high}")
        return value

    def choice(self, key, values, default):
        value = self.obj.get(key, default)
        if value not in values:
            raise self._fail(key, "must be one of " + ", ".join(f"“{v}”" for v in values))
        return value

    def optional_string(self, key):
        value = self.obj.get(key)
        if value is not None and not isinstance(value, str):
            raise self._fail(key, "must be text")
        return value

    def strings(self, key, default):
        value = self.obj.get(key, default)
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            raise self._fail(key, "must be a list of texts")
        return value


def redaction_requested(request):
    """Whether the request's authoritative `redact` part asks for hiding anything."""
    redact = request.obj.get("redact")
    return isinstance(redact, dict) and redact.get("enabled") is True
