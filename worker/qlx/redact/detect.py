"""Finding personal information in text: one pass per type, then overlaps settled.

Every finder is a pure function of the text. Kinds whose level is "keep" are found too and only
dropped after the overlaps are settled, so that a number labelled as an account is never hidden
as a phone number just because accounts are kept.
"""

from __future__ import annotations

import re
import unicodedata
from dataclasses import dataclass

# Type label -> (settings kind, code kind word).
TAGS = {
    "REDACTED": ("names", "Client"),
    "NAME": ("names", "Client"),
    "ACCOUNT": ("account", "Account"),
    "IFSC": ("account", "IFSC"),
    "ROUTING": ("account", "Routing"),
    "UPI": ("account", "UPI"),
    "CARD": ("card", "Card"),
    "SSN": ("govId", "SSN"),
    "ITIN": ("govId", "Item"),
    "AADHAAR": ("govId", "Aadhaar"),
    "PAN": ("govId", "PAN"),
    "GSTIN": ("govId", "GSTIN"),
    "PASSPORT": ("govId", "Passport"),
    "LICENCE": ("govId", "Licence"),
    "VOTER_ID": ("govId", "VoterID"),
    "UAN": ("govId", "UAN"),
    "EMAIL": ("email", "Email"),
    "PHONE": ("phone", "Phone"),
    "DOB": ("dob", "DOB"),
    "ADDRESS": ("address", "Address"),
}

# When two finds overlap and are equally long, the lower rank wins: the user's own words first,
# then types proven by a check digit or a label, then the looser patterns.
_RANK = {
    "REDACTED": 0, "NAME": 1, "EMAIL": 2, "UPI": 3, "CARD": 3, "AADHAAR": 3, "GSTIN": 3,
    "PAN": 3, "IFSC": 3, "ROUTING": 4, "ACCOUNT": 4, "PASSPORT": 4, "LICENCE": 4, "VOTER_ID": 4,
    "UAN": 4, "SSN": 4, "ITIN": 4, "DOB": 4, "PHONE": 5, "ADDRESS": 6,
}


@dataclass(frozen=True)
class Found:
    start: int
    end: int
    tag: str
    # A value written in pieces with other text between them (an address in one column of a
    # table read row by row): the pieces' (start, end), from `start` to `end`. Empty: one piece.
    parts: tuple = ()

    @property
    def spans(self):
        return self.parts or ((self.start, self.end),)

    def value(self, text: str) -> str:
        return "\n".join(text[s:e] for s, e in self.spans)

    def overlaps(self, other: "Found") -> bool:
        return any(s < oe and e > os_ for s, e in self.spans for os_, oe in other.spans)

    @property
    def kind(self) -> str:
        return TAGS[self.tag][0]

    @property
    def code_kind(self) -> str:
        return TAGS[self.tag][1]


# ---------------------------------------------------------------- check digits

def luhn_ok(digits: str) -> bool:
    total = 0
    for i, ch in enumerate(reversed(digits)):
        d = ord(ch) - 48
        if i % 2:
            d *= 2
            if d > 9:
                d -= 9
        total += d
    return total % 10 == 0


_VERHOEFF_D = [
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], [1, 2, 3, 4, 0, 6, 7, 8, 9, 5],
    [2, 3, 4, 0, 1, 7, 8, 9, 5, 6], [3, 4, 0, 1, 2, 8, 9, 5, 6, 7],
    [4, 0, 1, 2, 3, 9, 5, 6, 7, 8], [5, 9, 8, 7, 6, 0, 4, 3, 2, 1],
    [6, 5, 9, 8, 7, 1, 0, 4, 3, 2], [7, 6, 5, 9, 8, 2, 1, 0, 4, 3],
    [8, 7, 6, 5, 9, 3, 2, 1, 0, 4], [9, 8, 7, 6, 5, 4, 3, 2, 1, 0],
]
_VERHOEFF_P = [
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], [1, 5, 7, 6, 2, 8, 3, 0, 9, 4],
    [5, 8, 0, 3, 7, 9, 6, 1, 4, 2], [8, 9, 1, 6, 0, 4, 3, 5, 2, 7],
    [9, 4, 5, 3, 1, 2, 6, 8, 7, 0], [4, 2, 8, 6, 5, 7, 3, 9, 0, 1],
    [2, 7, 9, 3, 8, 0, 6, 4, 1, 5], [7, 0, 4, 6, 9, 1, 3, 2, 5, 8],
]


def verhoeff_ok(digits: str) -> bool:
    c = 0
    for i, ch in enumerate(reversed(digits)):
        c = _VERHOEFF_D[c][_VERHOEFF_P[i % 8][ord(ch) - 48]]
    return c == 0


def aba_ok(digits: str) -> bool:
    d = [ord(c) - 48 for c in digits]
    return len(d) == 9 and (3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7])
                            + d[2] + d[5] + d[8]) % 10 == 0


_B36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def gstin_ok(gstin: str) -> bool:
    total = 0
    for i, ch in enumerate(gstin[:14]):
        product = _B36.index(ch) * (2 if i % 2 else 1)
        total += product // 36 + product % 36
    return gstin[14] == _B36[(36 - total % 36) % 36]


def _digits(s: str) -> str:
    return "".join(c for c in s if "0" <= c <= "9")


# ---------------------------------------------------------------- pattern pieces

