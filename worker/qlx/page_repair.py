"""Pages that qpdf could not read, read again leniently from the file's own bytes.

qpdf gives up on a whole object when one value in it is nested too deep or a few of its bytes are
overwritten, and a page that is such an object then reads as null: it would silently vanish from
every output. Here the page object's text is read key by key; what cannot be read (a value nested
beyond any sensible depth, or bytes that make no PDF syntax) is left out, and the keys that can be
read make up the page again."""

import functools
import mmap
import os
import re

import pikepdf
from pikepdf import Array, Dictionary, Name, String

# A page's own values never nest this deep; qpdf refuses 500 levels, Python recursion 1000.
MAX_VALUE_DEPTH = 64
# A page object is a few hundred bytes; its text is not looked for beyond this many.
MAX_OBJECT_BYTES = 1 << 20
WHITESPACE = b"\x00\t\n\x0c\r "
DELIMITERS = b"()<>[]{}/%"
NUMBER = re.compile(rb"[+-]?(\d+\.?\d*|\.\d+)$")
HEX_STRING = re.compile(rb"<([0-9A-Fa-f\x00\t\n\x0c\r ]*)>")
# What a page needs at least for there to be a page at all.
PAGE_KEYS = ("/Contents", "/Resources", "/MediaBox", "/Parent", "/Type")
# The keys of a page dictionary, where reading goes on after a value that could not be read
# (one whose end was overwritten gives no other sign of where it stops). /Type is left out: it
# is found inside values as often.
PAGE_ENTRY_KEYS = frozenset((
    "/Parent", "/LastModified", "/Resources", "/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox",
    "/BoxColorInfo", "/Contents", "/Rotate", "/Group", "/Thumb", "/B", "/Dur", "/Trans", "/Annots", "/AA",
    "/Metadata", "/PieceInfo", "/StructParents", "/ID", "/PZ", "/SeparationInfo", "/Tabs", "/TemplateInstantiated",
    "/PresSteps", "/UserUnit", "/VP"))


class Ref:
    __slots__ = ("num", "gen")

    def __init__(self, num, gen):
        self.num, self.gen = num, gen


# What the page's main keys hold; another kind of value there is what overwritten bytes left.
KEY_TYPES = {"/Resources": (dict, Ref), "/Contents": (list, Ref), "/MediaBox": (list, Ref), "/CropBox": (list, Ref),
             "/Parent": (Ref, dict), "/Annots": (list, Ref), "/Rotate": (int, Ref)}


class Unreadable(Exception):
    """A value that cannot be read: bytes that make no PDF syntax, or nesting beyond reason."""


class Tokens:
    """PDF tokens of `data`, as (kind, value): "<<", ">>", "[", "]", "name", "string", "number",
    "word" (keywords: true, false, null, R, obj, endobj, stream and whatever else), "junk"."""

    def __init__(self, data):
        self.data = data
        self.at = 0
        self.ahead = []

    def peek(self, n=0):
        while len(self.ahead) <= n:
            self.ahead.append(self._read())
        return self.ahead[n]

    def next(self):
        token = self.peek()
        self.ahead.pop(0)
        return token

    def _read(self):
        data, at = self.data, self.at
        while at < len(data):
            if data[at] in WHITESPACE:
                at += 1
            else:
                break
        if at >= len(data):
            self.at = at
            return ("end", None)
        two, char = data[at:at + 2], data[at]
        if two in (b"<<", b">>"):
            self.at = at + 2
            return (two.decode(), None)
        if char in b"[]":
            self.at = at + 1
            return (chr(char), None)
        if char == 0x28:
            return self._literal(at + 1)
        if char == 0x3C:
            found = HEX_STRING.match(data, at)
            if not found:
                self.at = at + 1  # a "<" that starts nothing: skipped alone
                return ("junk", None)
            self.at = found.end()
            digits = re.sub(rb"[^0-9A-Fa-f]", b"", found.group(1))
            return ("string", bytes.fromhex((digits + b"0" * (len(digits) % 2)).decode()))
        if char == 0x2F:
            end = self._word_end(at + 1)
            self.at = end
            return ("name", _name(data[at + 1:end])) if end > at + 1 else ("junk", None)
        if char in b")>{}%":
            # A "%" would start a comment, but no writer puts one in a page's dictionary: in a
            # damaged one it is a stray byte, and taken as a comment it would hide the rest of
            # the line, often the whole dictionary.
            self.at = at + 1
            return ("junk", None)
        end = self._word_end(at)
        self.at = end
        word = data[at:end]
        if NUMBER.match(word):
            return ("number", float(word) if b"." in word else int(word))
        return ("word", word)

    def _word_end(self, at):
        data = self.data
        while at < len(data) and data[at] not in WHITESPACE and data[at] not in DELIMITERS:
            at += 1
        return at

    def _literal(self, at):
        data, out, depth = self.data, bytearray(), 1
        escapes = {0x6E: b"\n", 0x72: b"\r", 0x74: b"\t", 0x62: b"\b", 0x66: b"\f"}
        while at < len(data):
            char = data[at]
            if char == 0x5C and at + 1 < len(data):
                following = data[at + 1]
                if following in escapes:
                    out += escapes[following]
                    at += 2
                elif 0x30 <= following <= 0x37:
                    digits = re.match(rb"[0-7]{1,3}", data[at + 1:at + 4]).group()
                    out.append(int(digits, 8) & 0xFF)
                    at += 1 + len(digits)
                elif following in b"\r\n":
                    at += 3 if data[at + 1:at + 3] == b"\r\n" else 2
                else:
                    out.append(following)
                    at += 2
                continue
            if char == 0x28:
                depth += 1
            elif char == 0x29:
                depth -= 1
                if depth == 0:
                    self.at = at + 1
                    return ("string", bytes(out))
            out.append(char)
            at += 1
        self.at = at
        return ("junk", None)


