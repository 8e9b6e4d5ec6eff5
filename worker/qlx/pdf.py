"""pikepdf helpers shared by compress, merge and split: opening with the contract's codes,
signatures, outlines and destinations read defensively (damaged files have loops and dangling
references), and saving."""

import math
import os
import re

import pikepdf
from pikepdf import Array, Dictionary, Name

from . import page_repair
from .errors import (ENCRYPTED, INVALID_INPUT, WorkerError, damaged, end_is_missing, in_member, library_detail,
                     one_line, output_error)

# A loop in an outline or a field tree must end the walk, not the job.
MAX_OUTLINE_ITEMS = 100_000
MAX_DEPTH = 64
MAX_LOGGED_WARNINGS = 5
# What pikepdf raises for damage found after a file has opened (qpdf reports some as RuntimeError;
# a stream whose filters cannot be decoded raises DataDecodingError, which is no PdfError).
DAMAGE = (pikepdf.PdfError, pikepdf.DataDecodingError, RuntimeError, RecursionError, ValueError)


def open_pdf(path, proto, member=None):
    """Opens `path` read-only in memory; failures become the job's one-line message. `member`:
    the file's name when the job's row does not name it (a merge's members)."""
    label = os.path.basename(path)
    try:
        pdf = pikepdf.open(path)
    except pikepdf.PasswordError:
        raise WorkerError(ENCRYPTED, in_member("Encrypted or password-protected PDF", member))
    except FileNotFoundError:
        raise WorkerError(INVALID_INPUT, in_member("The file no longer exists", member))
    except IsADirectoryError:
        raise WorkerError(INVALID_INPUT, in_member("Not a file but a folder", member))
    except PermissionError:
        raise WorkerError(INVALID_INPUT, in_member("The file cannot be read: permission denied", member))
    except DAMAGE as exc:
        raise damaged(exc, path, member)
    # Reading the warnings empties qpdf's list: whether it repaired anything is kept for
    # mend_pages, which looks for damaged names only then.
    pdf.qlx_repaired = log_warnings(pdf, proto, label)
    return pdf


def log_warnings(pdf, proto, label):
    """qpdf repairs many damaged files while reading them; its warnings say what was repaired.
    Answers whether there were any."""
    try:
        warnings = pdf.get_warnings()
    except Exception:  # noqa: BLE001 - warnings are informative only
        return False
    for text in warnings[:MAX_LOGGED_WARNINGS]:
        text = str(text)
        if text.startswith(pdf.filename):
            text = text[len(pdf.filename):].lstrip(" ,:")
        proto.warning(one_line(f"{label}: {text}", pdf.filename))
    if len(warnings) > MAX_LOGGED_WARNINGS:
        proto.log(f"{label}: {len(warnings) - MAX_LOGGED_WARNINGS} more repair warnings")
    return bool(warnings)


def page_count(pdf, label, proto, member=None):
    """The number of pages, once the page list is mended (see mend_pages)."""
    mend_pages(pdf, proto, label, member)
    try:
        return len(pdf.pages)
    except DAMAGE as exc:
        raise damaged(exc, pdf.filename, member)


def mend_pages(pdf, proto, label, member=None):
    """Makes every entry of the (in-memory) page list a page every later step can use, or fails.

    A page qpdf could not read (one value in it nested too deep, a few bytes overwritten) is read
    again from the file's bytes without what cannot be read; a page without a size that can be
    read gets the size above it in the page tree, else the default. A page that cannot be had at
    all fails the file, naming it: an output without it would silently lack a page the file lists.
    Entries that are not pages at all (a number or a text where a page belongs) no reader can
    show: they are left out. Content lost the same way goes too. Answers how many pages were
    changed or left out; a file left without pages is reported by the caller."""
    try:
        lost = [(index, page.obj is None) for index, page in enumerate(pdf.pages) if not isinstance(page.obj, Dictionary)]
        changed = reread_lost_pages(pdf, lost, proto, label, member) if lost else 0
        unusable = [index for index, page in enumerate(pdf.pages) if not isinstance(page.obj, Dictionary)] \
            if lost else []
        for index in reversed(unusable):
            del pdf.pages[index]
    except DAMAGE as exc:
        raise damaged(exc, pdf.filename, member)
    if unusable:
        proto.warning(f"{label}: left out {len(unusable)} entries of the page list that are not pages "
                      f"(entry {page_list(unusable)})")
    cut = []
    repaired = getattr(pdf, "qlx_repaired", True)  # qpdf had to repair something: names may be damaged too
    try:
        for index, page in enumerate(pdf.pages):
            page = page.obj
            if drop_lost_content(page):
                cut.append(index)
            stray = [key for key in page.keys() if STRAY_HASH.search(key)] if repaired else []
            for key in stray:
                del page[key]
            if stray:
                proto.warning(f"{label}: page {index + 1}: left out {', '.join(stray)}, whose name is damaged")
                changed += 1
            size = mend_page_size(page)
            if size:
                proto.warning(f"{label}: page {index + 1}: {SIZE_LOST}; it takes {size}")
                changed += 1
    except DAMAGE as exc:
        raise damaged(exc, pdf.filename, member)
    if cut:
        proto.warning(f"{label}: part of the content of page {page_list(cut)} is lost and was left out")
    return changed + len(unusable) + len(cut)