# Between a label and its value: the dot of an abbreviated label ("Acc. No."), an optional
# "number"-like word, a hint in brackets ("(DD/MM/YYYY)"), a required-field mark ("*"), then
# punctuation (":-" in many Indian forms), maybe one line break (tables often put the value under
# the label). Some labels may also take a few words before their colon ("Date of birth on
# record:", "Account number on file:").
_NUMWORD = r"[^\S\n]*(?i:numbers?|num|nos?|#|ids?|code)\.?"
# OCR reads the required-field mark as a quote or a degree sign as often as a star.
_HINT = r"(?:[^\S\n]*\([^()\d\n]{1,20}\))?(?:[^\S\n]*[*\"'’°]{1,2})?"
_WORDS_COLON = r"(?:(?:[^\S\n]+[^\W\d_][^\W\d]{0,14}){1,3}" + _HINT + r"[^\S\n]*:)?"
# The blank of a printed form ("Born: ____ 11.07.1983") may show between them too.
_PUNCT = r"[^\S\n]*[:#.=\-]{0,2}[^\S\n]*(?:_+[^\S\n]*)?\n?[^\S\n]*"
_CONNECT = r"\.?(?:" + _NUMWORD + _WORDS_COLON + r")?" + _HINT + _PUNCT
# A word that is a label only when it says so ("Policy No.", "Policy:", "Customer ID"): in prose
# "Policy 2023-07" names a policy, not a policy number.
_CONNECT_STRICT = (r"\.?(?:" + _NUMWORD + _WORDS_COLON + _HINT + _PUNCT + r"|" + _HINT
                   + r"[^\S\n]*[:#][^\S\n]*\n?[^\S\n]*)")
_CONNECT_WORDS = r"\.?(?:" + _NUMWORD + r")?" + _HINT + _WORDS_COLON + _PUNCT
# A labelled identifier: groups of letters, digits and slashes, each holding a digit, maybe after
# a short letter prefix (LN-2019-00123).
_GROUPED = r"(?:[A-Za-z]{1,6}[\-/])?[A-Za-z0-9/]*\d[A-Za-z0-9/]*(?:[ \-][A-Za-z0-9/]*\d[A-Za-z0-9/]*){0,5}"
_NB = r"(?<![A-Za-z0-9])"  # not glued to a word before
_NA = r"(?![A-Za-z0-9])"   # nor after


def _labelled(label: str, value: str, connect: str = _CONNECT) -> re.Pattern:
    return re.compile(r"(?i:\b(?:" + label + r")\b)" + connect + r"(?P<v>" + value + r")" + _NA)


# An IBAN: country, check digits, then groups of four, with or without the spaces between them.
_IBAN = r"[A-Za-z]{2}\d{2}(?:[ ]?[A-Za-z0-9]{4}){2,7}(?:[ ]?[A-Za-z0-9]{1,3})?"


# The part before the @ may start with an underscore, hold an apostrophe (o'brien@) or letters
# of any script, and so may the domain (Unicode domains): a value only partly matched would show
# the rest.
_EMAIL = re.compile(
    r"(?<![\w.%+\-])\w[\w.%+\-']{0,63}@"
    r"(?:[^\W_](?:[\w\-]{0,61}[^\W_])?\.)+[^\W\d_]{2,24}(?![^\W_]|-)")
_UPI = re.compile(
    r"(?<![\w.+\-])[A-Za-z0-9][A-Za-z0-9._\-]{1,255}@[A-Za-z][A-Za-z0-9]{1,63}"
    r"(?![A-Za-z0-9@_\-]|\.[A-Za-z0-9])")

_PHONES = [
    # Any number written with + and a country code.
    re.compile(r"(?<![\w+])\+[1-9]\d{0,2}(?:[ .\-]?\(?\d{1,5}\)?){1,6}(?![\w\-])"),
    # US: (555) 123-4567, 555-123-4567, 1-555-123-4567, 555-123-4567x89 (an extension), and
    # 5552345678 (unseparated, with the area code and exchange rules, which sums and other long
    # numbers seldom meet).
    re.compile(r"(?<![\w+\-])(?:(?:1[ .\-]?)?(?:\([2-9]\d{2}\)[ .\-]?|[2-9]\d{2}[ .\-])"
               r"\d{3}[ .\-]\d{4}|[2-9]\d{2}[2-9]\d{6})(?!(?!x\d)[\w\-])"),
    # Indian mobiles (98765 43210, 09876543210) and landlines (080-23456789).
    re.compile(r"(?<![\w+\-])0?[6-9]\d{4}[ \-]?\d{5}(?![\w\-])"),
    re.compile(r"(?<![\w+\-])(?:0[1-9]\d{1,3}[ \-]|\(0[1-9]\d{1,3}\)[ \-]?)\d{3,4}[ \-]?\d{3,4}"
               r"(?![\w\-])"),
]

_CARD = re.compile(
    r"(?<![\d\-])(?:\d{4}(?P<s>[ \-])\d{4}(?P=s)\d{4}(?P=s)\d{4}(?:(?P=s)\d{3})?"
    r"|\d{4}(?P<t>[ \-])\d{6}(?P=t)\d{4,5}|\d{13,19})(?![\d\-])")
