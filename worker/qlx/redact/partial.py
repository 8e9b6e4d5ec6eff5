"""The partly hidden forms: what stays of a value at the level "partial"."""

from __future__ import annotations

import re

from .detect import IN_TAIL, US_TAIL


def _mask_keep_last(value: str, keep: int, separators: bool) -> str:
    """Every letter and digit but the last `keep` becomes X; separators stay when asked."""
    alnum = [i for i, c in enumerate(value) if c.isalnum()]
    kept = set(alnum[-keep:]) if len(alnum) > keep else set()
    out = []
    for i, c in enumerate(value):
        if c.isalnum():
            out.append(c if i in kept else "X")
        elif separators:
            out.append(c)
    return "".join(out)


def initials(value: str) -> str:
    """Priya Sharma -> "P. S."."""
    words = re.findall(r"[^\W\d_]+", value)
    if not words:
        return "X."
    return " ".join(w[0].upper() + "." for w in words)


def _email(value: str) -> str:
    local, _, domain = value.rpartition("@")
    return (local[:1] or "X") + "XXX@" + domain


def _dob(value: str) -> str:
    # Keep the year: the four-digit group, else the last group of digits. Every other group
    # becomes "XX" whatever its length, since the length of a month's name or of a day tells
    # which one it is.
    groups = list(re.finditer(r"\d+", value))
    short = [g for g in groups if len(g.group(0)) <= 2]
    year = next((g for g in groups if len(g.group(0)) == 4), short[-1] if short else None)
    out, pos = [], 0
    for m in re.finditer(r"[^\W_]+", value):
        out.append(value[pos:m.start()])
        out.append(m.group(0) if year is not None and m.span() == year.span() else "XX")
        pos = m.end()
    out.append(value[pos:])
    return "".join(out)


def _address(value: str) -> str:
    # Keep the state and the ZIP or PIN code at the end, when the address ends in one.
    tail = None
    for rx in (US_TAIL, IN_TAIL):
        for m in rx.finditer(value):
            if not value[m.end():].strip():
                tail = m
    if tail is None:
        return "[ADDRESS]"
    state = tail.group("state")
    kept = (state + " " if state else "") + tail.group("zip")
    return "[ADDRESS] " + " ".join(kept.split())


def partial_form(tag: str, value: str) -> str:
    if tag in ("REDACTED", "NAME"):
        return initials(value)
    if tag in ("EMAIL", "UPI"):
        return _email(value)
    if tag in ("ACCOUNT", "IFSC", "ROUTING"):
        return _mask_keep_last(value, 4, separators=False)
    if tag == "PHONE":
        return _mask_keep_last("".join(c for c in value if c.isdigit()), 4, separators=False)
    if tag == "DOB":
        return _dob(value)
    if tag == "ADDRESS":
        return _address(value)
    # Cards and government IDs keep their layout: XXXX XXXX XXXX 1111, XXX-XX-6789.
    return _mask_keep_last(value, 4, separators=True)
