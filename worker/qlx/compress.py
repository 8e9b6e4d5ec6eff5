"""Compress: images re-encoded and scaled down to the preset's resolution where that makes them
smaller, then the whole file rewritten with compressed object streams. "lossless" leaves images
untouched. A result that is not smaller than the input is never kept (code 6)."""

import math
import os
import re
import zlib

import pikepdf
from pikepdf import Array, Dictionary, Name

from . import pdf as pdfs
from .errors import INVALID_INPUT, NOTHING_TO_DO, OK, SIGNED, WorkerError

PRESETS = ("lossless", "balanced", "strong", "custom")
# (resolution in dots per inch, JPEG quality) per preset; "custom" takes the request's values.
PRESET_IMAGES = {"balanced": (150, 60), "strong": (100, 40)}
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
        raise WorkerError(INVALID_INPUT, f"{label} has no pages")

    # "Images" was announced at start-up; lossless leaves images untouched.
    if settings.preset != "lossless":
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
    from PIL import Image

    if not eligible(image):
        return 0
    original = len(image.read_raw_bytes())
    picture = pikepdf.PdfImage(image).as_pil_image()
    if picture.mode not in ("RGB", "L"):
        return 0
    scale = settings.dpi / dpi if dpi > settings.dpi * DOWNSAMPLE_THRESHOLD else 1.0
    colours = picture.getcolors(FLAT_COLOURS if picture.mode == "RGB" else FLAT_GREYS)
    if scale < 1.0:
        size = (max(1, round(picture.width * scale)), max(1, round(picture.height * scale)))
        picture = picture.resize(size, Image.LANCZOS)
    if colours is not None:
        encoded = encode_flat(picture, image, len(colours), settings)
    else:
        encoded = encode_photo(picture, settings)
    if encoded is None:
        return 0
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
    filters = image.get("/Filter")
    names = [str(f) for f in filters] if isinstance(filters, Array) else ([str(filters)] if filters is not None else [])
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
        from PIL import Image

        indexed = picture.quantize(colors=max(2, min(FLAT_COLOURS, colours)), method=Image.MEDIANCUT)
        used = indexed.getcolors(FLAT_COLOURS) or [(0, 0)]
        highest = max(index for _, index in used)
        palette = bytes(indexed.getpalette()[: 3 * (highest + 1)]).ljust(3 * (highest + 1), b"\0")
        space = Array([Name.Indexed, image.get("/ColorSpace"), highest, pikepdf.String(palette)])
        return zlib.compress(indexed.tobytes(), 6), Name.FlateDecode, space, 8
    return zlib.compress(picture.tobytes(), 6), Name.FlateDecode, None, 8