_AADHAAR = re.compile(r"(?<![\w\-])[2-9]\d{3}(?P<s>[ \-]?)\d{4}(?P=s)\d{4}(?![\w\-])")
_PAN = re.compile(_NB + r"[A-Z]{3}[ABCFGHJKLPT][A-Z]\d{4}[A-Z]" + _NA)
_GSTIN = re.compile(_NB + r"(?:0[1-9]|[12]\d|3[0-8]|97|99)[A-Z]{5}\d{4}[A-Z][1-9A-Z]Z[0-9A-Z]" + _NA)
# The fifth character is always a zero; OCR often reads it as the letter O, and then a digit
# among the last six tells a code from a word in capitals (CORPORATION).
_IFSC = re.compile(_NB + r"[A-Z]{4}(?:0[A-Z0-9]{6}|O(?=[A-Z]{0,5}\d)[A-Z0-9]{6})" + _NA)
_VOTER = re.compile(_NB + r"[A-Z]{3}\d{7}" + _NA)
_IN_LICENCE = re.compile(_NB + r"[A-Z]{2}[ \-]?\d{2}[ \-]?(?:19|20)\d{2}[ \-]?\d{7}" + _NA)
_SSN = re.compile(r"(?<![\w\-])(?!000|666|9)\d{3}(?P<s>[\- ])(?!00)\d{2}(?P=s)(?!0000)\d{4}(?![\w\-])")
_ITIN = re.compile(r"(?<![\w\-])9\d{2}(?P<s>[\- ])(?:5\d|6[0-5]|7\d|8[0-8]|9[0-24-9])(?P=s)\d{4}"
                   r"(?![\w\-])")

_LABELLED = [
    ("ACCOUNT", _labelled(
        r"(?:savings\s+|current\s+|bank\s+|loan\s+)?(?:account|a/c|acct|acc)", _GROUPED)),
    ("ACCOUNT", _labelled(r"customer|cust|loan|policy|cif|folio", _GROUPED, _CONNECT_STRICT)),
    ("ACCOUNT", _labelled(r"iban", _IBAN)),
    ("ROUTING", _labelled(r"routing|aba|rtn|transit", r"\d{9}")),
    ("SSN", _labelled(r"ssn|social\s+security", r"\d{9}")),
    ("ITIN", _labelled(r"itin|tin", r"9\d{8}")),
    ("PASSPORT", _labelled(r"passport", r"[A-Za-z]{0,2}\d[A-Za-z0-9]{4,8}")),
    ("LICENCE", _labelled(r"(?:driving|driver'?s?)\s+licen[cs]e|licen[cs]e|dl", _GROUPED)),
    ("VOTER_ID", _labelled(r"voter(?:'?s)?\s*id|epic|voter\s+card", _GROUPED)),
    ("UAN", _labelled(r"uan|universal\s+account", r"\d{4}[ \-]?\d{4}[ \-]?\d{4}")),
]

_MONTH = r"(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?"
_DATE = (r"(?:\d{1,2}[/.\-]\d{1,2}[/.\-](?:\d{4}|\d{2})|\d{4}[/.\-]\d{1,2}[/.\-]\d{1,2}"
         r"|\d{1,2}(?:st|nd|rd|th)?[ \-]" + _MONTH + r",?[ \-](?:\d{4}|\d{2})"
         r"|" + _MONTH + r"[ \-]\d{1,2}(?:st|nd|rd|th)?,?[ \-]\d{4})")
_DOB_LABEL = r"(?i:\b(?:date\s+of\s+birth|birth\s*(?:date|day)|d\.?\s?o\.?\s?b\.?|born(?:\s+on)?))"
_WHOLE_DATE = re.compile(r"(?i:" + _DATE + r")")
_DOB = re.compile(_DOB_LABEL + _CONNECT_WORDS + r"(?P<v>(?i:" + _DATE + r"))" + _NA)
# A table whose column header is the label: "DOB" above a column of dates.
_DOB_HEADER = re.compile(r"[\W_]*" + _DOB_LABEL + r"\.?" + _HINT + r"[\W_]*")
_DATE_HEADER = re.compile(r"(?i)date|\bdt\b|born|birth|joined|since")
_DATE_CELL = re.compile(r"[^\S\n]*_*(?P<v>(?i:" + _DATE + r"))[^\S\n]*")


# ---------------------------------------------------------------- addresses

_US_STATES = (
    "AL AK AZ AR CA CO CT DE DC FL GA HI ID IL IN IA KS KY LA ME MD MA MI MN MS MO MT NE NV NH NJ "
    "NM NY NC ND OH OK OR PA PR RI SC SD TN TX UT VT VA WA WV WI WY").split()
_US_STATE_NAMES = [
    "Alabama", "Alaska", "Arizona", "Arkansas", "California", "Colorado", "Connecticut",
    "Delaware", "Florida", "Georgia", "Hawaii", "Idaho", "Illinois", "Indiana", "Iowa", "Kansas",
    "Kentucky", "Louisiana", "Maine", "Maryland", "Massachusetts", "Michigan", "Minnesota",
    "Mississippi", "Missouri", "Montana", "Nebraska", "Nevada", "New Hampshire", "New Jersey",
    "New Mexico", "New York", "North Carolina", "North Dakota", "Ohio", "Oklahoma", "Oregon",
    "Pennsylvania", "Rhode Island", "South Carolina", "South Dakota", "Tennessee", "Texas", "Utah",
    "Vermont", "Virginia", "Washington", "West Virginia", "Wisconsin", "Wyoming"]
