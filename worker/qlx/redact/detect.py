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
# "number"-like word, a hint in brackets ("(DD/MM/YYYY)"), then punctuation (":-" in many Indian
# forms), maybe one line break (tables often put the value under the label).
_CONNECT = (r"\.?(?:[^\S\n]*(?i:numbers?|num|nos?|#|ids?|code)\.?)?(?:[^\S\n]*\([^()\d\n]{1,20}\))?"
            r"[^\S\n]*[:#.=\-]{0,2}[^\S\n]*\n?[^\S\n]*")
# A labelled identifier: groups of letters, digits and slashes, each holding a digit, maybe after
# a short letter prefix (LN-2019-00123).
_GROUPED = r"(?:[A-Za-z]{1,6}[\-/])?[A-Za-z0-9/]*\d[A-Za-z0-9/]*(?:[ \-][A-Za-z0-9/]*\d[A-Za-z0-9/]*){0,5}"
_NB = r"(?<![A-Za-z0-9])"  # not glued to a word before
_NA = r"(?![A-Za-z0-9])"   # nor after


def _labelled(label: str, value: str) -> re.Pattern:
    return re.compile(r"(?i:\b(?:" + label + r")\b)" + _CONNECT + r"(?P<v>" + value + r")" + _NA)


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
# The fifth character is always a zero; OCR often reads it as the letter O.
_IFSC = re.compile(_NB + r"[A-Z]{4}[0O][A-Z0-9]{6}" + _NA)
_VOTER = re.compile(_NB + r"[A-Z]{3}\d{7}" + _NA)
_IN_LICENCE = re.compile(_NB + r"[A-Z]{2}[ \-]?\d{2}[ \-]?(?:19|20)\d{2}[ \-]?\d{7}" + _NA)
_SSN = re.compile(r"(?<![\w\-])(?!000|666|9)\d{3}(?P<s>[\- ])(?!00)\d{2}(?P=s)(?!0000)\d{4}(?![\w\-])")
_ITIN = re.compile(r"(?<![\w\-])9\d{2}(?P<s>[\- ])(?:5\d|6[0-5]|7\d|8[0-8]|9[0-24-9])(?P=s)\d{4}"
                   r"(?![\w\-])")