def _name(raw):
    """A name's text; a "#" that starts no two-digit code is a stray byte and is left out."""
    text = re.sub(rb"#([0-9A-Fa-f]{2})|#", lambda found: bytes([int(found.group(1), 16)]) if found.group(1) else b"",
                  raw)
    return "/" + text.decode("utf-8", "replace")


def read_value(tokens, depth=0):
    """One value; references stay Ref (the caller resolves them in its file)."""
    if depth > MAX_VALUE_DEPTH:
        raise Unreadable("nested too deep")
    kind, value = tokens.next()
    if kind == "number":
        if isinstance(value, int) and value >= 0 and tokens.peek()[0] == "number" and tokens.peek(1) == ("word", b"R"):
            gen = tokens.next()[1]
            tokens.next()
            if isinstance(gen, int) and gen >= 0:
                return Ref(value, gen)
            raise Unreadable("a broken reference")
        return value
    if kind in ("name", "string"):
        return value
    if kind == "word" and value in (b"true", b"false", b"null"):
        return {b"true": True, b"false": False, b"null": None}[value]
    if kind == "[":
        items = []
        while tokens.peek()[0] != "]":
            if tokens.peek()[0] == "end":
                raise Unreadable("an array that does not end")
            items.append(read_value(tokens, depth + 1))
        tokens.next()
        return items
    if kind == "<<":
        entries = {}
        while tokens.peek()[0] != ">>":
            key_kind, key = tokens.next()
            if key_kind != "name":
                raise Unreadable("a dictionary key that is not a name")
            entries[key] = read_value(tokens, depth + 1)
        tokens.next()
        return entries
    raise Unreadable("bytes that are no PDF value")


def read_array(text):
    """The items of an array's text (references as Ref), or None when it cannot be read."""
    try:
        value = read_value(Tokens(text))
    except Unreadable:
        return None
    return value if isinstance(value, list) else None


def skip_value(tokens):
    """Steps over what is left of a value that could not be read, by its brackets alone (which
    need no recursion however deep they go), up to the next key of the enclosing dictionary, or
    up to the next name of a page's key where the brackets no longer tell (a value whose end was
    overwritten)."""
    depth = 0
    first = True
    while True:
        kind, value = tokens.peek()
        if kind == "end" or (kind == "word" and value in (b"endobj", b"stream")):
            return
        if not first and kind == "name" and (depth <= 0 or value in PAGE_ENTRY_KEYS):
            return
        if depth <= 0 and kind == ">>":
            return
        first = False
        tokens.next()
        if kind in ("[", "<<"):
            depth += 1
        elif kind in ("]", ">>"):
            depth -= 1


def read_page_entries(text):
    """The keys of a page dictionary's text that can be read, and the names of those that could
    not (None for bytes that belonged to no key one could still name)."""
    tokens = Tokens(text)
    if tokens.peek()[0] == "<<":
        tokens.next()
    entries, lost = {}, []
    while True:
        kind, key = tokens.peek()
        if kind in (">>", "end") or (kind == "word" and key in (b"endobj", b"stream")):
            break
        tokens.next()
        if kind != "name":
            if None not in lost:
                lost.append(None)
            continue
        before = tokens.at, list(tokens.ahead)
        try:
            value = read_value(tokens)
            if key in KEY_TYPES and not isinstance(value, KEY_TYPES[key]):
                raise Unreadable("a value of another kind than the key takes")
            entries[key] = value
        except Unreadable:
            tokens.at, tokens.ahead = before
            skip_value(tokens)
            entries.pop(key, None)
            lost.append(key)
    return entries, lost