_IN_STATES = [
    "Andhra Pradesh", "Arunachal Pradesh", "Assam", "Bihar", "Chhattisgarh", "Goa", "Gujarat",
    "Haryana", "Himachal Pradesh", "Jharkhand", "Karnataka", "Kerala", "Madhya Pradesh",
    "Maharashtra", "Manipur", "Meghalaya", "Mizoram", "Nagaland", "Odisha", "Orissa", "Punjab",
    "Rajasthan", "Sikkim", "Tamil Nadu", "Telangana", "Tripura", "Uttar Pradesh", "Uttarakhand",
    "West Bengal", "New Delhi", "Delhi", "Jammu and Kashmir", "Ladakh", "Puducherry", "Pondicherry",
    "Chandigarh", "Mumbai", "Bengaluru", "Bangalore", "Chennai", "Kolkata", "Hyderabad", "Pune",
    "Ahmedabad", "Jaipur", "Lucknow", "Noida", "Gurugram", "Gurgaon"]


def _names_alt(names) -> str:
    return "|".join(re.escape(n).replace(r"\ ", r"\s+") for n in sorted(names, key=len, reverse=True))


US_TAIL = re.compile(
    r"(?P<state>\b(?:D\.C\.?|" + "|".join(_US_STATES) + r"|" + _names_alt(_US_STATE_NAMES) + r"))\.?,?"
    r"[^\S\n]+(?P<zip>\d{5}(?:-\d{4})?)(?![\w\-])")
IN_TAIL = re.compile(
    r"(?:(?P<state>\b(?i:" + _names_alt(_IN_STATES) + r"))[^\S\n]*[,\-–]?[^\S\n]*"
    r"|(?i:\bpin(?:[^\S\n]*code)?)[^\S\n]*[:.\-]?[^\S\n]*|[,\-–][^\S\n]*)"
    r"(?P<zip>[1-9]\d{2}[^\S\n]?\d{3})(?![\w\-])")
_IN_WORDS = re.compile(
    r"(?i)\b(?:road|rd|street|st|nagar|colony|sector|block|flat|house|floor|lane|marg|apartments?"
    r"|society|village|dist|district|taluk|tehsil|post|near|opp|layout|cross|main|phase|plot"
    r"|bldg|building|tower|chowk|bazaar?|gali|mohalla|vihar|enclave|puram|h\.?\s?no|pin)\b")
_ADDRESS_LABEL = re.compile(
    r"(?i)(?<![\w\-])(?P<pre>\w+[^\S\n]+)?address[^\S\n]*[:\-][^\S\n]*")
_NOT_POSTAL = {"email", "e-mail", "mail", "ip", "web", "mac", "wallet", "website", "url"}
_HOUSE_NUMBER = re.compile(
    r"(?i)(?<![\w/\-])(?:(?:flat|house|h\.?\s?no\.?|no\.|plot|door|#)[^\S\n]*)?\d{1,6}[A-Za-z]?"
    r"(?:[/\-]\d{1,4}[A-Za-z]?)?,?[^\S\n]+[A-Za-z]|(?i:\bp\.?\s?o\.?\s+box\b)")


# A company's name, then a comma: what follows on its line is the company's own address (an
# invoice's letterhead line), not a person's.
_COMPANY = re.compile(r"(?i)\b(?:inc|llc|ltd|llp|corp|corporation|plc|gmbh|pvt)\b\.?,")

_GOES_ON = re.compile(r"[^\S\n]+[a-z]")

MAX_ADDRESS = 200  # characters before the ZIP or PIN code


def _line_start(text: str, pos: int) -> int:
    return text.rfind("\n", 0, pos) + 1


def _line_end(text: str, pos: int) -> int:
    end = text.find("\n", pos)
    return len(text) if end < 0 else end


def _cells(text: str, line_start: int):
    """(start, end) of each cell of the line at `line_start`: a table read row by row holds its
    cells apart with tabs."""
    end = _line_end(text, line_start)
    out, pos = [], line_start
    while True:
        tab = text.find("\t", pos, end)
        if tab < 0:
            out.append((pos, end))
            return out
        out.append((pos, tab))
        pos = tab + 1


def _cell_at(text: str, line_start: int, index: int):
    cells = _cells(text, line_start)
    return cells[index] if index < len(cells) else None


def _short_line(text: str, cell) -> bool:
    """An address line: short, and no "Label:" pair in it."""
    piece = text[cell[0]:cell[1]]
    # A street starts with its number, also where OCR reads a speck in it as a colon.
    return bool(piece.strip()) and len(piece) <= 60 and (
        ":" not in piece or "address" in piece.lower()
        or bool(_HOUSE_NUMBER.match(piece.strip(" \t"))))


def _address_found(text: str, parts, end: int):
    """The address made of `parts` (each line's piece) and ending at `end`, as one find. Pieces
    that follow each other across a line break are one piece."""
    parts = [list(p) for p in parts]
    parts[-1][1] = end
    merged = [parts[0]]
    for s, e in parts[1:]:
        if not text[merged[-1][1]:s].strip(" \t\n") and "\t" not in text[merged[-1][1]:s]:
            merged[-1][1] = e
        else:
            merged.append([s, e])
    spans = tuple((s, e) for s, e in merged)
    return Found(spans[0][0], end, "ADDRESS", spans if len(spans) > 1 else ())


