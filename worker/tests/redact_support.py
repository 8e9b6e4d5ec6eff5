"""Shared pieces of the redaction tests: the worker package on the import path, and a text with
one planted value of every kind (check digits computed, not copied)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from qlx.redact.detect import gstin_ok, verhoeff_ok  # noqa: E402


def with_verhoeff(digits):
    return next(digits + str(d) for d in range(10) if verhoeff_ok(digits + str(d)))


def with_gstin_check(first14):
    return next(first14 + c for c in "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                if gstin_ok(first14 + c))


AADHAAR = with_verhoeff("23456789012")
GSTIN = with_gstin_check("27ABCPE1234F1Z")
TERMS = ["Priya Sharma", "P. Sharma"]

# (type label, planted value, the line it stands in); each line is also read by OCR, so the
# values are kept apart and written in a plain way.
PLANTED = [
    ("REDACTED", "Priya Sharma", "Client: Priya Sharma"),
    ("REDACTED", "P. Sharma", "Signed by P. Sharma"),
    ("EMAIL", "priya.sharma@example.com", "Email: priya.sharma@example.com"),
    ("PHONE", "+1 415 555 0132", "Office: +1 415 555 0132"),
    ("PHONE", "(212) 555-0147", "Home: (212) 555-0147"),
    ("PHONE", "98765 43210", "Mobile: 98765 43210"),
    ("CARD", "4111 1111 1111 1111", "Card: 4111 1111 1111 1111"),
    ("ACCOUNT", "123456789012", "Account number: 123456789012"),
    ("IFSC", "SBIN0001234", "IFSC SBIN0001234"),
    ("ROUTING", "021000021", "Routing number: 021000021"),
    ("UPI", "priya.s@okaxis", "UPI priya.s@okaxis"),
    ("SSN", "123-45-6789", "SSN 123-45-6789"),
    ("ITIN", "912-70-1234", "ITIN 912-70-1234"),
    ("AADHAAR", f"{AADHAAR[:4]} {AADHAAR[4:8]} {AADHAAR[8:]}",
     f"Aadhaar {AADHAAR[:4]} {AADHAAR[4:8]} {AADHAAR[8:]}"),
    ("PAN", "ABCPE1234F", "PAN ABCPE1234F"),
    ("GSTIN", GSTIN, f"GSTIN {GSTIN}"),
    ("PASSPORT", "K1234567", "Passport No: K1234567"),
    ("LICENCE", "MH12 20110012345", "Driving licence: MH12 20110012345"),
    ("VOTER_ID", "ABC1234567", "Voter ID ABC1234567"),
    ("UAN", "100123456789", "UAN: 100123456789"),
    ("ADDRESS", "221 Baker Street, Springfield, IL 62704", "221 Baker Street, Springfield, IL 62704"),
    ("DOB", "15/08/1985", "Date of birth: 15/08/1985"),
    ("ADDRESS", "Flat 12, MG Road, Bengaluru, Karnataka 560001",
     "Flat 12, MG Road, Bengaluru, Karnataka 560001"),
]

# Each address follows a "Label:" line, so that it cannot reach into the line above it.
PLANTED_TEXT = "\n".join(line for _, _, line in PLANTED) + "\n"
KINDS = ("names", "account", "card", "govId", "email", "phone", "dob", "address")

PAGE_TWO = "Client again: PRIYA SHARMA\nOffice again: +1 415 555 0132\n"
# How often each type label is planted in the two-page fixture.
PLANTED_COUNTS = {}
for _tag, _, _ in PLANTED:
    PLANTED_COUNTS[_tag] = PLANTED_COUNTS.get(_tag, 0) + 1
PLANTED_COUNTS["REDACTED"] += 1
PLANTED_COUNTS["PHONE"] += 1


def redact_part(style="tags", level="full", levels=None, **more):
    """The `redact` object of a request as the program builds it."""
    part = {"enabled": True, "style": style, "matter": "", "terms": list(TERMS), "findNames": False,
            "nameModel": None, **{k: level for k in KINDS}}
    part.update(levels or {})
    part.update(more)
    return part


def extract_request(source, output, redact):
    stored = {k: v for k, v in redact.items() if k not in ("nameModel", "mapping")}
    return {"input": source, "output": output, "tool": "extract", "redact": redact,
            "options": {"dehyphenate": False, "layout": "plain", "lineEndings": "lf",
                        "pageSeparator": "formfeed", "redact": stored}}


def hidden_values():
    return [value for _, value, _ in PLANTED]


def assert_no_value_outside_output(run, allow_mapping=False):
    """Nothing hidden in any printed line (but the mapping line, when allowed) nor in stderr."""
    for raw, line in zip(run.raw_lines, run.lines):
        if allow_mapping and line.get("t") == "mapping":
            continue
        for value in hidden_values():
            assert value.lower() not in raw.lower(), (value, raw[:200])
    for value in hidden_values():
        assert value.lower() not in run.stderr.lower()
