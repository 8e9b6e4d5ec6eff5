"""Merge: the members' pages in the given order, with a bookmark per file, each file's own
outline beneath it, blank pages after odd-length files, the document title and the form fields of
every file (renamed where two files use the same name)."""

import os

import pikepdf
from pikepdf import Array, Dictionary, Name, OutlineItem, String

from . import pdf as pdfs
from .errors import OK, no_pages


def run(request, proto):
    inputs = request.paths("inputs")
    output = request.path("output")
    options = request.section("options")
    bookmarks = options.boolean("bookmarks", True)
    keep_outlines = options.boolean("keepOutlines", True)
    blank_after_odd = options.boolean("blankAfterOdd", False)
    title = options.optional_string("title")

    sources = []
    for path in inputs:
        label = os.path.basename(path)
        src = pdfs.open_pdf(path, proto, member=label)
        count = pdfs.page_count(src, label, proto, member=label)
        if count == 0:
            # What a repair leaves of a cut-off file: merged, its content would silently be missing.
            raise no_pages(path, member=label)
        sources.append((path, src, count))
    total = sum(count for _, _, count in sources)
    proto.stage("Merging", total, "page")

    out = pikepdf.new()
    fields = FormFields(out)
    outline = []
    merged = 0
    for path, src, count in sources:
        label = os.path.basename(path)
        try:
            first = len(out.pages)
            dests = pdfs.Destinations(src)
            make_link_dests_explicit(src, dests)
            out.pages.extend(src.pages)
            kept = convert_outline(out, src, pdfs.read_outline(src, dests), first) if keep_outlines else []
            fields.add(src, proto, label)
        except pdfs.DAMAGE as exc:
            raise pdfs.damaged(exc, path, member=label)
        if bookmarks:
            item = OutlineItem(os.path.splitext(label)[0], first)
            item.children.extend(kept)
            outline.append(item)
        else:
            outline.extend(kept)
        # A blank page after every odd-length file, the last one included, so that each file
        # fills whole sheets when printed on both sides.
        if blank_after_odd and count % 2 == 1:
            add_blank_like(out, out.pages[-1])
        merged += count
        proto.progress(merged)

    proto.stage("Saving", len(out.pages), "page")
    fields.finish()
    if outline:
        with out.open_outline() as root:
            root.root.extend(outline)
    if title is None:
        title = pdfs.document_title(sources[0][1])
    if title:
        out.docinfo[Name.Title] = String(title)
    pdfs.save_pdf(out, output)
    extra = {"fileCount": len(inputs), "pageCount": len(out.pages), "fieldsRenamed": fields.renamed}
    return OK, "", extra


def make_link_dests_explicit(src, dests):
    """Links that name their target rely on the file's name tree, which a merged file does not
    carry over: point them at the page itself, which is copied with the pages."""
    for page in src.pages:
        annots = page.obj.get("/Annots")
        if not isinstance(annots, Array):
            continue
        for annot in annots:
            if not isinstance(annot, Dictionary) or annot.get("/Subtype") != Name.Link:
                continue
            dest = annot.get("/Dest")
            action = annot.get("/A")
            named_action = isinstance(action, Dictionary) and action.get("/S") == Name.GoTo and isinstance(
                action.get("/D"), (Name, String))
            if isinstance(dest, (Name, String)) or named_action:
                explicit = dests.explicit(annot)
                if explicit is None:
                    continue
                if named_action:
                    action.D = explicit
                else:
                    annot.Dest = explicit


def convert_outline(out, src, nodes, first):
    """The file's bookmarks rebuilt in the merged file, pointing at the copied pages."""
    items = []
    for node in nodes:
        item = OutlineItem(node.title)
        if node.page is not None:
            item.destination = destination(out, node, first)
        else:
            action = node.item.get("/A")
            if isinstance(action, Dictionary) and action.get("/S") == Name.URI:
                item.action = out.copy_foreign(action if action.is_indirect else src.make_indirect(action))
        item.children.extend(convert_outline(out, src, node.children, first))
        items.append(item)
    return items


def destination(out, node, first):
    """The bookmark's own view (zoom, position) on the copied page; a plain fit without one."""
    page = out.pages[first + node.page].obj
    rest = []
    dest = node.item.get("/Dest")
    action = node.item.get("/A")
    if dest is None and isinstance(action, Dictionary):
        dest = action.get("/D")
    if isinstance(dest, Array):
        rest = [value for value in list(dest)[1:] if not _indirect(value)]
    if not rest or not isinstance(rest[0], Name):
        rest = [Name.Fit]
    return Array([page] + rest)


def _indirect(value):
    try:
        return value.is_indirect
    except AttributeError:
        return False


def add_blank_like(out, page):
    box = page.obj.get("/MediaBox")
    try:
        x0, y0, x1, y1 = (float(v) for v in box)
        size = (abs(x1 - x0), abs(y1 - y0))
    except (TypeError, ValueError):
        size = (612.0, 792.0)
    blank = out.add_blank_page(page_size=size)
    rotate = page.obj.get("/Rotate")
    if isinstance(rotate, int):
        blank.obj.Rotate = int(rotate)


class FormFields:
    """Collects every member's form fields into the merged file's form. Two files may both have
    a field "Name": fields with one name share one value, so the later ones are renamed."""

    def __init__(self, out):
        self.out = out
        self.fields = []
        self.names = set()
        self.renamed = 0
        self.resources = None
        self.appearance = None
        self.need_appearances = False

    def add(self, src, proto, label):
        acroform = src.Root.get("/AcroForm")
        if not isinstance(acroform, Dictionary):
            return
        listed = acroform.get("/Fields")
        if not isinstance(listed, Array):
            return
        if "/XFA" in acroform:
            proto.warning(f"{label}: its dynamic (XFA) form cannot be merged; the plain form fields are kept")
        for field in listed:
            if not isinstance(field, Dictionary):
                continue
            copy = self.out.copy_foreign(field if field.is_indirect else src.make_indirect(field))
            name = str(copy.get("/T", ""))
            if name:
                if name in self.names:
                    name = self._free_name(name)
                    copy.T = String(name)
                    self.renamed += 1
                self.names.add(name)
            self.fields.append(copy)
        if pdfs.is_signed(src):
            proto.warning(f"{label} is digitally signed; its signature does not carry over into the merged file")
        self._merge_resources(src, acroform)

    def _free_name(self, name):
        k = 2
        while f"{name}_{k}" in self.names:
            k += 1
        return f"{name}_{k}"

    def _merge_resources(self, src, acroform):
        if acroform.get("/NeedAppearances") is True:
            self.need_appearances = True
        if self.appearance is None and isinstance(acroform.get("/DA"), String):
            self.appearance = String(bytes(acroform.DA))
        resources = acroform.get("/DR")
        if not isinstance(resources, Dictionary):
            return
        copied = self.out.copy_foreign(resources if resources.is_indirect else src.make_indirect(resources))
        if self.resources is None:
            self.resources = copied
            return
        for category in copied.keys():
            theirs = copied[category]
            ours = self.resources.get(category)
            if isinstance(theirs, Dictionary) and isinstance(ours, Dictionary):
                for key in theirs.keys():
                    if key not in ours:
                        ours[key] = theirs[key]
            elif ours is None:
                self.resources[category] = theirs

    def finish(self):
        if not self.fields:
            return
        form = Dictionary(Fields=Array(self.fields))
        if self.resources is not None:
            form.DR = self.resources
        if self.appearance is not None:
            form.DA = self.appearance
        if self.need_appearances:
            form.NeedAppearances = True
        self.out.Root.AcroForm = self.out.make_indirect(form)
