"""Codes that a matter can put back: Client_A, Phone_3, Card_12.

The saved mapping comes with the request; every saved entry leaves this module with the same code
and exactly the same value, new values get codes after the highest one used per kind.
"""

from __future__ import annotations

import copy
import re

CODE_KINDS = ("Aadhaar", "Account", "Address", "Licence", "Passport", "Routing", "VoterID",
              "Client", "Email", "GSTIN", "Phone", "Card", "IFSC", "Item", "DOB", "PAN", "SSN",
              "UAN", "UPI")
_CANONICAL = re.compile(r"^(" + "|".join(CODE_KINDS) + r")_([A-Z]{1,3}|[1-9][0-9]{0,4})$")
_MAX_LETTERS = 26 + 26 ** 2 + 26 ** 3
_MAX_NUMBER = 99999


class CodesExhausted(Exception):
    """A kind ran out of identifiers in this matter."""


def parse_code(code) -> tuple[str, int] | None:
    """(kind, identifier as a number from 1) of a canonical code, else None."""
    if not isinstance(code, str):
        return None
    m = _CANONICAL.match(code)
    if not m:
        return None
    kind, ident = m.group(1), m.group(2)
    if kind == "Client":
        if not ident.isalpha():
            return None
        n = 0
        for c in ident:
            n = n * 26 + (ord(c) - 64)
        return kind, n
    if not ident.isdigit():
        return None
    return kind, int(ident)


def letters(n: int) -> str:
    """1 -> A, 26 -> Z, 27 -> AA, ... 18278 -> ZZZ."""
    out = ""
    while n > 0:
        n, r = divmod(n - 1, 26)
        out = chr(65 + r) + out
    return out


def make_code(kind: str, n: int) -> str:
    if kind == "Client":
        if n > _MAX_LETTERS:
            raise CodesExhausted()
        return f"Client_{letters(n)}"
    if n > _MAX_NUMBER:
        raise CodesExhausted()
    return f"{kind}_{n}"


def value_key(code_kind: str, value: str) -> str:
    """What makes two ways of writing one value the same: case and spacing for names and
    addresses, only the letters and digits for numbers and IDs."""
    if code_kind in ("Client", "Address", "Email", "UPI"):
        return " ".join(value.casefold().split())
    return "".join(c for c in value.upper() if c.isalnum())


class CodeBook:
    """The matter's codes while one file is processed."""

    def __init__(self, mapping, file_name: str):
        self.file_name = file_name
        self.mapping = copy.deepcopy(mapping) if isinstance(mapping, dict) else {}
        entries = self.mapping.get("entries")
        self.entries = entries if isinstance(entries, list) else []
        self.mapping["version"] = 1
        self.mapping["entries"] = self.entries
        self._highest = {}
        self._by_value = {}
        self._by_key = {}
        self._entry_of_code = {}
        self._uses = {}
        # Of a code listed twice the later value is the one a restore puts back.
        final = {}
        for entry in self.entries:
            if isinstance(entry, dict) and isinstance(entry.get("code"), str):
                final[entry["code"]] = entry.get("value")
        for entry in self.entries:
            if not isinstance(entry, dict):
                continue
            parsed = parse_code(entry.get("code"))
            if parsed is None:
                continue
            kind, n = parsed
            self._highest[kind] = max(self._highest.get(kind, 0), n)
            value = entry.get("value")
            if not isinstance(value, str) or final[entry["code"]] != value:
                continue
            code = entry["code"]
            self._by_value.setdefault(value, code)
            self._by_key.setdefault((kind, value_key(kind, value)), code)
            self._entry_of_code[code] = entry

    def code_for(self, value: str, code_kind: str) -> str:
        code = self._by_value.get(value) or self._by_key.get((code_kind, value_key(code_kind, value)))
        if code is None:
            n = self._highest.get(code_kind, 0) + 1
            code = make_code(code_kind, n)
            self._highest[code_kind] = n
            entry = {"code": code, "value": value, "kind": code_kind, "files": {}}
            self.entries.append(entry)
            self._entry_of_code[code] = entry
            self._by_value[value] = code
            self._by_key[(code_kind, value_key(code_kind, value))] = code
        self._uses[code] = self._uses.get(code, 0) + 1
        return code

    def message(self) -> dict:
        """The "mapping" line: the complete mapping, saved entries first and unchanged.

        Each used entry lists this file under `files`, with how often its code stands in it.
        """
        for code, uses in self._uses.items():
            entry = self._entry_of_code[code]
            if not isinstance(entry.get("files"), dict):
                # Any other type would keep the file from being counted; only then replace it.
                entry["files"] = {}
            entry["files"][self.file_name] = uses
        return {"t": "mapping", "mapping": self.mapping}
