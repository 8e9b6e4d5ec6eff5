"""pikepdf helpers shared by compress, merge and split: opening with the contract's codes,
signatures, outlines and destinations read defensively (damaged files have loops and dangling
references), and saving."""

import os
import re

import pikepdf
from pikepdf import Dictionary, Name

from .errors import ENCRYPTED, INVALID_INPUT, WorkerError, one_line, output_error

# A loop in an outline or a field tree must end the walk, not the job.
MAX_OUTLINE_ITEMS = 100_000
MAX_DEPTH = 64
MAX_LOGGED_WARNINGS = 5
# What pikepdf raises for damage found after a file has opened (qpdf reports some as RuntimeError;
# a stream whose filters cannot be decoded raises DataDecodingError, which is no PdfError).
DAMAGE = (pikepdf.PdfError, pikepdf.DataDecodingError, RuntimeError, RecursionError, ValueError)


def open_pdf(path, proto, label=None):
    """Opens `path` read-only in memory; failures become the job's one-line message."""
    label = label or os.path.basename(path)
    try:
        pdf = pikepdf.open(path)
    except pikepdf.PasswordError:
        raise WorkerError(ENCRYPTED, f"{label} is encrypted or password-protected")
    except FileNotFoundError:
        raise WorkerError(INVALID_INPUT, f"{label} no longer exists")
    except IsADirectoryError:
        raise WorkerError(INVALID_INPUT, f"{label} is not a file")
    except PermissionError:
        raise WorkerError(INVALID_INPUT, f"{label} cannot be read: permission denied")
    except DAMAGE as exc:
        raise WorkerError(INVALID_INPUT, damaged_message(label, exc, path))
    log_warnings(pdf, proto, label)
    return pdf


def damaged_message(label, exc, path=None):
    """qpdf starts its complaints with the file's path (and the object or offset): the job row
    already names the file, so only what is wrong stays."""
    text = str(exc)
    for name in filter(None, (path, label)):
        text = re.sub(rf"^{re.escape(name)}(?: \([^)]*\))?:\s*", "", text)
    return one_line(f"{label} is damaged or not a PDF: {text}", path)


def log_warnings(pdf, proto, label):
    """qpdf repairs many damaged files while reading them; its warnings say what was repaired."""
    try:
        warnings = pdf.get_warnings()
    except Exception:  # noqa: BLE001 - warnings are informative only
        return
    for text in warnings[:MAX_LOGGED_WARNINGS]:
        proto.warning(one_line(f"{label}: {text}", pdf.filename))
    if len(warnings) > MAX_LOGGED_WARNINGS:
        proto.log(f"{label}: {len(warnings) - MAX_LOGGED_WARNINGS} more repair warnings")


def page_count(pdf, label, proto):
    """The number of usable pages, once the page list holds nothing else (see drop_unusable_pages)."""
    drop_unusable_pages(pdf, proto, label)
    try:
        return len(pdf.pages)
    except DAMAGE as exc:
        raise WorkerError(INVALID_INPUT, damaged_message(label, exc))


def drop_unusable_pages(pdf, proto, label):
    """Leaves out of the (in-memory) page list the entries that are not pages: a number or a text
    where a page belongs, or a page qpdf had to discard while reading it (one nested too deep).
    No reader can show them, and every later step expects a page. Content lost the same way goes
    too. Answers how many pages were dropped; a file left without pages is then reported by its
    caller."""
    try:
        unusable = [index for index, page in enumerate(pdf.pages) if not isinstance(page.obj, Dictionary)]
        for index in reversed(unusable):
            del pdf.pages[index]
    except DAMAGE as exc:
        raise WorkerError(INVALID_INPUT, damaged_message(label, exc, pdf.filename))
    if unusable:
        proto.warning(f"{label}: left out {len(unusable)} damaged page(s) that cannot be shown "
                      f"(page {page_list(unusable)})")
    try:
        cut = [index for index, page in enumerate(pdf.pages) if drop_lost_content(page.obj)]
    except DAMAGE as exc:
        raise WorkerError(INVALID_INPUT, damaged_message(label, exc, pdf.filename))
    if cut:
        proto.warning(f"{label}: part of the content of page {page_list(cut)} is lost and was left out")
    return len(unusable)


def page_list(indexes):
    listed = ", ".join(str(index + 1) for index in indexes[:MAX_LOGGED_WARNINGS])
    return listed + (" …" if len(indexes) > MAX_LOGGED_WARNINGS else "")


def drop_lost_content(page):
    """Removes the entries of a page's /Contents that are not streams (what a lost or
    overwritten object leaves behind), so that no output carries them on. Answers whether
    anything was removed."""
    contents = page.get("/Contents")
    if isinstance(contents, pikepdf.Array):
        kept = [part for part in contents if isinstance(part, pikepdf.Stream)]
        if len(kept) == len(contents):
            return False
        page.Contents = pikepdf.Array(kept)
        return True
    if contents is not None and not isinstance(contents, pikepdf.Stream):
        del page["/Contents"]
        return True
    return False


def is_signed(pdf):
    """A signature field that holds a value, or certification permissions: saving such a file
    in any changed form breaks what the signature vouches for."""
    try:
        return _has_signature(pdf)
    except DAMAGE:
        return False  # a form too damaged to read holds no signature that could still verify