def _address_parts(text: str, tail_start: int):
    """The pieces of the address that ends at a ZIP or PIN code.

    Address lines are short and carry no "Label:" pairs, so we walk back over at most two such
    lines before the line of the code and start at the first house number among them. Where the
    rows hold several cells (a table or two columns read row by row), the lines above are the
    cells in the same column: a street beside another column's "Customer ID:" still belongs to
    its address.
    """
    # An address is short; the cap also keeps a page of one endless line linear to search.
    floor = max(0, tail_start - MAX_ADDRESS)
    line = max(_line_start(text, tail_start), floor)
    index = text.count("\t", line, tail_start)
    cell = _cell_at(text, line, index)
    pieces = [(max(cell[0], floor) if cell else line, tail_start)]
    if not _HOUSE_NUMBER.search(text, *pieces[0]):
        # A form may give the street, the town and the state each a cell of one row.
        row = _cells(text, line)[:index]
        for k in range(len(row) - 1, max(-1, len(row) - 4), -1):
            if row[k][0] < floor or not _short_line(text, row[k]):
                break
            m = _HOUSE_NUMBER.search(text, *row[k])
            if m:
                return [(m.start(), row[k][1])] + row[k + 1:] + pieces
    for _ in range(2):
        if line == 0:
            break
        prev = _line_start(text, line - 1)
        if prev < floor:
            break
        cell = _cell_at(text, prev, index)
        if index == 0 and cell is not None and not _HOUSE_NUMBER.match(text, *cell):
            # The street beside its label ("Home address  1420 Willow Lane"), the town under
            # the street.
            streets = [k for k, c in enumerate(_cells(text, prev)) if k
                       and _HOUSE_NUMBER.match(text, *c) and _short_line(text, c)]
            if streets:
                index = streets[-1]
                cell = _cell_at(text, prev, index)
        if cell is None or not _short_line(text, cell):
            break
        pieces.insert(0, cell)
        line = prev
    label = None
    for k, (s, e) in enumerate(pieces):
        for m in _ADDRESS_LABEL.finditer(text, s, e):
            label = (k, m.end())
    if label is not None:
        k, pos = label
        return [(pos, pieces[k][1])] + pieces[k + 1:]
    for k, (s, e) in enumerate(pieces):
        m = _HOUSE_NUMBER.search(text, s, e)
        if m:
            return [(m.start(), e)] + pieces[k + 1:]
    # No house number: start at the text of the first line, without its indent.
    s, e = pieces[0]
    while s < e and text[s] in " \t":
        s += 1
    return [(s, e)] + pieces[1:]


def _companys(text: str, tail_start: int) -> bool:
    return bool(_COMPANY.search(text, _line_start(text, tail_start), tail_start))


# The label of one part of an address on a line of its own, its value on the next line (a form's
# cells read one by one).
_PART_LABEL = re.compile(r"(?i)[^\S\n]*(?:[^\n]{0,30}\b)?(?P<part>street|address|town|city|state"
                         r"|zip(?:[^\S\n]*code)?|post[^\S\n]*code|postal[^\S\n]*code"
                         r"|pin(?:[^\S\n]*code)?)[^\S\n]*[:.*]?[^\S\n]*")
_CODE_VALUE = re.compile(r"[^\S\n]*(?:\d{5}(?:-\d{4})?|[1-9]\d{2}[^\S\n]?\d{3})[^\S\n]*")


def _find_address_fields(text: str):
    """An address given part by part under labels (street, town, state, ZIP), each label on its
    own line over its value: one find of the values, when a ZIP or PIN code ends it."""
    out = []
    lines = [span for span in _line_spans(text)]
    k = 0
    while k + 1 < len(lines):
        values = []
        while k + 1 < len(lines):
            label, value = lines[k], lines[k + 1]
            m = _PART_LABEL.fullmatch(text, *label)
            if not m or not _short_line(text, value) or "\t" in text[value[0]:value[1]]:
                break
            values.append(value)
            k += 2
            if m.group("part").lower()[:3] in ("zip", "pos", "pin"):
                if len(values) >= 2 and _CODE_VALUE.fullmatch(text, *value):
                    spans = tuple((s + len(text[s:e]) - len(text[s:e].lstrip()),
                                   s + len(text[s:e].rstrip())) for s, e in values)
                    out.append(Found(spans[0][0], spans[-1][1], "ADDRESS", spans))
                values = []
        k += 1 if not values else 0
    return out


def _find_addresses(text: str):
    out = _find_address_fields(text)
    for m in US_TAIL.finditer(text):
        if not _companys(text, m.start()):
            out.append(_address_found(text, _address_parts(text, m.start()), m.end()))
    for m in IN_TAIL.finditer(text):
        if _companys(text, m.start()):
            continue
        parts = _address_parts(text, m.start())
        context = " ".join(text[s:e] for s, e in parts)
        # A six-digit number alone is too common; an Indian address also names its state or
        # city, says "PIN", or holds the usual address words.
        if m.group("state") is None and not _IN_WORDS.search(context + m.group(0)):
            continue
        if parts[0][0] == m.start() and m.group("state") is None:
            continue
        # Only a comma or a dash before the code: in a sentence ("In phase one, 200000 users")
        # the number goes on into words, while an address ends at its PIN code.
        if m.group(0)[0] in ",-–" and _GOES_ON.match(text, m.end()):
            continue
        out.append(_address_found(text, parts, m.end()))
    for m in _ADDRESS_LABEL.finditer(text):
        pre = (m.group("pre") or "").strip().lower()
        if pre in _NOT_POSTAL:
            continue
        line = _line_start(text, m.start())
        index = text.count("\t", line, m.start())
        parts = [(m.end(), _cell_at(text, line, index)[1])]
        # The address may go on for a line or two (in its own column), up to its ZIP or PIN
        # code.
        if not any(rx.search(text, *parts[0]) for rx in (US_TAIL, IN_TAIL)):
            pending = []
            for _ in range(2):
                line = _line_end(text, line) + 1
                if line > len(text):
                    break
                cell = _cell_at(text, line, index)
                if cell is None or not text[cell[0]:cell[1]].strip() or cell[1] - cell[0] > 60:
                    break
                pending.append(cell)
                if any(rx.search(text, *cell) for rx in (US_TAIL, IN_TAIL)):
                    parts += pending
                    break
        # What follows the ZIP or PIN code on its line (a phone, an e-mail) is not the address.
        last = parts[-1]
        tails = [t.end() for rx in (US_TAIL, IN_TAIL) for t in rx.finditer(text, *last)]
        end = max(tails) if tails else last[1]
        end = len(text[last[0]:end].rstrip()) + last[0]
        if end > parts[0][0] and (len(parts) > 1 or end > m.end()):
            out.append(_address_found(text, parts, end))
    return out


