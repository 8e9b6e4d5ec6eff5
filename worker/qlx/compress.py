"""Compress: images re-encoded and scaled down to the preset's resolution where that makes them
smaller, then the whole file rewritten with compressed object streams. "lossless" leaves images
untouched. A result that is not smaller than the input is never kept (code 6)."""

import contextlib
import math
import os
import re
import zlib

import pikepdf
from pikepdf import Array, Dictionary, Name

from . import pdf as pdfs
from .errors import NOTHING_TO_DO, OK, SIGNED, WorkerError, no_pages

PRESETS = ("lossless", "balanced", "strong", "custom")
# (resolution in dots per inch, JPEG quality) per preset; "custom" takes the request's values.
# Balanced's quality keeps scans at least as faithful as Ghostscript's /ebook makes them (PSNR
# against a careful downsample), in files still a sixth smaller than its.
PRESET_IMAGES = {"balanced": (150, 66), "strong": (100, 40)}
# Images are scaled down only when shown this much sharper than the target: a 160 dpi scan is not
# worth a second generation of JPEG loss for 150 dpi.
DOWNSAMPLE_THRESHOLD = 1.2
# A re-encode is kept only when it saves at least this fraction of the image's size.
MIN_SAVING = 0.05
MIN_PIXELS = 64 * 64
# An image that needs more than this decoded is left as it is: decoding it whole, with the copies
# made while scaling it, would take gigabytes, and several jobs run at once.
MAX_DECODED_BYTES = 256 << 20
# Components per pixel of the device colour spaces; others count as four, the most any has.
COMPONENTS = {"/DeviceGray": 1, "/CalGray": 1, "/Indexed": 1, "/DeviceRGB": 3, "/CalRGB": 3, "/Lab": 3}
MAX_FORM_DEPTH = 12
# At most this many distinct colours make an image "flat" (a chart, a screenshot, line art),
# which stays lossless; grey scans use most of their 256 levels, grey line art only a few.
FLAT_COLOURS = 256
FLAT_GREYS = 32
# With more colours an image may still be flat when its FLAT_COLOURS commonest colours cover this
# share of its pixels, counted on a sample of at most FLAT_SAMPLE_PIXELS in bands of BAND_ROWS
# rows (a multiple of a JPEG's 16-row blocks, so the trial JPEG is like the real one).
FLAT_SHARE = 0.95
FLAT_SAMPLE_PIXELS = 120_000
BAND_ROWS = 16
TRIAL_CHUNK = 16384  # bytes of palette pixels packed between looks at the size so far
# The palette must come out at most this part of the JPEG's size on the sample: a flat picture's
# does by far, while a scan near the line would cost more to write as a palette than it saves.
PALETTE_MARGIN = 0.75
# A reduced image within this fraction (or one pixel) of its target size is not resized again.
SIZE_TOLERANCE = 0.01
# glibc's allocator settings (mallopt): blocks up to KEPT_BLOCK bytes come from the heap rather
# than from the system one by one, and up to KEPT_TOTAL bytes freed at the heap's top stay there.
M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
KEPT_BLOCK = 32 << 20  # the largest the allocator accepts; a 300-dpi A4 colour page is 26 MB
KEPT_TOTAL = 256 << 20
DEFAULT_TRIM_THRESHOLD = 128 << 10
# Resizes by larger factors first average whole pixel blocks down to this many times the target
# size, which looks the same and costs far less than resampling from every source pixel.
REDUCING_GAP = 3.0
# The XMP claim, as an attribute (pdfaid:part="1") or as an element (<pdfaid:part>1<).
PDFA_PART = re.compile(rb"pdfaid:part\s*(?:=\s*[\"']|>)\s*(\d+)")


class Settings:
    def __init__(self, options):
        self.preset = options.choice("preset", PRESETS, "balanced")
        target = options.integer("targetDpi", 36, 600, 150)
        quality = options.integer("jpegQuality", 10, 95, 75)
        self.reduce_colours = options.boolean("reduceColours", True)
        self.remove_metadata = options.boolean("removeMetadata", False)
        self.remove_thumbnails = options.boolean("removeThumbnails", True)
        self.invalidate_signatures = options.boolean("invalidateSignatures", False)
        self.dpi, self.quality = PRESET_IMAGES.get(self.preset, (target, quality))