def _has_signature(pdf):
    root = pdf.Root
    perms = root.get("/Perms")
    if isinstance(perms, Dictionary) and "/DocMDP" in perms:
        return True
    acroform = root.get("/AcroForm")
    if not isinstance(acroform, Dictionary):
        return False
    fields = acroform.get("/Fields")
    if not isinstance(fields, pikepdf.Array):
        return False
    seen = set()
    stack = [(field, None) for field in fields]
    while stack and len(seen) < MAX_OUTLINE_ITEMS:
        field, inherited_type = stack.pop()
        if not isinstance(field, Dictionary):
            continue
        key = object_key(field)
        if key in seen:
            continue
        seen.add(key)
        field_type = field.get("/FT", inherited_type)
        if field_type == Name.Sig and field.get("/V") is not None:
            return True
        kids = field.get("/Kids")
        if isinstance(kids, pikepdf.Array):
            stack.extend((kid, field_type) for kid in kids)
    return False


def object_key(obj):
    """Identity of an indirect object (direct ones get their Python identity)."""
    try:
        if obj.is_indirect:
            return obj.objgen
    except Exception:  # noqa: BLE001
        pass
    return ("direct", id(obj))


def page_index_map(pdf):
    """Page object identity to page index (from 0)."""
    return {page.obj.objgen: index for index, page in enumerate(pdf.pages) if isinstance(page.obj, Dictionary)}


class Destinations:
    """Resolves outline and link destinations (explicit, named in the old /Dests dictionary or in
    the name tree, or through a GoTo action) to page indexes of one document."""

    def __init__(self, pdf):
        self.pdf = pdf
        self.pages = page_index_map(pdf)
        self._names = None

    def _named(self, name):
        if self._names is None:
            self._names = {}
            root = self.pdf.Root
            old = root.get("/Dests")
            if isinstance(old, Dictionary):
                for key in old.keys():
                    self._names.setdefault(key[1:], old[key])
            names = root.get("/Names")
            tree = names.get("/Dests") if isinstance(names, Dictionary) else None
            if isinstance(tree, Dictionary):
                self._collect_tree(tree, 0, set())
        value = self._names.get(name)
        if isinstance(value, Dictionary):
            value = value.get("/D")
        return value

    def _collect_tree(self, node, depth, seen):
        key = object_key(node)
        if depth > MAX_DEPTH or key in seen or len(self._names) > MAX_OUTLINE_ITEMS:
            return
        seen.add(key)
        pairs = node.get("/Names")
        if isinstance(pairs, pikepdf.Array):
            for i in range(0, len(pairs) - 1, 2):
                self._names.setdefault(_text(pairs[i]), pairs[i + 1])
        kids = node.get("/Kids")
        if isinstance(kids, pikepdf.Array):
            for kid in kids:
                if isinstance(kid, Dictionary):
                    self._collect_tree(kid, depth + 1, seen)

    def explicit(self, holder):
        """The explicit destination array of an outline item or link annotation, or None."""
        dest = holder.get("/Dest")
        if dest is None:
            action = holder.get("/A")
            if isinstance(action, Dictionary) and action.get("/S") == Name.GoTo:
                dest = action.get("/D")
        if isinstance(dest, (Name, pikepdf.String)):
            dest = self._named(_text(dest).lstrip("/") if isinstance(dest, Name) else _text(dest))
        if isinstance(dest, pikepdf.Array) and len(dest) >= 1:
            return dest
        return None

    def page_of(self, holder):
        dest = self.explicit(holder)
        if dest is None:
            return None
        target = dest[0]
        if isinstance(target, Dictionary):
            return self.pages.get(object_key(target))
        if isinstance(target, int) and 0 <= int(target) < len(self.pages):
            return int(target)
        return None


def _text(value):
    try:
        return str(value)
    except Exception:  # noqa: BLE001 - undecodable names never match
        return ""


class OutlineNode:
    __slots__ = ("title", "page", "item", "children")

    def __init__(self, title, page, item):
        self.title = title
        self.page = page
        self.item = item
        self.children = []


def read_outline(pdf, dests=None):
    """The document's bookmarks as a tree of OutlineNode (title, page index or None). Loops,
    cross-links and absurd depths end the walk where they start."""
    dests = dests or Destinations(pdf)
    outlines = pdf.Root.get("/Outlines")
    if not isinstance(outlines, Dictionary):
        return []
    seen = set()

    def children_of(node, depth):
        result = []
        child = node.get("/First")
        while isinstance(child, Dictionary) and len(seen) < MAX_OUTLINE_ITEMS:
            key = object_key(child)
            if key in seen:
                break
            seen.add(key)
            title = child.get("/Title")
            item = OutlineNode(_text(title) if title is not None else "", dests.page_of(child), child)
            if depth < MAX_DEPTH:
                item.children = children_of(child, depth + 1)
            result.append(item)
            child = child.get("/Next")
        return result

    try:
        return children_of(outlines, 0)
    except DAMAGE:
        return []


def document_title(pdf):
    try:
        title = pdf.docinfo.get("/Title")
    except Exception:  # noqa: BLE001 - a broken info dictionary has no title
        return None
    text = _text(title).strip() if title is not None else ""
    return text or None


def save_pdf(pdf, path, label="the output", **options):
    """Writes `path` with compressed object streams; a failed write is an output error, a
    damaged object met while writing is the input's fault. A stream whose data cannot be decoded
    (a broken filter) is written again as it was stored, undecoded, rather than lose the file."""
    options.setdefault("compress_streams", True)
    options.setdefault("object_stream_mode", pikepdf.ObjectStreamMode.generate)
    try:
        try:
            pdf.save(path, **options)
        except DAMAGE:
            options.update(stream_decode_level=pikepdf.StreamDecodeLevel.none, recompress_flate=False,
                           compress_streams=False)
            pdf.save(path, **options)
    except OSError as exc:
        raise output_error(exc, label)
    except DAMAGE as exc:
        raise WorkerError(INVALID_INPUT, one_line(f"The file could not be rewritten: {exc}", pdf.filename))