_DOB_ROWS = 40  # rows of a table under its header that are looked at


def _line_spans(text: str):
    pos = 0
    while pos <= len(text):
        end = _line_end(text, pos)
        yield pos, end
        pos = end + 1


def _find_dob_columns(text: str):
    """Dates under a column header that names them dates of birth ("DOB" above a column)."""
    out = []
    lines = list(_line_spans(text))
    for li, (s, e) in enumerate(lines):
        if "\t" not in text[s:e] and len(text[s:e]) > 30:
            continue
        cells = _cells(text, s)
        for ci, cell in enumerate(cells):
            if not _DOB_HEADER.fullmatch(text, *cell):
                continue
            if len(cells) > 1:
                # Read row by row: the cell in the same column of each row below.
                others_dated = any(_DATE_HEADER.search(text, *c) for c in cells if c != cell)
                for row in lines[li + 1:li + 1 + _DOB_ROWS]:
                    if not text[row[0]:row[1]].strip():
                        break
                    if not _digits(text[row[0]:row[1]]):
                        break  # a row of labels: the next field
                    below = _cell_at(text, row[0], ci)
                    m = below and _DATE_CELL.fullmatch(text, *below)
                    if not m and not others_dated:
                        # A cell left empty or split by OCR shifts the row's cells: the only
                        # date in a row of a table whose only dated column is this one.
                        dates = [d for d in (_DATE_CELL.fullmatch(text, *c)
                                             for c in _cells(text, row[0])) if d]
                        m = dates[0] if len(dates) == 1 else None
                    if m:
                        out.append(Found(m.start("v"), m.end("v"), "DOB"))
            else:
                # Read column by column: the first run of lines that are dates, soon after the
                # header (the other headers and the cells of the columns before it between).
                seen = False
                for row in lines[li + 1:li + 1 + _DOB_ROWS]:
                    m = _DATE_CELL.fullmatch(text, *row)
                    if m:
                        out.append(Found(m.start("v"), m.end("v"), "DOB"))
                        seen = True
                    elif seen or row[1] - row[0] > 30 or not text[row[0]:row[1]].strip():
                        break
    return out


# ---------------------------------------------------------------- the user's terms

_NO_SPACE_SCRIPTS = ("CJK", "HIRAGANA", "KATAKANA", "THAI", "LAO", "KHMER", "MYANMAR", "HANGUL")


def _is_spaced_word_char(ch: str) -> bool:
    if not (ch.isalnum()):
        return False
    if ord(ch) < 128:
        return True
    name = unicodedata.name(ch, "")
    return not name.startswith(_NO_SPACE_SCRIPTS)


# O'Neil is typed with a straight apostrophe and printed with a curly one.
_APOSTROPHES = re.compile("['’ʼ]")


def terms_pattern(terms) -> re.Pattern | None:
    """One case-insensitive pattern for the user's terms, longest first.

    A term is a whole word: it must not be glued to letters or digits of a spaced script (a term
    in Chinese or Thai can stand inside a run of its own script). Spaces inside a term match any
    run of white space, since extracted text may break a name across lines.
    """
    parts = []
    for term in sorted(set(terms), key=len, reverse=True):
        words = term.split()
        if not words:
            continue
        body = r"\s+".join(_APOSTROPHES.sub("['’ʼ]", re.escape(w)) for w in words)
        if _is_spaced_word_char(term[0]):
            body = r"(?<![^\W_])" + body
        if _is_spaced_word_char(term[-1]):
            body = body + r"(?![^\W_])"
        parts.append(body)
    if not parts:
        return None
    return re.compile("|".join(parts), re.IGNORECASE)


# ---------------------------------------------------------------- all finders