def run(request, proto):
    source = request.path("input")
    output = request.path("output")
    settings = Settings(request.section("options"))
    label = os.path.basename(source)

    pdf = pdfs.open_pdf(source, proto)
    if not settings.invalidate_signatures and pdfs.is_signed(pdf):
        raise WorkerError(SIGNED, "Digitally signed", {})
    count = pdfs.page_count(pdf, label, proto)
    if count == 0:
        # What a repair leaves of a cut-off file: "compressed", it would replace the original.
        raise no_pages(source)

    # "Images" was announced at start-up; lossless leaves images untouched.
    if settings.preset != "lossless":
        with freed_memory_kept():
            recompress_images(pdf, settings, proto)

    proto.stage("Tidying", count, "page")
    tidy(pdf, settings, proto)
    pikepdf.settings.set_flate_compression_level(9)
    # PDF/A-1 forbids object streams: the file must stay the archive file it claims to be.
    layout = {"object_stream_mode": pikepdf.ObjectStreamMode.disable} if pdfa_part(pdf) == 1 else {}
    if pdf.is_encrypted:
        # An encrypted file keeps its encryption (and so its permissions); qpdf can then not
        # decode and re-encode its streams.
        pdfs.save_pdf(pdf, output, encryption=True, **layout)
    else:
        pdfs.save_pdf(pdf, output, recompress_flate=True, stream_decode_level=pikepdf.StreamDecodeLevel.generalized,
                      **layout)
    proto.progress(count)
    before, after = os.path.getsize(source), os.path.getsize(output)
    if after >= before:
        os.remove(output)
        raise WorkerError(NOTHING_TO_DO, "Already optimized", {})
    proto.log(f"{before} bytes → {after} bytes ({100 - 100 * after / before:.0f}% smaller)")
    return OK, "", {}


def tidy(pdf, settings, proto):
    try:
        pdf.remove_unreferenced_resources()
    except pdfs.DAMAGE as exc:
        proto.warning(f"Unused resources were kept: {exc}")
    if settings.remove_thumbnails:
        for page in pdf.pages:
            if isinstance(page.obj, Dictionary) and "/Thumb" in page.obj:
                del page.obj["/Thumb"]
    if settings.remove_metadata:
        if pdfa_part(pdf) is not None:
            proto.log("Metadata kept: PDF/A files require it")
        else:
            if "/Metadata" in pdf.Root:
                del pdf.Root["/Metadata"]
            if "/Info" in pdf.trailer:
                del pdf.trailer["/Info"]


def pdfa_part(pdf):
    """The part of the PDF/A standard the file claims to follow (1, 2, 3 ...), 0 when its claim
    cannot be read, None when it makes none."""
    metadata = pdf.Root.get("/Metadata")
    if not isinstance(metadata, pikepdf.Stream):
        return None
    try:
        data = metadata.read_bytes()
    except pdfs.DAMAGE:
        return None
    if b"pdfaid:part" not in data:
        return None
    found = PDFA_PART.search(data)
    return int(found.group(1)) if found else 0


# ---- images -------------------------------------------------------------------------------------

def recompress_images(pdf, settings, proto):
    shown = image_resolutions(pdf)
    proto.stage("Images", len(shown), "image")
    faults = pdfs.DAMAGE + image_faults()
    saved = 0
    for done, (key, dpi) in enumerate(shown.items(), 1):
        try:
            image = pdf.get_object(key)
            if not too_large_to_decode(image, key, proto):
                saved += recompress(image, dpi, settings)
        except faults as exc:
            # One undecodable image stays as it was; the rest of the file is still compressed.
            proto.log(f"Image {key[0]} left as it is: {exc}", "DEBUG")
        proto.progress(done)
    if saved:
        proto.log(f"Images: {saved} bytes saved")


def image_faults():
    """What decoding or re-encoding one image can raise when its data is damaged."""
    from PIL import Image
    from pikepdf.models.image import DependencyError, UnsupportedImageTypeError

    return (OSError, SyntaxError, MemoryError, TypeError, Image.DecompressionBombError, UnsupportedImageTypeError,
            DependencyError, NotImplementedError)


