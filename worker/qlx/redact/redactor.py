"""Hiding what was found, one file at a time, and the file's redaction record."""

from __future__ import annotations

import re

from .codes import CodeBook, value_key
from .detect import Found, find_hidden, settle, terms_pattern
from .partial import partial_form
from .settings import KINDS

_KIND_RANK = {k: i for i, k in enumerate(KINDS)}


def _glued(ch: str) -> bool:
    return ch.isascii() and ch.isalnum()


def _in_name(value: str):
    """Where a file name repeats a hidden value, written with any separators between its words
    ("Ravi Kumar" as Ravi_Kumar, an account number inside stmt-123456789012)."""
    words = re.findall(r"[^\W_]+", value)
    if not words:
        return None

    def edge(ch, before):
        other = r"\d" if ch.isdigit() else r"[^\W_]"
        return f"(?<!{other})" if before else f"(?!{other})"

    body = r"[\W_]*".join(re.escape(w) for w in words)
    return re.compile(edge(words[0][0], True) + body + edge(words[-1][-1], False), re.IGNORECASE)


class _Tally:
    def __init__(self, kind, tag, order):
        self.kind, self.tag, self.order = kind, tag, order
        self.count = 0
        self.values = set()
        self.pages = set()
        self.how = {}


class Redactor:
    """Finds and hides the values of one file and counts what it hid.

    `names_for(text)` gives the spans of people's names (the name finder), or is None when
    names are not found automatically.
    """

    def __init__(self, settings, file_name: str, names_for=None):
        self.settings = settings
        self.file_name = file_name
        self.terms = terms_pattern(settings.terms)
        self.names_for = names_for
        self.codebook = CodeBook(settings.mapping, file_name) if settings.uses_codes else None
        self._tallies = {}
        self._values = {}  # every hidden value -> its type label; in memory only

    # -- finding

    def finds(self, text: str):
        names = ()
        if self.names_for is not None and self.settings.level("names") != "keep" and text.strip():
            names = self.names_for(text)
        return find_hidden(text, self.settings, self.terms, names)

    def replacement(self, found, value: str):
        """(what stands in the output instead of the value, how it was hidden)."""
        if self.codebook is not None:
            return self.codebook.code_for(value, found.code_kind), "code"
        if self.settings.level(found.kind) == "partial":
            return partial_form(found.tag, value), "mask"
        return f"[{found.tag}]", "tag"

    def record(self, found, value: str, page: int, how: str) -> None:
        t = self._tallies.get(found.tag)
        if t is None:
            t = self._tallies[found.tag] = _Tally(found.kind, found.tag, len(self._tallies))
        t.count += 1
        t.values.add(value_key(found.code_kind, value))
        if page >= 1:
            t.pages.add(page)
        t.how[how] = t.how.get(how, 0) + 1
        self._values.setdefault(value, found.tag)

    def hide(self, found, value: str, page: int) -> str:
        text, how = self.replacement(found, value)
        self.record(found, value, page, how)
        return text

    def redact_text(self, text: str, page: int) -> str:
        # A value in pieces (an address in one column of rows) stands once, at its first piece;
        # its other pieces just go.
        pieces = []
        for f in self.finds(text):
            for n, (s, e) in enumerate(f.spans):
                pieces.append((s, e, f if n == 0 else None))
        pieces.sort(key=lambda p: p[0])
        out = []
        pos = 0
        for start, end, f in pieces:
            out.append(text[pos:start])
            pos = end
            if f is None:
                continue
            rep = self.hide(f, f.value(text), page)
            if self.codebook is not None:
                # A code is only found again when no letter or digit touches it.
                if start > 0 and _glued(text[start - 1]):
                    rep = " " + rep
                if end < len(text) and _glued(text[end]):
                    rep = rep + " "
            out.append(rep)
        out.append(text[pos:])
        return "".join(out)

    def redacted_name(self, name: str) -> str:
        """The file name as the record shows it: what is found in the name itself, and every
        value hidden in the file that the name repeats, becomes its type label."""
        finds = list(self.finds(name))
        hidden = dict(self._values)
        if self.settings.level("names") != "keep":
            # The user's own words are always hidden, also where only the name holds them
            # (Priya_Sharma.pdf), since the record goes into a log that may be shared.
            for term in self.settings.terms:
                hidden.setdefault(term, "REDACTED")
        for value, tag in hidden.items():
            pattern = _in_name(value)
            if pattern is not None:
                finds += [Found(m.start(), m.end(), tag) for m in pattern.finditer(name)]
        out, pos = [], 0
        for f in settle(finds):
            out.append(name[pos:f.start])
            out.append(f"[{f.tag}]")
            pos = f.end
        out.append(name[pos:])
        return "".join(out)

    # -- the record

    @property
    def redacted_count(self) -> int:
        return sum(t.count for t in self._tallies.values())

    def items(self):
        tallies = sorted(self._tallies.values(), key=lambda t: (_KIND_RANK.get(t.kind, 8), t.order))
        return [{"kind": t.kind, "tag": t.tag, "count": t.count, "distinct": len(t.values),
                 "pages": sorted(t.pages), "how": dict(sorted(t.how.items()))} for t in tallies]

    def file_log(self, page_count: int, unread_pages=None) -> dict:
        s = self.settings
        log = {
            "name": self.redacted_name(self.file_name),
            "pageCount": page_count,
            "items": self.items(),
            "levels": {k: s.level(k) for k in KINDS},
            "terms": len(s.terms),
            "findNames": bool(s.find_names),
            "style": s.style,
        }
        if unread_pages is not None:
            log["unreadPages"] = unread_pages
        validate_file_log(log)
        return log

    def extra(self, page_count: int, unread_pages=None) -> dict:
        return {"redactedCount": self.redacted_count,
                "redactionLog": self.file_log(page_count, unread_pages)}


def _uint(v, limit=2 ** 64 - 1) -> bool:
    return isinstance(v, int) and not isinstance(v, bool) and 0 <= v <= limit


def validate_file_log(log) -> None:
    """The system drops a record silently when one member has the wrong type: catch that here."""
    ok = (isinstance(log, dict) and isinstance(log.get("name", ""), str)
          and (log.get("pageCount") is None or _uint(log["pageCount"], 2 ** 32 - 1))
          and isinstance(log.get("items", []), list)
          and isinstance(log.get("levels", {}), dict)
          and all(isinstance(v, str) for v in log.get("levels", {}).values())
          and _uint(log.get("terms", 0)) and isinstance(log.get("findNames", False), bool)
          and (log.get("style") is None or isinstance(log["style"], str))
          and (log.get("unreadPages") is None or _uint(log["unreadPages"])))
    for item in log.get("items", []) if ok else []:
        ok = ok and (isinstance(item, dict) and isinstance(item.get("kind", ""), str)
                     and isinstance(item.get("tag", ""), str) and _uint(item.get("count", 0))
                     and _uint(item.get("distinct", 0)) and isinstance(item.get("pages", []), list)
                     and all(_uint(p, 2 ** 32 - 1) for p in item.get("pages", []))
                     and isinstance(item.get("how", {}), dict)
                     and all(_uint(v) for v in item.get("how", {}).values()))
    if not ok:
        raise ValueError("the redaction record is malformed")