def object_text(path, objgen):
    """The text of object `objgen` as the file stores it (its last definition, as a later update
    of the file replaces earlier ones; where its "obj" line was overwritten, what the file's
    cross-reference table places there), or None when the file does not hold it as plain text."""
    num, gen = objgen
    try:
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
            stat = os.fstat(f.fileno())
            start = object_starts(path, stat.st_size, stat.st_mtime_ns).get(objgen)
            if start is None:
                start = listed_offset(data, num, gen)
                if start is None or OBJECT_HEADER.match(data, start):
                    return None  # not there, or the table points at another object
                # Past what is left of the "obj" line: the dictionary's opening, else the line's end.
                opening = data.find(b"<<", start, start + 32)
                line_end = data.find(b"\n", start, start + 32)
                start = opening if opening >= 0 else line_end + 1 if line_end >= 0 else start
            end = data.find(b"endobj", start, start + MAX_OBJECT_BYTES)
            return bytes(data[start:end if end >= 0 else start + MAX_OBJECT_BYTES])
    except (OSError, ValueError):
        return None


OBJECT_HEADER = re.compile(rb"(?<![0-9])(\d+)[\x00\t\n\x0c\r ]+(\d+)[\x00\t\n\x0c\r ]+obj\b")


@functools.lru_cache(maxsize=2)
def object_starts(path, size, mtime):
    """Where each object's text starts, past its "obj" line (the last one of each number), by one
    pass over the file: a file with many damaged pages is read once, not once a page. `size` and
    `mtime` tell one version of a file from another."""
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        return {(int(found.group(1)), int(found.group(2))): found.end() for found in OBJECT_HEADER.finditer(data)}


XREF_ROW = re.compile(rb"(\d{10}) (\d{5}) n")


def listed_offset(data, num, gen):
    """Where the file's last cross-reference table (a plain one) puts object `num`."""
    at = data.rfind(b"startxref")
    found = re.match(rb"startxref\s+(\d+)", data[at:at + 40]) if at >= 0 else None
    if not found:
        return None
    table = int(found.group(1))
    if data[table:table + 4] != b"xref":
        return None
    at = table + 4
    while True:
        section = re.match(rb"\s*(\d+) (\d+)\s*?\r?\n", data[at:at + 40])
        if not section:
            return None
        first, count = int(section.group(1)), int(section.group(2))
        at += section.end()
        if first <= num < first + count:
            row = XREF_ROW.match(data[at + 20 * (num - first):at + 20 * (num - first) + 20])
            return int(row.group(1)) if row and int(row.group(2)) == gen and int(row.group(1)) < len(data) else None
        at += 20 * count


def to_object(pdf, value):
    if isinstance(value, Ref):
        return pdf.get_object((value.num, value.gen))
    if isinstance(value, list):
        return Array([to_object(pdf, item) for item in value])
    if isinstance(value, dict):
        return Dictionary({key: to_object(pdf, item) for key, item in value.items()})
    if isinstance(value, str):
        return Name(value)
    if isinstance(value, bytes):
        return String(value)
    return value


def was_page(pdf, objgen):
    """Whether the file's text of `objgen` still shows the words of a page dictionary: then what
    could not be read was a page, not an entry of the page list that never was one."""
    text = object_text(pdf.filename, objgen)
    return text is not None and any(word.encode() in text for word in ("/Page", "Contents", "MediaBox", "Resources"))


def reread_page(pdf, objgen, parent):
    """Makes object `objgen` of `pdf` the page its bytes still describe, under `parent`. Answers
    the keys left out (None for unreadable bytes no key can be named for) and the keys taken
    from the page tree above it, or None when no page can be had from it."""
    text = object_text(pdf.filename, objgen)
    if text is None:
        return None
    entries, lost = read_page_entries(text)
    if not any(key in entries for key in PAGE_KEYS):
        return None
    inherited = [key for key in INHERITABLE if key not in entries and inherit(pdf, parent, key, entries)]
    page = Dictionary()
    for key, value in entries.items():
        try:
            page[key] = to_object(pdf, value)
        except (KeyError, ValueError, TypeError, pikepdf.PdfError):
            lost.append(key)  # a name or a value pikepdf will not take as read
    page.Type = Name.Page
    if parent is not None:
        page.Parent = parent
    try:
        pdf._replace_object(objgen, page)  # every reference to the page sees the page again
    except (pikepdf.PdfError, RuntimeError, ValueError, TypeError):
        return None
    return lost, inherited


# What a page takes from the page tree above it when it does not say. On opening, qpdf copies
# these from the tree into every page it could read and removes them from the tree, so for a page
# read again they come from the tree's own bytes.
INHERITABLE = ("/Resources", "/MediaBox", "/CropBox", "/Rotate")
MAX_TREE_DEPTH = 64


def inherit(pdf, node, key, entries):
    """Puts into `entries` the value the nearest node above that states `key` gives it."""
    for _ in range(MAX_TREE_DEPTH):
        if not isinstance(node, Dictionary) or not node.is_indirect:
            return False
        text = object_text(pdf.filename, node.objgen)
        value = read_page_entries(text)[0].get(key) if text is not None else None
        if value is not None:
            entries[key] = value
            return True
        node = node.get("/Parent")
    return False