_LABELLED = [
    ("ACCOUNT", _labelled(
        r"(?:savings\s+|current\s+|bank\s+|loan\s+)?(?:account|a/c|acct|acc)|customer|cust"
        r"|loan|policy|cif|folio", _GROUPED)),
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
_DOB = re.compile(
    r"(?i:\b(?:date\s+of\s+birth|birth\s*(?:date|day)|d\.?\s?o\.?\s?b\.?|born(?:\s+on)?))"
    + _CONNECT + r"(?P<v>(?i:" + _DATE + r"))" + _NA)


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


_GOES_ON = re.compile(r"[^\S\n]+[a-z]")

MAX_ADDRESS = 200  # characters before the ZIP or PIN code


def _line_start(text: str, pos: int) -> int:
    return text.rfind("\n", 0, pos) + 1


def _address_start(text: str, tail_start: int) -> int:
    """Where the address that ends at a ZIP or PIN code begins.

    Address lines are short and carry no "Label:" pairs, so we walk back over at most two such
    lines before the line of the code and start at the first house number among them.
    """
    # An address is short; the cap also keeps a page of one endless line linear to search.
    floor = max(0, tail_start - MAX_ADDRESS)
    start = max(_line_start(text, tail_start), floor)
    for _ in range(2):
        if start == 0:
            break
        prev_start = _line_start(text, start - 1)
        if prev_start < floor:
            break
        prev = text[prev_start:start - 1]
        if not prev.strip() or len(prev) > 60 or (":" in prev and "address" not in prev.lower()):
            break
        start = prev_start
    block = text[start:tail_start]
    label = None
    for m in _ADDRESS_LABEL.finditer(block):
        label = m
    if label is not None:
        return start + label.end()
    m = _HOUSE_NUMBER.search(block)
    if m:
        return start + m.start()
    # No house number: start at the text of the first line, without its indent.
    while start < tail_start and text[start] in " \t":
        start += 1
    return start


def _find_addresses(text: str):
    out = []
    for m in US_TAIL.finditer(text):
        out.append(Found(_address_start(text, m.start()), m.end(), "ADDRESS"))
    for m in IN_TAIL.finditer(text):
        start = _address_start(text, m.start())
        context = text[start:m.start()]
        # A six-digit number alone is too common; an Indian address also names its state or
        # city, says "PIN", or holds the usual address words.
        if m.group("state") is None and not _IN_WORDS.search(context + m.group(0)):
            continue
        if start == m.start() and m.group("state") is None:
            continue
        # Only a comma or a dash before the code: in a sentence ("In phase one, 200000 users")
        # the number goes on into words, while an address ends at its PIN code.
        if m.group(0)[0] in ",-–" and _GOES_ON.match(text, m.end()):
            continue
        out.append(Found(start, m.end(), "ADDRESS"))
    for m in _ADDRESS_LABEL.finditer(text):
        pre = (m.group("pre") or "").strip().lower()
        if pre in _NOT_POSTAL:
            continue
        end = text.find("\n", m.end())
        end = len(text) if end < 0 else end
        # The address may go on for a line or two, up to its ZIP or PIN code.
        look = end
        for _ in range(2):
            if look >= len(text):
                break
            nxt = text.find("\n", look + 1)
            nxt = len(text) if nxt < 0 else nxt
            line = text[look + 1:nxt]
            if not line.strip() or len(line) > 60:
                break
            if US_TAIL.search(line) or IN_TAIL.search(line):
                end = nxt
                break
            look = nxt
        # What follows the ZIP or PIN code on its line (a phone, an e-mail) is not the address.
        tails = [t.end() for rx in (US_TAIL, IN_TAIL) for t in rx.finditer(text, m.end(), end)]
        if tails:
            end = max(tails)
        value_end = len(text[m.end():end].rstrip()) + m.end()
        if value_end > m.end():
            out.append(Found(m.end(), value_end, "ADDRESS"))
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
    for tag, rx in _LABELLED:
        for m in rx.finditer(text):
            value = m.group("v")
            if tag == "ROUTING" and not aba_ok(value):
                continue
            if len(_digits(value)) < 4:
                continue
            out.append(Found(m.start("v"), m.end("v"), tag))
    for m in _DOB.finditer(text):
        out.append(Found(m.start("v"), m.end("v"), "DOB"))
    out.extend(_find_addresses(text))
    return out


def settle(candidates):
    """Keeps non-overlapping finds: the longer one wins, and of equal ones the surer type."""
    taken = []
    for f in sorted(candidates, key=lambda f: (-(f.end - f.start), _RANK[f.tag], f.start)):
        if f.end <= f.start:
            continue
        if all(f.end <= t.start or f.start >= t.end for t in taken):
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
        hit = [o for o in others if o.start < c.end and o.end > c.start]
        start, end = c.start, c.end
        if hit:
            if _ends_in_code(text, c):
                start = max(start, max(o.end for o in hit))  # the part that ends in the code
            else:
                end = min(end, min(o.start for o in hit))  # the part after the label
                start = max(start, max((o.end for o in hit if o.start <= c.start), default=start))
        while start < end and text[start] in _EDGE:
            start += 1
        while end > start and text[end - 1] in _EDGE:
            end -= 1
        if end > start:
            out.append(Found(start, end, "ADDRESS"))
    return out


# PDF text often holds typographic dashes and no-break spaces inside numbers (555–123–4567,
# 98765\u00a043210). The patterns are matched on a copy with plain ones instead: one character
# for one, so every offset stays that of the original text.
_PLAIN = str.maketrans({c: "-" for c in "\u2010\u2011\u2012\u2013\u2212\ufe63\uff0d"}
                       | {c: " " for c in "\u00a0\u2007\u202f"})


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
    plain = text.translate(_PLAIN)
    candidates.extend(_find_patterns(plain))
    return settle(_fit_addresses(plain, candidates))


def find_hidden(text: str, settings, terms: re.Pattern | None = None, names=()):
    """The finds of `text` that the settings hide."""
    return [f for f in find_all(text, terms, names) if settings.level(f.kind) != "keep"]
