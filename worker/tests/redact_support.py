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
    ("DOB", "15/08/1985", "Date of birth: 15/08/1985"),
    ("ADDRESS", "221 Baker Street, Springfield, IL 62704", "221 Baker Street, Springfield, IL 62704"),
    ("ADDRESS", "Flat 12, MG Road, Bengaluru, Karnataka 560001",
     "Flat 12, MG Road, Bengaluru, Karnataka 560001"),
]

# Blank lines keep an address from reaching into the line above it.
PLANTED_TEXT = "\n\n".join(line for _, _, line in PLANTED) + "\n"
KINDS = ("names", "account", "card", "govId", "email", "phone", "dob", "address")