def too_large_to_decode(image, key, proto):
    """Whether the image's declared size needs more memory decoded than a job may take; says so
    in a WARNING line, since the file then shrinks less than the user may expect."""
    try:
        width, height = int(image.Width), int(image.Height)
        bits = int(image.get("/BitsPerComponent", 8))
    except (AttributeError, TypeError, ValueError):
        return False  # not an image recompress() would touch
    space = image.get("/ColorSpace")
    family = space[0] if isinstance(space, Array) and len(space) else space
    components = 4
    if family == Name.ICCBased and len(space) > 1 and isinstance(space[1], pikepdf.Stream) \
            and space[1].get("/N") in (1, 3, 4):
        components = int(space[1].N)
    elif isinstance(family, Name):
        components = COMPONENTS.get(str(family), 4)
    size = width * height * components * max(1, min(bits, 16)) // 8
    if size <= MAX_DECODED_BYTES:
        return False
    proto.warning(f"Image {key[0]} ({width}×{height} pixels) left as it is: "
                  f"it would need {size >> 20} MB of memory to decode")
    return True


@contextlib.contextmanager
def freed_memory_kept():
    """Has the C library keep the memory of freed pictures for the next one. By default it hands
    every large block back to the system when it is freed, and the next page's picture is then
    faulted in again, page of memory by page: a fifth of a colour scan's time. What is kept is
    handed back when the images are done. Elsewhere than on glibc this changes nothing."""
    try:
        import ctypes

        libc = ctypes.CDLL(None)
        mallopt, malloc_trim = libc.mallopt, libc.malloc_trim
    except (OSError, AttributeError):
        yield
        return
    mallopt(M_MMAP_THRESHOLD, KEPT_BLOCK)
    mallopt(M_TRIM_THRESHOLD, KEPT_TOTAL)
    try:
        yield
    finally:
        mallopt(M_TRIM_THRESHOLD, DEFAULT_TRIM_THRESHOLD)
        malloc_trim(0)


def image_resolutions(pdf):
    """The lowest resolution (dots per inch) at which each image XObject is shown anywhere, found
    by following the content streams' transformations; images whose use cannot be followed get
    the resolution they would have filling their page."""
    shown = {}
    for page in pdf.pages:
        resources = inherited(page.obj, "/Resources")
        try:
            walk_content(page, resources, (1, 0, 0, 1, 0, 0), shown, 0, set())
        except pdfs.DAMAGE + (TypeError,):
            fill_page_guess(page, resources, shown)
    return shown


def inherited(page, key):
    node, hops = page, 0
    while isinstance(node, Dictionary) and hops < 64:
        if key in node:
            return node[key]
        node, hops = node.get("/Parent"), hops + 1
    return None


def walk_content(content, resources, ctm, shown, depth, active):
    xobjects = resources.get("/XObject") if isinstance(resources, Dictionary) else None
    if not isinstance(xobjects, Dictionary):
        return
    stack = []
    for operands, operator in pikepdf.parse_content_stream(content, "q Q cm Do"):
        op = str(operator)
        if op == "q":
            stack.append(ctm)
        elif op == "Q":
            ctm = stack.pop() if stack else ctm
        elif op == "cm" and len(operands) == 6:
            ctm = multiply(tuple(float(v) for v in operands), ctm)
        elif op == "Do" and operands:
            xobject = xobjects.get(str(operands[0]))
            if not isinstance(xobject, pikepdf.Stream):
                continue
            subtype = xobject.get("/Subtype")
            if subtype == Name.Image:
                record(xobject, ctm, shown)
            elif subtype == Name.Form and depth < MAX_FORM_DEPTH and xobject.objgen not in active:
                matrix = xobject.get("/Matrix")
                form_ctm = multiply(tuple(float(v) for v in matrix), ctm) if isinstance(matrix, Array) and len(matrix) == 6 else ctm
                form_resources = xobject.get("/Resources", resources)
                walk_content(xobject, form_resources, form_ctm, shown, depth + 1, active | {xobject.objgen})


def multiply(m, n):
    a, b, c, d, e, f = m
    A, B, C, D, E, F = n
    return (a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E, e * B + f * D + F)


def record(image, ctm, shown):
    if not image.is_indirect:
        return
    width_pt = math.hypot(ctm[0], ctm[1])
    height_pt = math.hypot(ctm[2], ctm[3])
    try:
        width, height = int(image.Width), int(image.Height)
    except (AttributeError, TypeError, ValueError):
        return
    if width_pt <= 0 or height_pt <= 0:
        return
    dpi = min(width * 72 / width_pt, height * 72 / height_pt)
    key = image.objgen
    shown[key] = min(dpi, shown.get(key, dpi))


