"""Small PDFs made on the fly for the worker tests: text pages (PyMuPDF), scans (Pillow and
img2pdf), outlines, forms and signatures (pikepdf)."""

import io
import os

import fitz
import img2pdf
import pikepdf
from PIL import Image, ImageDraw, ImageFont

FONT_CANDIDATES = (
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
)


def font(size):
    for path in FONT_CANDIDATES:
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return ImageFont.load_default()


def text_pdf(path, pages, title=None, size=(595, 842)):
    """One page per entry of `pages`; an entry is a text (lines at the left margin), a list of
    (x, y, text) placements, or None for a page without text."""
    doc = fitz.open()
    for content in pages:
        page = doc.new_page(width=size[0], height=size[1])
        if content is None:
            continue
        if isinstance(content, str):
            content = [(72, 72 + 14 * i, line) for i, line in enumerate(content.split("\n"))]
        for x, y, text in content:
            page.insert_text((x, y), text, fontsize=11)
    if title:
        doc.set_metadata({"title": title})
    doc.save(path)
    doc.close()
    return path


def scan_image(lines, dpi=300, width_in=8.27, height_in=11.69, colour=False, noise=False):
    width, height = int(width_in * dpi), int(height_in * dpi)
    image = Image.new("RGB" if colour else "L", (width, height), "white")
    draw = ImageDraw.Draw(image)
    face = font(int(dpi * 0.25))
    for i, line in enumerate(lines):
        draw.text((int(dpi * 0.8), int(dpi * (0.8 + 0.45 * i))), line, fill="black", font=face)
    if colour:
        draw.rectangle([width // 2, height // 2, width // 2 + dpi, height // 2 + dpi], fill=(200, 40, 40))
    if noise:
        # Paper grain: what makes real scans large and what a re-encode at lower resolution saves.
        import random

        rng = random.Random("\n".join(lines))  # pages with other text get other grain
        pixels = image.load()
        for _ in range(width * height // 40):
            x, y = rng.randrange(width), rng.randrange(height)
            pixels[x, y] = (rng.randrange(150, 256),) * 3 if colour else rng.randrange(150, 256)
    return image


def scan_pdf(path, pages, dpi=300, fmt="JPEG", quality=92, **kwargs):
    """A scanned document: each entry of `pages` is a list of text lines drawn on a page image."""
    images = []
    for lines in pages:
        image = scan_image(lines, dpi=dpi, **kwargs)
        buffer = io.BytesIO()
        if fmt == "JPEG":
            image.save(buffer, "JPEG", quality=quality, dpi=(dpi, dpi))
        else:
            image.save(buffer, fmt, dpi=(dpi, dpi))
        images.append(buffer.getvalue())
    with open(path, "wb") as out:
        out.write(img2pdf.convert(images))
    return path


def add_outline(path, entries):
    """entries: (title, page index, [children entries]) nested."""
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        with pdf.open_outline() as outline:
            def build(items):
                result = []
                for title, page, children in items:
                    item = pikepdf.OutlineItem(title, page)
                    item.children.extend(build(children))
                    result.append(item)
                return result

            outline.root.extend(build(entries))
        pdf.save(path)
    return path


def add_text_field(path, name, page=0, value="x"):
    """A form text field with one widget on `page`."""
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        widget = pdf.make_indirect(pikepdf.Dictionary(
            Type=pikepdf.Name.Annot, Subtype=pikepdf.Name.Widget, FT=pikepdf.Name.Tx,
            T=pikepdf.String(name), V=pikepdf.String(value), Rect=[72, 600, 272, 620],
            P=pdf.pages[page].obj,
        ))
        pdf.pages[page].obj.Annots = pdf.make_indirect(pikepdf.Array([widget]))
        acro = pdf.Root.get("/AcroForm")
        if acro is None:
            pdf.Root.AcroForm = pikepdf.Dictionary(Fields=pikepdf.Array())
            acro = pdf.Root.AcroForm
        acro.Fields.append(widget)
        pdf.save(path)
    return path


def add_signature(path):
    """A signature field holding a (fake) signature value: what makes a file count as signed."""
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        sig_value = pdf.make_indirect(pikepdf.Dictionary(
            Type=pikepdf.Name.Sig, Filter=pikepdf.Name("/Adobe.PPKLite"),
            Contents=pikepdf.String(b"\0" * 16), ByteRange=[0, 0, 0, 0],
        ))
        field = pdf.make_indirect(pikepdf.Dictionary(
            Type=pikepdf.Name.Annot, Subtype=pikepdf.Name.Widget, FT=pikepdf.Name.Sig,
            T=pikepdf.String("Signature1"), V=sig_value, Rect=[0, 0, 0, 0], P=pdf.pages[0].obj,
        ))
        pdf.pages[0].obj.Annots = pdf.make_indirect(pikepdf.Array([field]))
        pdf.Root.AcroForm = pikepdf.Dictionary(Fields=pikepdf.Array([field]), SigFlags=3)
        pdf.save(path)
    return path


def encrypt(path, out, user="view", owner="master"):
    with pikepdf.open(path) as pdf:
        pdf.save(out, encryption=pikepdf.Encryption(user=user, owner=owner))
    return out


def cut_pdf(path):
    """A scan cut off in the middle of its picture, as an interrupted copy leaves it: the file
    opens after repair, with no pages left."""
    scan_pdf(path, [["cut off"]], dpi=100)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as out:
        out.write(data[: len(data) // 2])
    return path
