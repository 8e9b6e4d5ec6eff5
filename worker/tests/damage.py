"""Damaged variants of ordinary PDFs, as users meet them: cut-off downloads, flipped bits, broken
cross-reference tables, page trees pointing at things that are not pages, absurd nesting, wrong or
unknown filters, and small files that hold enormous images.

Everything is made from fixed seeds, so a failing variant can be made again by its name."""

import io
import os
import random
import re
import zlib

import pikepdf
from pikepdf import Array, Dictionary, Name, String

import pdfgen

SAVE = dict(object_stream_mode=pikepdf.ObjectStreamMode.disable, stream_decode_level=pikepdf.StreamDecodeLevel.none,
            compress_streams=False)
# Far beyond what any reader nests: qpdf gives up past 500 levels, Python's own limit is 1000.
DEEP = 5000
HUGE_SIDE = 20_000


class Variant:
    """One damaged file: `pages` is the page count a repair should arrive at when the damage
    leaves it knowable, else None (then it is the count the file's page tree lists); `seed_pages`
    the count of the file it was made from."""

    def __init__(self, name, path, damage, pages, seed_pages):
        self.name = name
        self.path = path
        self.damage = damage
        self.pages = pages
        self.seed_pages = seed_pages

    def __repr__(self):
        return self.name


# ---- the ordinary files everything starts from -------------------------------------------------

def letter(path):
    """Text pages with a title, nested bookmarks, a named and an explicit link, and a form field."""
    pdfgen.text_pdf(path, [f"Letter page {i}\nSome words on the page\nand a closing line" for i in range(1, 5)],
                    title="A letter")
    pdfgen.add_outline(path, [("Opening", 0, [("Detail", 1, [])]), ("Closing", 3, [])])
    pdfgen.add_text_field(path, "Name", page=2)
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        pdf.Root.Names = Dictionary(Dests=Dictionary(Names=Array([String("end"), Array([pdf.pages[3].obj, Name.Fit])])))
        link = Dictionary(Type=Name.Annot, Subtype=Name.Link, Rect=[72, 700, 200, 720], Dest=String("end"))
        jump = Dictionary(Type=Name.Annot, Subtype=Name.Link, Rect=[72, 680, 200, 700],
                          A=Dictionary(S=Name.GoTo, D=Array([pdf.pages[1].obj, Name.Fit])))
        pdf.pages[0].obj.Annots = pdf.make_indirect(Array([pdf.make_indirect(link), pdf.make_indirect(jump)]))
        pdf.save(path, **SAVE)
    return path


def scan(path):
    pdfgen.scan_pdf(path, [["A scanned page", "with grain on it"], ["The second scan"]], dpi=72, noise=True)
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        pdf.save(path, **SAVE)
    return path


def chart(path):
    """A flat-colour picture stored losslessly (with a PNG predictor), a thumbnail, and text."""
    from PIL import Image, ImageDraw

    picture = Image.new("RGB", (400, 300), "white")
    draw = ImageDraw.Draw(picture)
    for i, colour in enumerate(((200, 30, 30), (30, 120, 200), (40, 160, 60))):
        draw.rectangle([40 + 110 * i, 280 - 80 * (i + 1), 120 + 110 * i, 280], fill=colour)
    buffer = io.BytesIO()
    picture.save(buffer, "PNG")
    with open(path, "wb") as out:
        out.write(pdfgen.img2pdf.convert([buffer.getvalue()]))
    text = pdfgen.text_pdf(path + ".text.pdf", ["Figure 1: three bars", "Notes on the figure"])
    with pikepdf.open(path, allow_overwriting_input=True) as pdf, pikepdf.open(text) as words:
        pdf.pages.extend(words.pages)
        thumb = pikepdf.Stream(pdf, zlib.compress(b"\x80" * 16 * 12 * 3))
        thumb.Width, thumb.Height, thumb.BitsPerComponent = 16, 12, 8
        thumb.ColorSpace, thumb.Filter = Name.DeviceRGB, Name.FlateDecode
        pdf.pages[0].obj.Thumb = thumb
        pdf.save(path, **SAVE)
    os.remove(text)
    return path


def packed(path):
    """Text and a scan with its objects in compressed object streams and a cross-reference
    stream, as most writers of today save them."""
    words = pdfgen.text_pdf(path + ".a.pdf", ["Packed text page", "Another packed page", "A third one"])
    picture = pdfgen.scan_pdf(path + ".b.pdf", [["A packed scan"]], dpi=72)
    with pikepdf.open(words) as pdf, pikepdf.open(picture) as other:
        pdf.pages.extend(other.pages)
        pdf.save(path, object_stream_mode=pikepdf.ObjectStreamMode.generate)
    os.remove(words)
    os.remove(picture)
    return path