def fill_page_guess(page, resources, shown):
    xobjects = resources.get("/XObject") if isinstance(resources, Dictionary) else None
    box = inherited(page.obj, "/MediaBox")
    if not isinstance(xobjects, Dictionary) or not isinstance(box, Array) or len(box) != 4:
        return
    try:
        width_pt = abs(float(box[2]) - float(box[0]))
        height_pt = abs(float(box[3]) - float(box[1]))
    except (TypeError, ValueError):
        return
    for key in xobjects.keys():
        image = xobjects[key]
        if isinstance(image, pikepdf.Stream) and image.get("/Subtype") == Name.Image:
            record(image, (width_pt, 0, 0, height_pt, 0, 0), shown)


def recompress(image, dpi, settings):
    """Replaces one image by a smaller encoding; answers the bytes saved (0: left alone)."""
    if not eligible(image):
        return 0
    # The stored bytes are read once: their length is what a re-encode must beat, and a JPEG is
    # decoded from them directly.
    raw = image.read_raw_bytes()
    original = len(raw)
    width, height = int(image.Width), int(image.Height)
    scale = settings.dpi / dpi if dpi > settings.dpi * DOWNSAMPLE_THRESHOLD else 1.0
    target = (max(1, round(width * scale)), max(1, round(height * scale)))
    picture = decode(image, raw, target)
    del raw
    if picture is None or picture.mode not in ("RGB", "L"):
        return 0
    colours = picture.getcolors(FLAT_COLOURS if picture.mode == "RGB" else FLAT_GREYS)
    picture = downsample(picture, target)
    if colours is not None:
        encoded = encode_flat(picture, image, len(colours), settings)
    elif settings.reduce_colours and picture.mode == "RGB" and palette_pays(picture, settings):
        encoded = encode_palette(picture, image, FLAT_COLOURS, many=True)
    else:
        encoded = encode_photo(picture, settings)
    data, filter_, colour_space, bits = encoded
    if len(data) > original * (1 - MIN_SAVING):
        return 0
    image.write(data, filter=filter_)
    image.Width, image.Height = picture.width, picture.height
    image.BitsPerComponent = bits
    if colour_space is not None:
        image.ColorSpace = colour_space
    for key in ("/DecodeParms", "/Decode", "/Interpolate"):
        if key in image:
            del image[key]
    return original - len(data)


