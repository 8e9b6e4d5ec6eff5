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


# ---- images as a PDF stores them ----------------------------------------------------------------

def image_stream_pdf(path, streams, dpi=300):
    """One page per image stream, the image filling its page at `dpi`. Each entry of `streams` is
    (data, width, height, entries): the stream's bytes as stored and its dictionary's other
    entries (Filter, ColorSpace, DecodeParms ...), written as they are."""
    pdf = pikepdf.new()
    for data, width, height, entries in streams:
        width_pt, height_pt = width * 72 / dpi, height * 72 / dpi
        image = pdf.make_stream(data, Type=pikepdf.Name.XObject, Subtype=pikepdf.Name.Image, Width=width,
                                Height=height, BitsPerComponent=8, **entries)
        page = pdf.add_blank_page(page_size=(width_pt, height_pt))
        page.obj.Resources = pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=image))
        page.obj.Contents = pdf.make_stream(f"q {width_pt:.4f} 0 0 {height_pt:.4f} 0 0 cm /Im0 Do Q".encode())
    pdf.save(path, compress_streams=False)
    return path


def jpeg_bytes(image, **options):
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", **dict({"quality": 90}, **options))
    return buffer.getvalue()


def png_rows(image):
    """The image's pixels as a PNG stores them: rows led by their filter bytes, deflated; in a PDF
    that is Flate with PNG predictors."""
    import struct

    buffer = io.BytesIO()
    image.save(buffer, "PNG")
    data, pos, rows = buffer.getvalue(), 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            rows.append(data[pos + 8:pos + 8 + length])
        pos += 12 + length
    return b"".join(rows)


def tiff_rows(image):
    """The image's pixels with each one stored as its difference to its left neighbour (the TIFF
    predictor), undeflated."""
    from PIL import ImageChops

    left = Image.new(image.mode, image.size)
    left.paste(image.crop((0, 0, image.width - 1, image.height)), (1, 0))
    return ImageChops.subtract_modulo(image, left).tobytes()