def _find_patterns(text: str):
    out = []
    for m in _EMAIL.finditer(text):
        out.append(Found(m.start(), m.end(), "EMAIL"))
    for m in _UPI.finditer(text):
        out.append(Found(m.start(), m.end(), "UPI"))
    for rx in _PHONES:
        for m in rx.finditer(text):
            n = len(_digits(m.group(0)))
            if 10 <= n <= 15 or (m.group(0).startswith("+") and n >= 8):
                out.append(Found(m.start(), m.end(), "PHONE"))
    for m in _CARD.finditer(text):
        d = _digits(m.group(0))
        if 13 <= len(d) <= 19 and luhn_ok(d):
            out.append(Found(m.start(), m.end(), "CARD"))
    for m in _AADHAAR.finditer(text):
        if verhoeff_ok(_digits(m.group(0))):
            out.append(Found(m.start(), m.end(), "AADHAAR"))
    for m in _GSTIN.finditer(text):
        if gstin_ok(m.group(0)):
            out.append(Found(m.start(), m.end(), "GSTIN"))
    for rx, tag in ((_PAN, "PAN"), (_IFSC, "IFSC"), (_VOTER, "VOTER_ID"),
                    (_IN_LICENCE, "LICENCE"), (_ITIN, "ITIN")):
        for m in rx.finditer(text):
            out.append(Found(m.start(), m.end(), tag))
    for m in _SSN.finditer(text):
        out.append(Found(m.start(), m.end(), "SSN"))
    out.extend(_find_labelled(text))
    out.extend(_find_fields(text))
    out.extend(_find_dob_columns(text))
    out.extend(_find_addresses(text))
    return out


def _find_labelled(text: str):
    """Values after a label that says what they are."""
    out = []
    for tag, rx in _LABELLED:
        for m in rx.finditer(text):
            value = m.group("v")
            if tag == "ROUTING" and not aba_ok(value):
                continue
            if len(_digits(value)) < 4 or _WHOLE_DATE.fullmatch(value):
                continue  # a date beside the label is another field's ("Licence no. | Date")
            out.append(Found(m.start("v"), m.end("v"), tag))
    for m in _DOB.finditer(text):
        out.append(Found(m.start("v"), m.end("v"), "DOB"))
    return out


def _find_fields(text: str):
    """Labelled values in the ruled cells of a form: a row of labels, each over its value in the
    cell below (read row by row, the label and its value are a line apart, with the other cells
    between them)."""
    out = []
    lines = list(_line_spans(text))
    for (s, e), (below, _) in zip(lines, lines[1:]):
        if "\t" not in text[s:e]:
            continue
        values = _cells(text, below)
        for label, value in zip(_cells(text, s), values):
            if not text[label[0]:label[1]].strip() or not text[value[0]:value[1]].strip():
                continue
            field = text[label[0]:label[1]] + "\n" + text[value[0]:value[1]]
            shift = value[0] - (label[1] - label[0] + 1)
            for f in _find_labelled(field):
                if f.start > label[1] - label[0]:
                    out.append(Found(f.start + shift, f.end + shift, f.tag))
    return out


def settle(candidates):
    """Keeps non-overlapping finds: the longer one wins, and of equal ones the surer type."""
    taken = []
    for f in sorted(candidates, key=lambda f: (-(f.end - f.start), _RANK[f.tag], f.start)):
        if f.end <= f.start:
            continue
        if not any(f.overlaps(t) for t in taken):
            taken.append(f)
    taken.sort(key=lambda f: f.start)
    return taken


_EDGE = " \t\n,;:-–"


def _ends_in_code(text: str, f: Found) -> bool:
    return any(t.end() == f.end for rx in (US_TAIL, IN_TAIL)
               for t in rx.finditer(text, max(f.start, f.end - 60), f.end))


def _fit_addresses(text: str, candidates):
    """An address never swallows another find: a phone or an e-mail on its lines keeps its own
    type (and stays hidden when addresses are kept), and an address that starts inside a number
    ("98765 43210 Flat 3, ...") must not leave the number's first part outside every find."""
    others = [c for c in candidates if c.tag != "ADDRESS"]
    out = []
    for c in candidates:
        if c.tag != "ADDRESS":
            out.append(c)
            continue
        spans = list(c.spans)
        hit = [(s, e) for o in others if o.overlaps(c) for s, e in o.spans
               if any(s < ce and e > cs for cs, ce in spans)]
        if hit:
            if _ends_in_code(text, c):
                cut = max(e for _, e in hit)  # the part that ends in the code
                spans = [(max(s, cut), e) for s, e in spans if e > cut]
            else:
                # The part after the label.
                first = min(s for s, _ in hit)
                after = max((e for s, e in hit if s <= c.start), default=c.start)
                spans = [(max(s, after), min(e, first)) for s, e in spans]
        fitted = []
        for start, end in spans:
            while start < end and text[start] in _EDGE:
                start += 1
            while end > start and text[end - 1] in _EDGE:
                end -= 1
            if end > start:
                fitted.append((start, end))
        if fitted:
            out.append(Found(fitted[0][0], fitted[-1][1], "ADDRESS",
                             tuple(fitted) if len(fitted) > 1 else ()))
    return out


# PDF text often holds typographic dashes and no-break spaces inside numbers (555–123–4567,
# 98765\u00a043210). The patterns are matched on a copy with plain ones instead.
_DASHES = "\u2010\u2011\u2012\u2013\u2212\ufe63\uff0d"
_PLAIN = str.maketrans({c: "-" for c in _DASHES} | {c: " " for c in "\u00a0\u2007\u202f"})
# What OCR makes of values: spaces around the "@" of an e-mail or after a dot or dash in it,
# a dot read as a comma there ("example,org"), doubled or spaced dashes between the digit groups
# of an id (123 - 45 -- 6789, an em dash too), "$" for an "S" among capitals.
_SP = "[ \u00a0\u2007\u202f]"
_MAIL_JOIN = (r"(?:\.|,|\." + _SP + r"{1,2}|" + _SP + r"{1,2}\.|-" + _SP + r"{1,2}|" + _SP
              + r"{1,2}-)(?=[a-z0-9])")