def decode(image, raw, target):
    """The image's pixels, decoded once. A plain JPEG is decoded by libjpeg at the smallest of
    1/2, 1/4 or 1/8 scale that still covers `target`, which costs a fraction of a full decode; a
    Flate image is inflated from `raw`, by Pillow's PNG reader when its rows carry PNG filters;
    any other encoding goes through qpdf's filters (other predictors, filter chains) or, for a
    JPEG that needs care, through pikepdf."""
    from PIL import Image

    filters, parms = filter_chain(image)
    mode = "L" if components(image) == 1 else "RGB"
    size = (int(image.Width), int(image.Height))
    if filters == ["/DCTDecode"]:
        if not parms[0]:
            picture = plain_jpeg(raw, mode, size)
            if picture is not None:
                step = draft_step(size, target)
                if step > 1:
                    # The size asked for is rounded down so that libjpeg's division by `step`,
                    # which rounds up, still qualifies for odd widths and heights.
                    picture.draft(mode, (size[0] // step, size[1] // step))
                picture.load()
                return picture
        # Adobe and CMYK JPEGs and colour-transform parameters: pikepdf knows which of them can
        # be read as they are.
        return pikepdf.PdfImage(image).as_pil_image()
    if "/DCTDecode" in filters:
        return pikepdf.PdfImage(image).as_pil_image()
    expected = size[0] * size[1] * len(mode)
    data = None
    if not filters:
        data = raw
    elif filters == ["/FlateDecode"] and not predicted(parms[0]):
        try:
            # Sized to the picture, the output is made at once rather than joined from blocks.
            data = zlib.decompress(raw, bufsize=expected)
        except zlib.error:
            pass  # qpdf reads what a damaged stream still holds
    elif filters == ["/FlateDecode"] and png_rows(parms[0], mode, size):
        try:
            picture = png_picture(raw, mode, size)
            picture.load()
            return picture
        except (OSError, SyntaxError, ValueError, zlib.error):
            pass
    if data is None:
        data = image.read_bytes()
    if len(data) < expected:
        raise ValueError("image data is shorter than its size")
    if mode == "L":
        return Image.frombuffer("L", size, data, "raw", "L", 0, 1)
    return Image.frombytes("RGB", size, data)


def filter_chain(image):
    """The image's filter names and, for each, its parameter dictionary or None."""
    filters = image.get("/Filter")
    names = [str(f) for f in filters] if isinstance(filters, Array) else ([str(filters)] if filters is not None else [])
    given = image.get("/DecodeParms")
    if isinstance(given, Array):
        parms = [p if isinstance(p, Dictionary) and len(p) else None for p in given]
    else:
        parms = [given if isinstance(given, Dictionary) and len(given) else None]
    parms = (parms + [None] * len(names))[: max(1, len(names))]
    return names, parms


def predicted(parms):
    predictor = parms.get("/Predictor", 1) if parms is not None else 1
    return not isinstance(predictor, int) or int(predictor) > 1


def png_rows(parms, mode, size):
    """Whether predicted Flate data is laid out as a PNG image's is: rows of whole 8-bit pixels,
    each led by its PNG filter byte (predictors 10 and up let every row choose its filter)."""
    def number(key, default):
        value = parms.get(key, default)
        return int(value) if isinstance(value, int) else None

    return (number("/Predictor", 1) >= 10 and number("/BitsPerComponent", 8) == 8
            and number("/Colors", 1) == len(mode) and number("/Columns", 1) == size[0])


def png_picture(raw, mode, size):
    """Pillow's PNG reader undoes the row filters several times faster than qpdf does."""
    import io
    import struct

    from PIL import PngImagePlugin

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(body, zlib.crc32(kind)))

    header = struct.pack(">IIBBBBB", size[0], size[1], 8, 0 if mode == "L" else 2, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")
    return PngImagePlugin.PngImageFile(io.BytesIO(png))


def components(image):
    space = image.get("/ColorSpace")
    if isinstance(space, Array) and len(space) == 2 and space[0] == Name.ICCBased:
        return int(space[1].get("/N"))
    if space == Name.DeviceGray or (isinstance(space, Array) and space[0] == Name.CalGray):
        return 1
    return 3


def plain_jpeg(raw, mode, size):
    """The JPEG opened, header read but pixels not yet decoded, when it is an ordinary one of the
    image's own mode and size; None when it needs the careful path."""
    import io

    from PIL import JpegImagePlugin

    # Opened by its own plugin: Image.open would first load every common image format's plugin.
    picture = JpegImagePlugin.JpegImageFile(io.BytesIO(raw))
    if picture.mode != mode or picture.size != size or "adobe" in picture.info:
        return None
    return picture


def draft_step(size, target):
    """The largest JPEG scale divisor (8, 4 or 2) whose result still covers `target`, allowing
    for the rounding of odd sizes; 1 when none does."""
    for step in (8, 4, 2):
        if all(-(-full // step) >= want * (1 - SIZE_TOLERANCE) - 1 for full, want in zip(size, target)):
            return step
    return 1


def near(size, target):
    return all(abs(have - want) <= max(1, want * SIZE_TOLERANCE) for have, want in zip(size, target))


def downsample(picture, target):
    """The picture at `target` size: as it is when it already has about that size (a JPEG decoded
    at a reduced scale), an exact 2x or 3x reduction as an average of pixel blocks, and any other
    by Lanczos resampling."""
    from PIL import Image

    if near(picture.size, target):
        return picture
    factor = round(picture.width / target[0])
    if factor in (2, 3):
        reduced = tuple(-(-have // factor) for have in picture.size)
        if near(reduced, target):
            return picture.reduce(factor)
    return picture.resize(target, Image.LANCZOS, reducing_gap=REDUCING_GAP)


def palette_pays(picture, settings):
    """Whether a picture of many colours is a flat-colour one (a chart, a screenshot: thousands of
    colours from anti-aliased edges, but nearly all pixels in a few flat ones) that a palette
    stores clearly smaller than a JPEG does. A photograph spreads its pixels over thousands of
    colours; a clean scan may not, but its grain packs no better as a palette, so both encodings
    are tried on bands of rows spread over the picture."""
    from PIL import Image

    sample = row_bands(picture)
    total = sample.width * sample.height
    # Pixels outside the commonest colours can add at most one colour each, so a picture with more
    # colours than this cannot be flat, and counting stops there.
    found = sample.getcolors(FLAT_COLOURS + int((1 - FLAT_SHARE) * total))
    if found is None:
        return False
    counts = sorted((count for count, _ in found), reverse=True)
    if sum(counts[:FLAT_COLOURS]) < FLAT_SHARE * total:
        return False
    budget = PALETTE_MARGIN * len(encode_photo(sample, settings)[0])
    pixels = sample.quantize(colors=FLAT_COLOURS, method=Image.Quantize.FASTOCTREE).tobytes()
    packer, packed = zlib.compressobj(6), 0
    for start in range(0, len(pixels), TRIAL_CHUNK):
        packed += len(packer.compress(pixels[start:start + TRIAL_CHUNK]))
        if packed >= budget:
            return False  # a scan's grain: no need to pack the rest to know
    return packed + len(packer.flush()) < budget


def row_bands(picture):
    """At most FLAT_SAMPLE_PIXELS of the picture: bands of whole rows, evenly spaced, joined."""
    from PIL import Image

    if picture.width * picture.height <= FLAT_SAMPLE_PIXELS or picture.height < 2 * BAND_ROWS:
        return picture
    count = max(1, min(picture.height // BAND_ROWS, FLAT_SAMPLE_PIXELS // (picture.width * BAND_ROWS)))
    pitch = picture.height // count
    sample = Image.new(picture.mode, (picture.width, count * BAND_ROWS))
    for i in range(count):
        top = i * pitch + (pitch - BAND_ROWS) // 2
        sample.paste(picture.crop((0, top, picture.width, top + BAND_ROWS)), (0, i * BAND_ROWS))
    return sample


def eligible(image):
    if image.get("/ImageMask") is True or image.get("/BitsPerComponent") != 8 or "/Decode" in image:
        return False
    if isinstance(image.get("/Mask"), Array):
        return False  # a colour-key mask names exact pixel values, which a lossy re-encode changes
    try:
        if int(image.Width) * int(image.Height) < MIN_PIXELS:
            return False
    except (AttributeError, TypeError, ValueError):
        return False
    mask = image.get("/SMask")
    if isinstance(mask, pikepdf.Stream) and "/Matte" in mask:
        return False  # a pre-blended mask must keep the image's exact size
    names, _ = filter_chain(image)
    if any(name in ("/JBIG2Decode", "/JPXDecode", "/CCITTFaxDecode") for name in names):
        return False
    space = image.get("/ColorSpace")
    if space in (Name.DeviceRGB, Name.DeviceGray):
        return True
    if isinstance(space, Array) and len(space) == 2 and space[0] == Name.ICCBased:
        return isinstance(space[1], pikepdf.Stream) and space[1].get("/N") in (1, 3)
    if isinstance(space, Array) and len(space) == 2 and space[0] in (Name.CalRGB, Name.CalGray):
        return True
    return False


def encode_photo(picture, settings):
    import io

    buffer = io.BytesIO()
    picture.save(buffer, "JPEG", quality=settings.quality, optimize=True)
    return buffer.getvalue(), Name.DCTDecode, None, 8


def encode_flat(picture, image, colours, settings):
    """Charts, screenshots and line art: lossless, as a palette when colours may be reduced."""
    if settings.reduce_colours and picture.mode == "RGB":
        return encode_palette(picture, image, colours)
    return zlib.compress(picture.tobytes(), 6), Name.FlateDecode, None, 8


def encode_palette(picture, image, colours, many=False):
    """The picture as at most `colours` palette entries. A picture with few colours keeps them
    exactly; one with many has them chosen by the octree method, many times faster than median
    cuts and still far closer to the original than a JPEG."""
    from PIL import Image

    method = Image.Quantize.FASTOCTREE if many else Image.Quantize.MEDIANCUT
    indexed = picture.quantize(colors=max(2, min(FLAT_COLOURS, colours)), method=method)
    used = indexed.getcolors(FLAT_COLOURS) or [(0, 0)]
    highest = max(index for _, index in used)
    palette = bytes(indexed.getpalette()[: 3 * (highest + 1)]).ljust(3 * (highest + 1), b"\0")
    space = Array([Name.Indexed, image.get("/ColorSpace"), highest, pikepdf.String(palette)])
    return zlib.compress(indexed.tobytes(), 6), Name.FlateDecode, space, 8