def photo_image(width, height, seed=1):
    """A photograph's kind of picture: smooth light and shade, edges, and grain in every channel,
    so that nearly every pixel has a colour of its own."""
    import random

    rng = random.Random(seed)
    red = Image.linear_gradient("L").resize((width, height))
    green = Image.radial_gradient("L").resize((width, height))
    blue = red.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
    image = Image.merge("RGB", (red, green, blue))
    draw = ImageDraw.Draw(image)
    for _ in range(12):
        x, y, r = rng.randrange(width), rng.randrange(height), rng.randrange(10, max(11, width // 6))
        draw.ellipse([x - r, y - r, x + r, y + r], fill=tuple(rng.randrange(256) for _ in range(3)))
    from PIL import ImageFilter

    image = image.filter(ImageFilter.GaussianBlur(2))
    grain = Image.merge("RGB", [Image.effect_noise((width, height), 24) for _ in range(3)])
    return Image.blend(image, grain, 0.15)


def screenshot_image(width=1200, height=800, seed=0):
    """An application window as a screen shows it: flat panels and bars, anti-aliased text and a
    line chart, so thousands of colours, nearly all pixels in a few of them. Another `seed` shows
    other figures."""
    scale = 2
    doc = fitz.open()
    page = doc.new_page(width=width / scale, height=height / scale)
    w, h = width / scale, height / scale
    page.draw_rect(fitz.Rect(0, 0, w, 26), color=None, fill=(0.18, 0.28, 0.55))
    page.insert_text((10, 18), "Quarterly figures - Dashboard", fontsize=12, color=(1, 1, 1))
    page.draw_rect(fitz.Rect(0, 26, w * 0.3, h), color=None, fill=(0.93, 0.94, 0.96))
    for i in range(int((h - 60) // 16)):
        page.insert_text((10, 50 + 16 * i), f"Item {i + 1}: {1000 + 37 * i + seed} units", fontsize=9)
    left, bottom = w * 0.35, h * 0.85
    points = [fitz.Point(left + i * (w * 0.6 / 11), bottom - 40 - 120 * abs(((i * 7 + seed) % 10) / 10))
              for i in range(12)]
    page.draw_polyline(points, color=(0.8, 0.1, 0.1), width=2)
    for i in range(6):
        x = left + i * (w * 0.6 / 6)
        page.draw_rect(fitz.Rect(x, bottom - 25 * ((i + seed) % 6 + 1), x + w * 0.06, bottom), color=None,
                       fill=(0.1, 0.45 + 0.08 * i, 0.3))
    page.draw_circle(fitz.Point(w * 0.5, h * 0.25), min(w, h) * 0.1, color=(0, 0, 0), fill=(0.95, 0.7, 0.1))
    pix = page.get_pixmap(matrix=fitz.Matrix(scale, scale), alpha=False)
    doc.close()
    return Image.frombytes("RGB", (pix.width, pix.height), pix.samples)


def report_pdf(path, pages=6, chart_dpi=300, photo=True):
    """A report as office software exports it: pages of text with vector charts, and charts and a
    photograph placed as pictures at print resolution (PNG charts, a JPEG photograph)."""
    doc = fitz.open()
    for number in range(pages):
        page = doc.new_page(width=595, height=842)
        page.insert_text((72, 72), f"Annual report, section {number + 1}", fontsize=18)
        for i in range(18):
            page.insert_text((72, 110 + 14 * i), f"Line {i} of the narrative for section {number + 1}: "
                             "figures, commentary and notes.", fontsize=10)
        box = fitz.Rect(72, 400, 523, 700)
        if number % 3 == 0:
            for i in range(8):
                page.draw_rect(fitz.Rect(90 + 52 * i, 680 - 30 * ((i * 5) % 9 + 1), 125 + 52 * i, 680),
                               color=None, fill=(0.2, 0.4 + 0.05 * i, 0.7))
        else:
            shot = screenshot_image(int(box.width * chart_dpi / 72), int(box.height * chart_dpi / 72), seed=number)
            buffer = io.BytesIO()
            shot.save(buffer, "PNG")
            page.insert_image(box, stream=buffer.getvalue())
        if photo and number == 1:
            picture = photo_image(int(3 * chart_dpi), int(2 * chart_dpi))
            page.insert_image(fitz.Rect(72, 720, 72 + 3 * 72 * 0.5, 720 + 2 * 72 * 0.5),
                              stream=jpeg_bytes(picture, quality=92))
    doc.save(path, deflate=True)
    doc.close()
    return path


RECEIPT = ["CORNER GROCERY", "12 Mill Lane, Ashford", "", "Milk 2L              3.49", "Brown bread          2.15",
           "Apples 1kg           2.80", "Cheddar 400g         4.25", "", "TOTAL               12.69",
           "CARD                12.69", "", "Thank you for shopping"]


def receipt_scan(path, blank_after=True, dpi=200):
    """A till receipt as a phone or a sheet-fed scanner takes it: a narrow strip of greyish
    thermal paper with faded monospaced print, a little tilted, grainy and JPEG-compressed; with
    `blank_after`, a second page that is only the grain of an empty sheet."""
    import random

    from PIL import ImageFilter

    mono = "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf"
    face = ImageFont.truetype(mono, int(dpi * 0.13)) if os.path.exists(mono) else font(int(dpi * 0.13))
    width, height = int(3.15 * dpi), int(5.5 * dpi)
    strip = Image.new("L", (width, height), 228)
    draw = ImageDraw.Draw(strip)
    for i, line in enumerate(RECEIPT):
        draw.text((int(dpi * 0.2), int(dpi * (0.4 + 0.28 * i))), line, fill=70, font=face)
    strip = strip.rotate(1.2, resample=Image.BICUBIC, fillcolor=228, expand=False).filter(ImageFilter.GaussianBlur(0.6))
    pages = [strip, Image.new("L", (width, height), 228)] if blank_after else [strip]
    images = []
    # Seeded by the file's name alone, so every run makes the same grain wherever it is written:
    # grain of another seed can now and then read as a word.
    rng = random.Random(os.path.basename(path))
    for image in pages:
        pixels = image.load()
        for _ in range(width * height // 12):
            x, y = rng.randrange(width), rng.randrange(height)
            pixels[x, y] = max(0, min(255, pixels[x, y] + rng.randint(-40, 25)))
        buffer = io.BytesIO()
        image.save(buffer, "JPEG", quality=70, dpi=(dpi, dpi))
        images.append(buffer.getvalue())
    with open(path, "wb") as out:
        out.write(img2pdf.convert(images))
    return path
