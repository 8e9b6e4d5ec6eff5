"""Hiding personal information in extracted text and in OCR output.

Every hidden value stays inside this package's objects and the output itself: nothing here logs,
prints or raises an error that carries a found value, a masked value, a listed word or a code.
"""

from .settings import KINDS, LEVELS, RedactSettings, SettingsError
from .names import NameFinderError

__all__ = ["KINDS", "LEVELS", "NameFinderError", "RedactSettings", "SettingsError"]
