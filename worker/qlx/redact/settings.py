"""The `redact` object of a worker request, read strictly."""

from __future__ import annotations

from dataclasses import dataclass, field

# The eight kinds in their fixed order; the order also ranks items in the redaction record.
KINDS = ("names", "account", "card", "govId", "email", "phone", "dob", "address")
LEVELS = ("keep", "partial", "full")
STYLES = ("tags", "codes")


class SettingsError(Exception):
    """The request's redaction part cannot be read; the message is meant for the user."""


def _level(value, key):
    # A level may come as its name or as its position in the list.
    if isinstance(value, str) and value in LEVELS:
        return value
    if isinstance(value, int) and not isinstance(value, bool) and 0 <= value < len(LEVELS):
        return LEVELS[value]
    raise SettingsError(f"Invalid redaction settings: {key} must be one of keep, partial, full")


@dataclass
class RedactSettings:
    enabled: bool = False
    style: str = "tags"
    terms: list = field(default_factory=list)
    find_names: bool = False
    name_model: str | None = None
    levels: dict = field(default_factory=lambda: {k: "full" for k in KINDS})
    matter: str = ""
    mapping: object = None

    @classmethod
    def from_request(cls, value, tool: str) -> "RedactSettings":
        if value is None:
            return cls()
        if not isinstance(value, dict):
            raise SettingsError("Invalid redaction settings: not an object")
        s = cls()
        if "enabled" in value:
            if not isinstance(value["enabled"], bool):
                raise SettingsError("Invalid redaction settings: enabled must be true or false")
            s.enabled = value["enabled"]
        if "style" in value:
            style = value["style"]
            if isinstance(style, int) and not isinstance(style, bool) and 0 <= style < len(STYLES):
                style = STYLES[style]
            if style not in STYLES:
                raise SettingsError("Invalid redaction settings: style must be tags or codes")
            s.style = style
        if "terms" in value:
            terms = value["terms"]
            if not isinstance(terms, list) or not all(isinstance(t, str) for t in terms):
                raise SettingsError("Invalid redaction settings: terms must be a list of texts")
            # The system already trims and drops short entries; a stray one must still never
            # turn into a pattern that matches everything.
            s.terms = [t.strip() for t in terms if len(t.strip()) >= 2]
        if "findNames" in value:
            if not isinstance(value["findNames"], bool):
                raise SettingsError("Invalid redaction settings: findNames must be true or false")
            s.find_names = value["findNames"]
        if "nameModel" in value and value["nameModel"] is not None:
            if not isinstance(value["nameModel"], str):
                raise SettingsError("Invalid redaction settings: nameModel must be a path")
            s.name_model = value["nameModel"]
        for kind in KINDS:
            if kind in value:
                s.levels[kind] = _level(value[kind], kind)
        if isinstance(value.get("matter"), str):
            s.matter = value["matter"]
        # Codes are an extract feature; OCR output always carries type labels.
        if tool != "extract":
            s.style = "tags"
        if s.style == "codes":
            s.mapping = value.get("mapping")
        return s

    @property
    def uses_codes(self) -> bool:
        return self.enabled and self.style == "codes"

    def level(self, kind: str) -> str:
        """The level that applies: with codes a partial level means a code, like full."""
        level = self.levels.get(kind, "full")
        if self.style == "codes" and level == "partial":
            return "full"
        return level

    @property
    def hides_anything(self) -> bool:
        return self.enabled and any(self.level(k) != "keep" for k in KINDS)