# An e-mail address in capitals, as people write one on a form, where OCR reads a dot as a space
# ("G. OKAFOR@NORTHMAIL EXAMPLE"): in capitals a word after the domain is its last part.
_CAPS_MAIL = (r"(?<![\w.%+\-'])(?:[A-Z0-9]{1,20}\." + _SP + r"?)*[A-Z0-9][A-Z0-9_%+\-]{0,63}"
              + _SP + r"{0,2}@" + _SP + r"{0,2}[A-Z0-9][A-Z0-9\-]*(?:" + _SP + r"{0,2}[.,]" + _SP
              + r"{0,2}[A-Z0-9][A-Z0-9\-]*)*" + _SP + r"[A-Z]{2,24}(?![\w@.\-])")
_NOISE = re.compile(
    r"(?P<caps>" + _CAPS_MAIL + r")"
    r"|(?P<mail>(?<![\w.%+\-'])[\w.%+\-']{1,64}" + _SP + r"{0,2}@" + _SP + r"{0,2}[.,]?\w+(?:-\w+)*"
    r"(?:" + _MAIL_JOIN + r"\w+(?:-\w+)*)+)"
    r"|(?P<sep>(?<=\d)" + _SP + r"*(?:[\-\u2014" + _DASHES + r"]" + _SP + r"*){1,3}(?=\d))"
    r"|(?P<dollar>\$(?=[A-Z])|(?<=[A-Z])\$)"
    # A state's abbreviation before a ZIP code, its second letter read in lower case ("Wi").
    r"|(?P<state>(?<![A-Za-z])[A-Z][il](?=[^\S\n]+\d{5}(?![\w\-])))"
    # The year of a date read in two pieces ("23/04/1 981").
    r"|(?P<date>(?<![0-9A-Za-z/.\-])\d{1,2}[/.\-]\d{1,2}[/.\-]\d" + _SP + r"?\d" + _SP + r"?\d"
    + _SP + r"?\d(?![\w/.\-]))")
_SPACES = " \u00a0\u2007\u202f"


def normalise(text: str):
    """A reading of `text` that the patterns match despite OCR noise, and for each of its
    characters the offset of the character of `text` it stands for."""
    plain = text.translate(_PLAIN)
    out, where, pos = [], [], 0
    for m in _NOISE.finditer(plain):
        out.append(plain[pos:m.start()])
        where.extend(range(pos, m.start()))
        if m.group("caps") is not None:
            # Spaces go; one between two words after the "@" stands for a dot.
            text_ = m.group(0)
            at = text_.index("@")
            for k, ch in enumerate(text_):
                if ch not in _SPACES:
                    out.append("." if ch == "," else ch)
                    where.append(m.start() + k)
                elif (k > at and text_[k - 1].isalnum() and k + 1 < len(text_)
                      and text_[k + 1].isalnum()):
                    out.append(".")
                    where.append(m.start() + k)
        elif m.group("state") is not None:
            state = m.group(0).upper()
            out.append(state if state in _US_STATES else m.group(0))
            where.extend((m.start(), m.start() + 1))
        elif m.group("date") is not None:
            for k, ch in enumerate(m.group(0)):
                if ch not in _SPACES:
                    out.append(ch)
                    where.append(m.start() + k)
        elif m.group("mail") is not None:
            at = m.group(0).index("@")
            for k, ch in enumerate(m.group(0)):
                # A speck read as a dot right after the "@" goes too.
                if ch not in _SPACES and not (ch in ".," and not m.group(0)[at + 1:k].strip()):
                    out.append("." if ch == "," else ch)
                    where.append(m.start() + k)
        elif m.group("sep") is not None:
            out.append("-")
            where.append(m.start() + len(m.group(0)) - len(m.group(0).lstrip(_SPACES)))
        else:
            out.append("S")
            where.append(m.start())
        pos = m.end()
    out.append(plain[pos:])
    where.extend(range(pos, len(plain)))
    # A speck read as a dot inside the digit group after a dash (555-01.98): dropped. Amounts
    # never follow a digit and a dash directly.
    normal = "".join(out)
    specks = {m.start("mark") for m in _SPECK.finditer(normal)}
    if specks:
        normal = "".join(c for i, c in enumerate(normal) if i not in specks)
        where = [w for i, w in enumerate(where) if i not in specks]
    return normal, where


_SPECK = re.compile(r"\d-\d{1,3}(?P<mark>[.,'’`])\d")


def _back(f: Found, where) -> Found:
    spans = tuple((where[s], where[e - 1] + 1) for s, e in f.spans)
    return Found(spans[0][0], spans[-1][1], f.tag, spans if f.parts else ())


def find_all(text: str, terms: re.Pattern | None = None, names=()):
    """Every find in `text`, in text order, kept kinds included.

    `names` are (start, end) spans of people's names found by the name finder.
    """
    candidates = []
    if terms is not None:
        for m in terms.finditer(text):
            candidates.append(Found(m.start(), m.end(), "REDACTED"))
    for start, end in names:
        candidates.append(Found(start, end, "NAME"))
    normal, where = normalise(text)
    candidates.extend(_back(f, where) for f in _find_patterns(normal))
    return settle(_fit_addresses(text.translate(_PLAIN), candidates))


def find_hidden(text: str, settings, terms: re.Pattern | None = None, names=()):
    """The finds of `text` that the settings hide."""
    return [f for f in find_all(text, terms, names) if settings.level(f.kind) != "keep"]