def reread_lost_pages(pdf, lost, proto, label, member):
    """The pages qpdf read as null, or as something else than a dictionary although the file
    holds a page there, read again (page_repair); `lost`: their (index, whether null). Answers
    how many were read again."""
    references = lost_page_references(pdf)
    if len(references) != len(lost):
        references = [None] * len(lost)  # the tree and the list disagree: no page can be placed
    mended = 0
    for (index, null), reference in zip(lost, references):
        read = page_repair.reread_page(pdf, *reference) if reference else None
        if read is None and not null and not (reference and page_repair.was_page(pdf, reference[0])):
            continue  # no page at all (a number where a page belongs): left out below
        if read is None:
            cause = "the end of the file is missing, and page {} with it" if end_is_missing(pdf.filename) \
                else "page {} cannot be read"
            raise WorkerError(INVALID_INPUT, in_member(f"Damaged PDF: {cause.format(index + 1)}", member))
        mended += 1
        left_out, inherited = read
        named = [key for key in left_out if key]
        what = ", ".join(named + (["bytes that belong to no key"] if None in left_out else []))
        proto.warning(f"{label}: page {index + 1} was damaged and was read again" +
                      (f"; left out what could not be read: {what}" if what else ""))
        if "/MediaBox" in left_out and "/MediaBox" in inherited:
            proto.warning(f"{label}: page {index + 1}: {SIZE_LOST}; it takes {SIZE_FROM_TREE}")
    return mended


def lost_page_references(pdf):
    """(object id, parent node), or None where the entry is no reference, of every page-tree
    entry that is not a dictionary, in page order. A reference to an object qpdf read as null is
    only seen in the tree's own text: read, it is None."""
    found = []
    seen = set()
    root = pdf.Root.get("/Pages")
    stack = [iter([(root, None)])] if isinstance(root, Dictionary) else []
    while stack and len(seen) < MAX_OUTLINE_ITEMS:
        try:
            node, reference = next(stack[-1])
        except StopIteration:
            stack.pop()
            continue
        if not isinstance(node, Dictionary):
            found.append(reference)
            continue
        kids = node.get("/Kids")
        if not isinstance(kids, pikepdf.Array) or object_key(node) in seen:
            continue
        seen.add(object_key(node))
        listed = list(kids)
        references = [None] * len(listed)
        if not all(isinstance(kid, Dictionary) for kid in listed):
            parsed = page_repair.read_array(kids.unparse())
            if isinstance(parsed, list) and len(parsed) == len(listed):
                references = [((item.num, item.gen), node) if isinstance(item, page_repair.Ref)
                              and not isinstance(kid, Dictionary) else None
                              for item, kid in zip(parsed, listed)]
        stack.append(iter(list(zip(listed, references))))
    return found


# A "#" in a name that starts no two-digit code (qpdf reads it as a zero byte): what an overwritten
# byte leaves, and what no reader since PDF 1.2 takes.
STRAY_HASH = re.compile(r"#(?![0-9A-Fa-f]{2})|\x00")
# Letter, in points: the size a reader gives a page that states none.
DEFAULT_MEDIABOX = (0, 0, 612, 792)
SIZE_LOST = "its size (MediaBox) could not be read"
SIZE_FROM_TREE = "the size of the pages above it"


def mend_page_size(page):
    """A page whose MediaBox cannot be read gets the one above it in the page tree, else the
    default size; answers which it got, or None when it has one of its own or above it."""
    own = page.get("/MediaBox")
    if own is not None and valid_box(own):
        return None
    inherited = inherited_box(page)
    if own is None and inherited is not None:
        return None
    page.MediaBox = inherited if inherited is not None else Array(DEFAULT_MEDIABOX)
    return SIZE_FROM_TREE if inherited is not None else "the default size (Letter)"