def plain(path):
    """Uncompressed streams, so damage lands in readable content rather than in Flate data."""
    pdfgen.text_pdf(path, ["Plain page one", "Plain page two", None])
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        pdf.save(path, compress_streams=False, stream_decode_level=pikepdf.StreamDecodeLevel.generalized,
                 object_stream_mode=pikepdf.ObjectStreamMode.disable)
    return path


SEEDS = {"letter": letter, "scan": scan, "chart": chart, "packed": packed, "plain": plain}


# ---- damage to the bytes -------------------------------------------------------------------------

def stream_spans(data):
    """(start, end) of every stream's data."""
    spans = []
    for found in re.finditer(rb"stream\r?\n", data):
        end = data.find(b"endstream", found.end())
        if end > found.end() and not data[found.start() - 3:found.start()] == b"end":
            spans.append((found.end(), end))
    return spans


def truncated(data, rng):
    return data[: max(16, int(len(data) * rng.uniform(0.05, 0.97)))]


def holed(data, rng):
    """A piece missing from the middle, as a copy that lost a block leaves it: the end (and its
    cross-reference table) is still there, every offset after the hole is wrong."""
    start = rng.randrange(len(data) // 8, len(data) // 2)
    return data[:start] + data[start + rng.randrange(16, max(17, len(data) // 4)):]


def page_spans(data):
    """(start, end) of every page object stored as plain text."""
    spans = []
    for found in re.finditer(rb"(?m)^\d+ \d+ obj\b", data):
        end = data.find(b"endobj", found.end())
        if end > 0 and re.search(rb"/Type\s*/Page(?![s\w])", data[found.end():end]) \
                and b"stream" not in data[found.end():end]:
            spans.append((found.start(), end + len(b"endobj")))
    return spans


def overwritten(data, rng):
    """A few bytes of one page object overwritten, as a bad sector or a faulty copy leaves it;
    None for a file whose pages are all packed in object streams."""
    spans = page_spans(data)
    if not spans:
        return None
    start, end = rng.choice(spans)
    out = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        at = rng.randrange(start, end)
        for i in range(min(rng.randint(1, 4), end - at)):
            out[at + i] = rng.randrange(256)
    return bytes(out)


def flipped(data, rng):
    out = bytearray(data)
    spans = stream_spans(data) or [(0, len(data))]
    for _ in range(rng.randint(1, 24)):
        start, end = rng.choice(spans)
        if end > start:
            at = rng.randrange(start, end)
            out[at] ^= 1 << rng.randrange(8)
    return bytes(out)


def xref_damaged(data, rng, how):
    start = data.rfind(b"startxref")
    table = data.rfind(b"\nxref")
    if how == "offsets" and table >= 0:
        # Every offset moved: each object is found a little off its place.
        delta = rng.choice((-7, -1, 3, 11, 100))

        def shift(found):
            return b"%010d %s" % (max(0, int(found.group(1)) + delta), found.group(2))

        end = data.find(b"trailer", table)
        return data[:table] + re.sub(rb"(\d{10}) (\d{5} n)", shift, data[table:end]) + data[end:]
    if how == "startxref" and start >= 0:
        return data[:start] + b"startxref\n%d\n%%%%EOF\n" % rng.randrange(len(data) * 2)
    if how == "garbage":
        # Random bytes over the table (or the cross-reference stream) and the trailer.
        at = table if table >= 0 else max(0, start - 300)
        out = bytearray(data)
        for i in range(at, min(len(out), at + rng.randint(20, 200))):
            out[i] = rng.randrange(256)
        return bytes(out)
    if how == "no-trailer":
        cut = data.rfind(b"trailer")
        return data[:cut] if cut > 0 else data[: max(16, start)]
    if how == "no-table":
        return re.sub(rb"\nxref\n.*?trailer", b"\n", data, flags=re.S) if table >= 0 else data[: max(16, start)]
    return data


# ---- damage to the structure ---------------------------------------------------------------------

def kids_damaged(pdf, how, rng):
    """One page-tree entry replaced by something that is not a page; answers the pages left."""
    kids = pdf.Root.Pages.Kids
    index = rng.randrange(len(kids))
    count = len(kids)
    if how == "integer":
        kids[index] = 42
    elif how == "string":
        kids[index] = String("page")
    elif how == "null":
        kids[index] = None
    elif how == "name":
        kids[index] = Name.Page
    elif how == "array":
        kids[index] = Array([1, 2, 3])
    elif how == "info":
        # A dictionary that is not a page at all; readers take it as an empty page.
        kids[index] = pdf.make_indirect(Dictionary(Producer=String("nobody")))
        return count
    elif how == "loop":
        kids[index] = pdf.Root.Pages  # the page tree contains itself
    elif how == "deep-box":
        # qpdf discards the whole page past 500 levels; it has to come back with another size.
        kids[index].MediaBox = nested_array(600)
        return count
    elif how == "deep-page":
        # A key of no importance nested as deep, inside the page dictionary itself.
        kids[index].PieceInfo = nested_dictionary(600)
        return count
    return count - 1


# Stands for a value nested too deep to build as objects; put in as text after saving.
DEEP_MARK = Name("/QlxDeepValue")
DEEP_TEXT = {
    "annots": b"[" * DEEP + b"0" + b"]" * DEEP,
    "resources": b"<< /Nested " * DEEP + b"<< >>" + b" >>" * DEEP,
}


def with_text(data, mark, text):
    """`data` with `mark` replaced by `text`, and its cross-reference table made to fit again."""
    data = data.replace(mark, text)
    offsets = {int(m.group(1)): m.start(1) for m in re.finditer(rb"(?m)^(\d+) 0 obj", data)}
    table = data.rfind(b"\nxref\n") + 1
    trailer = data.find(b"trailer", table)
    size = max(offsets) + 1
    rows = [b"0000000000 65535 f \n"] + [b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
                                        for n in range(1, size)]
    end = data.find(b"startxref", trailer)
    return data[:table] + b"xref\n0 %d\n" % size + b"".join(rows) + data[trailer:end] + b"startxref\n%d\n%%%%EOF\n" % table


def nested_array(depth):
    value = Array([0, 0, 612, 792])
    for _ in range(depth):
        value = Array([value])
    return value


def nested_dictionary(depth):
    value = Dictionary(Private=String("data"))
    for level in range(depth):
        value = Dictionary(Data=value) if level % 2 else Dictionary(Data=Array([value]))
    return value


def deep_damaged(pdf, how):
    """Nesting beyond every reader's limits; answers the pages left when a page is lost to it."""
    page = pdf.pages[0].obj
    if how == "annots":
        page.Annots = pdf.make_indirect(Array([DEEP_MARK]))  # only the annotations are lost
    elif how == "outline":
        # A chain of bookmarks each inside the one before.
        root = Dictionary(Type=Name.Outlines)
        pdf.Root.Outlines = pdf.make_indirect(root)
        node = root
        for level in range(DEEP // 5):
            child = pdf.make_indirect(Dictionary(Title=String(f"Level {level}"), Parent=node,
                                                 Dest=Array([page, Name.Fit])))
            node.First = node.Last = child
            node = child
    elif how == "tree":
        # Page-tree nodes nested inside each other around the real pages.
        node = pdf.Root.Pages
        for _ in range(DEEP // 5):
            node = pdf.make_indirect(Dictionary(Type=Name.Pages, Kids=Array([node]), Count=node.Count))
        pdf.Root.Pages = node
    elif how == "forms":
        # Form XObjects drawing each other hundreds of levels down, the last one drawing the first.
        first = previous = None
        for level in range(300):
            form = pikepdf.Stream(pdf, b"/F Do" if level < 299 else b"0 0 m 10 10 l S")
            form.Type, form.Subtype, form.BBox = Name.XObject, Name.Form, [0, 0, 612, 792]
            form = pdf.make_indirect(form)
            if previous is not None:
                previous.Resources = Dictionary(XObject=Dictionary(F=form))
            first = form if first is None else first
            previous = form
        previous.Resources = Dictionary(XObject=Dictionary(F=first))
        page.Resources = Dictionary(XObject=Dictionary(F=first))
        page.Contents = pdf.make_indirect(pikepdf.Stream(pdf, b"q /F Do Q"))
    elif how == "content":
        # An operand nested far too deep, inside the page's own drawing.
        page.Contents = pdf.make_indirect(pikepdf.Stream(pdf, b"[" * DEEP + b"(x)" + b"]" * DEEP + b" TJ"))
    elif how == "resources":
        # Inside the page itself: qpdf discards the whole page, which must come back without them.
        page.Resources = Dictionary(Nested=DEEP_MARK)
    return None


def filters_damaged(pdf, how):
    """A stream whose filters do not fit its data; answers nothing (pages stay)."""
    page = pdf.pages[0].obj
    target = first_image(pdf) if how.startswith("image-") else None
    if target is None:
        contents = page.Contents
        target = contents[0] if isinstance(contents, Array) else contents
    raw = target.read_raw_bytes()
    if how.endswith("doubled"):
        # The filter named twice for data compressed once.
        filters = target.get("/Filter")
        target.Filter = Array([Name.FlateDecode, Name.FlateDecode]) if filters is None or filters == Name.FlateDecode \
            else Array([filters, filters])
    elif how.endswith("bogus"):
        target.Filter = Name("/NoSuchDecode")
    elif how.endswith("dct"):
        target.write(b"\xff\xd8\xff\xe0 not really a JPEG " * 20, filter=Name.DCTDecode)
    elif how.endswith("predictor"):
        target.write(zlib.compress(raw), filter=Name.FlateDecode,
                     decode_parms=Dictionary(Predictor=15, Columns=7, Colors=5, BitsPerComponent=3))
    elif how.endswith("jbig2"):
        target.write(b"\x97JB2\r\n\x1a\n" + raw[:200], filter=Name.JBIG2Decode)
    elif how.endswith("lzw"):
        target.write(b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01" * 8 + raw[:100], filter=Name.LZWDecode)
    elif how.endswith("ascii85"):
        target.write(b"<~ 9jqo^BlbD-BleB1DJ+*+F(f,q/0JhKF<GL>Cj@.4Gp$d7F!,L7@<6@)/0JDEF<G%<+EV:2F!,O<DJ+*.@<*K0@<6L(Df-\\0Ec5e;DffZ(EZee.Bl.9pF\"AGXBPCsi+DGm>@3BB/F*&OCAfu2/AKYi(DIb:@FD,*)+C]U=@3BN#EcYf8ATD3s@q?d$AftVqCh[NqF<G:8+EV:.+Cf>-FD5W8ARlolDIal(DId<j@<?3r@:F%a+D58'ATD4$Bl@l3De:,-DJs`8ARoFb/0JMK@qB4^F!,R<AKZ&-DfTqBG%G>uD.RTpAKYo'+CT/5+Cei#DII?(E,9)oF*2M7/c~>zz!!", filter=Name.ASCII85Decode)
    return None


def first_image(pdf):
    for page in pdf.pages:
        for _, image in page.images.items():
            return image
    return None


# ---- enormous pictures in small files ------------------------------------------------------------

def huge_image_pdf(path, side=HUGE_SIDE, colour=False, short=False):
    """A page holding a side×side image of flat colour, Flate compressed: about 1/1000 of its
    decoded size on disk. `short`: the stream stops long before the image does."""
    components = 3 if colour else 1
    rows = 4 if short else side
    image_data = flat_deflate(b"\xc8" * (side * components), rows)
    pdf = pikepdf.new()
    image = pikepdf.Stream(pdf, image_data)
    image.Type, image.Subtype = Name.XObject, Name.Image
    image.Width = image.Height = side
    image.ColorSpace = Name.DeviceRGB if colour else Name.DeviceGray
    image.BitsPerComponent, image.Filter = 8, Name.FlateDecode
    page = pdf.add_blank_page(page_size=(612, 792))
    page.obj.Resources = Dictionary(XObject=Dictionary(Im0=pdf.make_indirect(image)))
    page.obj.Contents = pdf.make_indirect(pikepdf.Stream(pdf, b"q 612 0 0 792 0 0 cm /Im0 Do Q"))
    pdf.save(path, compress_streams=False)
    return path


def flat_deflate(row, count):
    """zlib data of `row` repeated `count` times, made without compressing it all: after a full
    flush the compressor forgets what came before, so every repetition compresses to the same
    bytes, and only the checksum needs the whole data."""
    packer = zlib.compressobj(9)
    head = packer.compress(row) + packer.flush(zlib.Z_FULL_FLUSH)
    body = packer.compress(row) + packer.flush(zlib.Z_FULL_FLUSH)
    checksum = 1
    for _ in range(count):
        checksum = zlib.adler32(row, checksum)
    # The last block, then the checksum of all rows (the compressor's own covers only two).
    tail = packer.flush()[:-4]
    return head + body * (count - 1) + tail + checksum.to_bytes(4, "big")


def huge_jpeg_pdf(path, side=HUGE_SIDE):
    """A small JPEG whose header claims side×side pixels: a decoder that trusts the header
    reserves the whole picture before it finds the data missing."""
    from PIL import Image

    buffer = io.BytesIO()
    Image.new("RGB", (320, 240), (90, 140, 200)).save(buffer, "JPEG", quality=80)
    data = buffer.getvalue()
    sof = data.find(b"\xff\xc0")
    data = data[: sof + 5] + side.to_bytes(2, "big") + side.to_bytes(2, "big") + data[sof + 9:]
    pdf = pikepdf.new()
    image = pikepdf.Stream(pdf, data)
    image.Type, image.Subtype, image.Width, image.Height = Name.XObject, Name.Image, side, side
    image.ColorSpace, image.BitsPerComponent, image.Filter = Name.DeviceRGB, 8, Name.DCTDecode
    page = pdf.add_blank_page(page_size=(612, 792))
    page.obj.Resources = Dictionary(XObject=Dictionary(Im0=pdf.make_indirect(image)))
    page.obj.Contents = pdf.make_indirect(pikepdf.Stream(pdf, b"q 612 0 0 792 0 0 cm /Im0 Do Q"))
    pdf.save(path)
    return path


HUGE = {
    "huge-grey": lambda path: huge_image_pdf(path),
    "huge-colour": lambda path: huge_image_pdf(path, colour=True),
    "huge-short": lambda path: huge_image_pdf(path, colour=True, short=True),
    "huge-jpeg-header": huge_jpeg_pdf,
}


# ---- the whole set -------------------------------------------------------------------------------

# How many variants of each kind every seed file gets; each variant draws its own random numbers.
BYTE_DAMAGE = {"truncated": 8, "holed": 6, "flipped": 12, "overwritten": 10}
XREF_DAMAGE = ("offsets", "startxref", "garbage", "no-trailer", "no-table")
KIDS_DAMAGE = ("integer", "string", "null", "name", "array", "info", "loop", "deep-box", "deep-page")
DEEP_DAMAGE = ("annots", "outline", "tree", "forms", "content", "resources")
FILTER_DAMAGE = ("content-doubled", "content-bogus", "content-predictor", "content-lzw", "content-ascii85",
                 "image-doubled", "image-bogus", "image-dct", "image-predictor", "image-jbig2")


def build(folder, seed=20240615):
    """Writes every variant into `folder`; answers the Variant list and the clean seed files."""
    os.makedirs(folder, exist_ok=True)
    variants = []
    seeds = {}
    for seed_name, make in SEEDS.items():
        base = make(os.path.join(folder, f"seed-{seed_name}.pdf"))
        with pikepdf.open(base) as pdf:
            count = len(pdf.pages)
        seeds[seed_name] = (base, count)
        with open(base, "rb") as f:
            data = f.read()

        def add(name, content, damage, pages):
            path = os.path.join(folder, f"{name}.pdf")
            with open(path, "wb") as out:
                out.write(content)
            variants.append(Variant(name, path, damage, pages, count))

        for damage, times in BYTE_DAMAGE.items():
            for k in range(times):
                rng = random.Random(f"{seed}/{seed_name}/{damage}/{k}")
                content = {"truncated": truncated, "holed": holed, "flipped": flipped,
                           "overwritten": overwritten}[damage](data, rng)
                if content is not None:
                    # Only a page object is hit: every page the tree lists is still there to mend.
                    add(f"{seed_name}-{damage}-{k}", content, damage, count if damage == "overwritten" else None)
        for how in XREF_DAMAGE:
            rng = random.Random(f"{seed}/{seed_name}/xref/{how}")
            add(f"{seed_name}-xref-{how}", xref_damaged(data, rng, how), "xref", None)
        for how in KIDS_DAMAGE:
            rng = random.Random(f"{seed}/{seed_name}/kids/{how}")
            variants.append(structural(folder, base, f"{seed_name}-kids-{how}", "kids", count,
                                       lambda pdf, how=how, rng=rng: kids_damaged(pdf, how, rng)))
        for how in DEEP_DAMAGE:
            variants.append(structural(folder, base, f"{seed_name}-deep-{how}", "deep", count,
                                       lambda pdf, how=how: deep_damaged(pdf, how), DEEP_TEXT.get(how)))
        for how in FILTER_DAMAGE:
            variants.append(structural(folder, base, f"{seed_name}-filter-{how}", "filter", count,
                                       lambda pdf, how=how: filters_damaged(pdf, how)))
    for name, make in HUGE.items():
        variants.append(Variant(name, make(os.path.join(folder, f"{name}.pdf")), "huge", 1, 1))
    return variants, seeds


def structural(folder, base, name, damage, count, change, deep_text=None):
    path = os.path.join(folder, f"{name}.pdf")
    with pikepdf.open(base) as pdf:
        pages = change(pdf)
        pdf.save(path, **SAVE)
    if deep_text is not None:
        with open(path, "rb") as f:
            data = with_text(f.read(), bytes(DEEP_MARK), deep_text)
        with open(path, "wb") as out:
            out.write(data)
    return Variant(name, path, damage, count if pages is None else pages, count)