def valid_box(box):
    if not isinstance(box, pikepdf.Array) or len(box) != 4:
        return False
    try:
        x0, y0, x1, y1 = (float(value) for value in box)
    except (TypeError, ValueError):
        return False
    return all(math.isfinite(v) for v in (x0, y0, x1, y1)) and x0 != x1 and y0 != y1


def inherited_box(page):
    node = page.get("/Parent")
    seen = set()
    for _ in range(MAX_DEPTH):
        if not isinstance(node, Dictionary) or object_key(node) in seen:
            return None
        seen.add(object_key(node))
        box = node.get("/MediaBox")
        if box is not None and valid_box(box):
            return Array([value for value in box])
        node = node.get("/Parent")
    return None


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


# The name trees a reader may look a name up in, as the user would call each.
NAME_TREES = {"/Dests": "named destinations", "/EmbeddedFiles": "attached files", "/JavaScript": "scripts",
              "/AP": "named appearances", "/Pages": "named pages", "/Templates": "page templates",
              "/IDS": "web-capture identifiers", "/URLS": "web-capture addresses",
              "/AlternatePresentations": "alternate presentations", "/Renditions": "renditions"}


def mend_loops(pdf, proto, label):
    """Name trees that loop back on themselves, nest absurdly deep or hold nodes that are no
    nodes are rebuilt as one flat list of what they hold; bookmarks that loop are cut where the
    loop starts. Other programs that read the file (Ghostscript) may follow such a loop for ever
    or crash on it. Answers how many structures were mended."""
    mended = 0
    try:
        names = pdf.Root.get("/Names")
        for key in list(names.keys()) if isinstance(names, Dictionary) else []:
            tree = names.get(key)
            if isinstance(tree, Dictionary) and rebuild_name_tree(pdf, names, key, tree):
                proto.warning(f"{label}: the list of {NAME_TREES.get(key, key[1:])} looped back on itself "
                              "or was broken; it was rebuilt from the entries it holds")
                mended += 1
        if cut_outline_loops(pdf):
            proto.warning(f"{label}: the bookmarks looped back on themselves; the loop was cut")
            mended += 1
    except DAMAGE as exc:
        raise damaged(exc, pdf.filename)
    return mended


def rebuild_name_tree(pdf, names, key, tree):
    """Walks one name tree; answers whether it had to be rebuilt (and rebuilds it)."""
    pairs = {}
    seen = set()
    broken = False
    stack = [(tree, 0)]
    while stack:
        node, depth = stack.pop()
        node_key = object_key(node)
        if not isinstance(node, Dictionary) or node_key in seen or depth > MAX_DEPTH or len(seen) > MAX_OUTLINE_ITEMS:
            broken = True
            continue
        seen.add(node_key)
        listed = node.get("/Names")
        if isinstance(listed, pikepdf.Array):
            for i in range(0, len(listed) - 1, 2):
                if isinstance(listed[i], pikepdf.String):
                    pairs.setdefault(bytes(listed[i]), listed[i + 1])
        kids = node.get("/Kids")
        if isinstance(kids, pikepdf.Array):
            stack.extend((kid, depth + 1) for kid in reversed(list(kids)))
    if not broken:
        return False
    flat = Array()
    for name in sorted(pairs):
        flat.append(pikepdf.String(name))
        flat.append(pairs[name])
    names[key] = pdf.make_indirect(Dictionary(Names=flat))
    return True


def cut_outline_loops(pdf):
    """Removes every /First or /Next link of the bookmarks that leads back to a bookmark already
    met; answers whether there was one."""
    outlines = pdf.Root.get("/Outlines")
    if not isinstance(outlines, Dictionary):
        return False
    seen = {object_key(outlines)}
    cut = False
    stack = [outlines]
    while stack and len(seen) < MAX_OUTLINE_ITEMS:
        item = stack.pop()
        for link in ("/First", "/Next"):
            target = item.get(link)
            if not isinstance(target, Dictionary):
                continue
            if object_key(target) in seen:
                del item[link]
                cut = True
                continue
            seen.add(object_key(target))
            stack.append(target)
    return cut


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
        raise WorkerError(INVALID_INPUT, "Damaged PDF: part of it cannot be written again",
                          detail=library_detail(exc, pdf.filename))
