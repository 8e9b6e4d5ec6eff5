import os

import pikepdf
import pytest

import pdfgen
from conftest import run_to_output


DEFAULTS = {"invalidateSignatures": False, "jpegQuality": 75, "preset": "balanced", "reduceColours": True,
            "removeMetadata": False, "removeThumbnails": True, "targetDpi": 150}


def compress(tmp, source, preset="balanced", **options):
    request = {"input": source, "output": os.path.join(tmp, ".out.7.qlx-partial.pdf"), "tool": "compress"}
    return run_to_output(request, dict(options, preset=preset), DEFAULTS)


def images(path):
    with pikepdf.open(path) as pdf:
        found = []
        for page in pdf.pages:
            for _, image in page.images.items():
                found.append((int(image.Width), int(image.Height), image.read_raw_bytes(),
                              image.get("/ColorSpace")))
        return found


@pytest.fixture(scope="module")
def scan(tmp_path_factory):
    folder = tmp_path_factory.mktemp("scan")
    return pdfgen.scan_pdf(str(folder / "scan.pdf"), [["A scanned page", "with grain"]], dpi=300,
                           noise=True, colour=True)


@pytest.mark.parametrize("preset, options, max_width", [
    ("balanced", {}, 1241),  # A4 at 150 dpi
    ("strong", {}, 827),  # at 100 dpi
    ("custom", {"targetDpi": 72, "jpegQuality": 30}, 596),
])
def test_presets_scale_scans_down_and_really_shrink_them(tmp, scan, preset, options, max_width):
    run, output = compress(tmp, scan, preset, **options)
    assert run.code == 0
    assert os.path.getsize(output) < os.path.getsize(scan) / 2
    (width, height, _, _), = images(output)
    assert width <= max_width + 1
    assert run.stages[0] == "Images"
    page_stage = [l for l in run.of("stage") if l.get("unit") == "page"]
    assert page_stage and page_stage[0]["total"] == 1


def test_lossless_leaves_images_untouched_and_tidies_the_structure(tmp, scan):
    # A text page with an uncompressed content stream, beside the scan's image.
    source = os.path.join(tmp, "mixed.pdf")
    with pikepdf.open(scan) as pdf:
        text = pikepdf.open(pdfgen.text_pdf(os.path.join(tmp, "t.pdf"), ["Some text " * 20] * 3))
        pdf.pages.extend(text.pages)
        pdf.save(source, compress_streams=False, object_stream_mode=pikepdf.ObjectStreamMode.disable)
    run, output = compress(tmp, source, "lossless")
    assert run.code == 0
    assert os.path.getsize(output) < os.path.getsize(source)
    assert [i[2] for i in images(output)] == [i[2] for i in images(source)]


def test_a_result_that_is_not_smaller_ends_with_code_6_and_no_output(tmp):
    source = os.path.join(tmp, "loose.pdf")
    with pikepdf.open(pdfgen.text_pdf(os.path.join(tmp, "t.pdf"), ["text " * 50] * 4)) as pdf:
        pdf.save(source, compress_streams=False, object_stream_mode=pikepdf.ObjectStreamMode.disable)
    first, output = compress(tmp, source, "lossless")
    assert first.code == 0
    again = os.path.join(tmp, "again.pdf")
    os.rename(output, again)
    run, output = compress(tmp, again, "balanced")
    assert run.code == 6
    assert not os.path.exists(output)


def test_flat_colour_images_become_a_palette_when_colours_may_be_reduced(tmp):
    from PIL import Image, ImageDraw
    import img2pdf
    import io

    chart = Image.new("RGB", (1600, 1200), "white")
    draw = ImageDraw.Draw(chart)
    for i, colour in enumerate([(200, 30, 30), (30, 160, 30), (30, 30, 200)]):
        draw.rectangle([100 + 400 * i, 300, 400 + 400 * i, 1100], fill=colour)
    buffer = io.BytesIO()
    chart.save(buffer, "PNG", dpi=(400, 400))
    source = os.path.join(tmp, "chart.pdf")
    with open(source, "wb") as out:
        out.write(img2pdf.convert(buffer.getvalue()))
    run, output = compress(tmp, source, "balanced", reduceColours=True)
    assert run.code == 0
    (_, _, _, space), = images(output)
    assert isinstance(space, pikepdf.Array) and space[0] == pikepdf.Name.Indexed


def test_signed_files_are_skipped_unless_signatures_may_break(tmp, scan):
    signed = pdfgen.add_signature(pdfgen.scan_pdf(os.path.join(tmp, "s.pdf"), [["signed"]], dpi=300))
    run, output = compress(tmp, signed)
    assert run.code == 20 and not os.path.exists(output)
    run, output = compress(tmp, signed, invalidateSignatures=True)
    assert run.code == 0 and os.path.exists(output)


def test_metadata_and_thumbnails_follow_the_flags(tmp, scan):
    source = os.path.join(tmp, "meta.pdf")
    with pikepdf.open(scan) as pdf:
        pdf.docinfo["/Title"] = "Secret title"
        pdf.pages[0].obj.Thumb = pdf.make_stream(b"\0" * 300, Width=10, Height=10, BitsPerComponent=8,
                                                 ColorSpace=pikepdf.Name.DeviceRGB)
        pdf.save(source)
    for remove_metadata, remove_thumbnails in [(True, True), (False, False)]:
        run, output = compress(tmp, source, removeMetadata=remove_metadata, removeThumbnails=remove_thumbnails)
        assert run.code == 0
        with pikepdf.open(output) as pdf:
            assert ("/Title" in pdf.docinfo) is not remove_metadata
            assert ("/Thumb" in pdf.pages[0].obj) is not remove_thumbnails


@pytest.mark.parametrize("claim, object_streams", [
    (b'pdfaid:part="2" pdfaid:conformance="B"/>', True),
    # PDF/A-1 forbids object streams.
    (b'><pdfaid:part>1</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance></rdf:Description>', False),
])
def test_pdfa_files_keep_their_metadata(tmp, scan, claim, object_streams):
    source = os.path.join(tmp, "pdfa.pdf")
    with pikepdf.open(scan) as pdf:
        pdf.docinfo["/Title"] = "Archived"
        pdf.Root.Metadata = pdf.make_stream(
            b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            b'<rdf:Description xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/" ' + claim +
            b'</rdf:RDF></x:xmpmeta>', Type=pikepdf.Name.Metadata, Subtype=pikepdf.Name.XML)
        pdf.save(source, object_stream_mode=pikepdf.ObjectStreamMode.disable)
    run, output = compress(tmp, source, removeMetadata=True)
    assert run.code == 0
    with pikepdf.open(output) as pdf:
        assert "/Metadata" in pdf.Root and str(pdf.docinfo["/Title"]) == "Archived"
    with open(output, "rb") as f:
        assert (b"/ObjStm" in f.read()) is object_streams


@pytest.mark.parametrize("make, code", [
    (lambda tmp, plain: pdfgen.encrypt(plain, os.path.join(tmp, "enc.pdf")), 8),
    (lambda tmp, plain: _write(os.path.join(tmp, "broken.pdf"), b"%PDF-1.4\n1 0 obj <<"), 2),
    (lambda tmp, plain: _write(os.path.join(tmp, "truncated.pdf"), open(plain, "rb").read()[:300]), 2),
    (lambda tmp, plain: pdfgen.cut_pdf(os.path.join(tmp, "cut.pdf")), 2),
])
def test_unreadable_inputs_give_their_codes(tmp, make, code):
    plain = pdfgen.text_pdf(os.path.join(tmp, "plain.pdf"), ["text"] * 3)
    run, _ = compress(tmp, make(tmp, plain))
    assert run.code == code


def _write(path, data):
    with open(path, "wb") as out:
        out.write(data)
    return path


# ---- image encodings ----------------------------------------------------------------------------

# 601 x 451 pixels at 300 dpi: odd sizes, which halve to 300.5 x 225.5 pixels at 150 dpi.
ODD = (601, 451)


def _adobe(jpeg):
    """A JPEG with the APP14 marker some encoders add (colour transform 1: YCbCr)."""
    marker = b"\xff\xee\x00\x0eAdobe\x00\x64\x00\x00\x00\x00\x01"
    return jpeg[:2] + marker + jpeg[2:]


def _photo(mode="RGB", size=ODD):
    picture = pdfgen.photo_image(*size)
    return picture.convert(mode)


def _stream(kind, size=ODD):
    """(the picture, the stored bytes and dictionary entries of one image encoding)."""
    import zlib

    N = pikepdf.Name
    grey = kind.startswith("grey")
    picture = _photo("L" if grey else "RGB", size)
    space = N.DeviceGray if grey else N.DeviceRGB
    colours = 1 if grey else 3
    png_parms = pikepdf.Dictionary(Predictor=15, Colors=colours, BitsPerComponent=8, Columns=size[0])
    if kind == "cmyk jpeg":
        cmyk = picture.convert("CMYK")
        return cmyk, (pdfgen.jpeg_bytes(cmyk), size[0], size[1], {"Filter": N.DCTDecode, "ColorSpace": N.DeviceCMYK})
    encodings = {
        "jpeg": (pdfgen.jpeg_bytes(picture), {"Filter": N.DCTDecode}),
        "grey jpeg": (pdfgen.jpeg_bytes(picture), {"Filter": N.DCTDecode}),
        "adobe jpeg": (_adobe(pdfgen.jpeg_bytes(picture)), {"Filter": N.DCTDecode}),
        "jpeg with a colour-transform parameter": (pdfgen.jpeg_bytes(picture), {
            "Filter": N.DCTDecode, "DecodeParms": pikepdf.Dictionary(ColorTransform=1)}),
        "flate": (zlib.compress(picture.tobytes()), {"Filter": N.FlateDecode}),
        "grey flate": (zlib.compress(picture.tobytes()), {"Filter": N.FlateDecode}),
        "png-predicted flate": (pdfgen.png_rows(picture), {"Filter": N.FlateDecode, "DecodeParms": png_parms}),
        "grey png-predicted flate": (pdfgen.png_rows(picture), {"Filter": N.FlateDecode, "DecodeParms": png_parms}),
        "tiff-predicted flate": (zlib.compress(pdfgen.tiff_rows(picture)), {
            "Filter": N.FlateDecode,
            "DecodeParms": pikepdf.Dictionary(Predictor=2, Colors=3, BitsPerComponent=8, Columns=size[0])}),
        "flate with a parameter array": (pdfgen.png_rows(picture), {
            "Filter": pikepdf.Array([N.FlateDecode]), "DecodeParms": pikepdf.Array([png_parms])}),
        "hex and flate with a parameter array": (pdfgen.png_rows(picture).hex().encode() + b">", {
            "Filter": pikepdf.Array([N.ASCIIHexDecode, N.FlateDecode]),
            "DecodeParms": pikepdf.Array([None, png_parms])}),
        "unfiltered": (picture.tobytes(), {}),
    }
    data, entries = encodings[kind]
    return picture, (data, size[0], size[1], dict(entries, ColorSpace=space))


def _psnr(a, b):
    from PIL import ImageChops, ImageStat
    import math

    a, b = a.convert("RGB"), b.convert("RGB")
    squares = ImageStat.Stat(ImageChops.difference(a, b)).sum2
    mse = sum(squares) / (a.width * a.height * 3)
    return 10 * math.log10(255 ** 2 / mse) if mse else 99.0


def _reference(picture, size):
    from PIL import Image

    return picture.resize(size, Image.LANCZOS)


def _pictures(path):
    with pikepdf.open(path) as pdf:
        return [(pikepdf.PdfImage(image).as_pil_image(), image.read_raw_bytes(), image.get("/Filter"))
                for page in pdf.pages for image in page.images.values()]


ENCODINGS = ["jpeg", "grey jpeg", "adobe jpeg", "jpeg with a colour-transform parameter", "flate", "grey flate",
             "png-predicted flate", "grey png-predicted flate", "tiff-predicted flate",
             "flate with a parameter array", "hex and flate with a parameter array", "unfiltered"]


@pytest.mark.parametrize("kind", ENCODINGS)
@pytest.mark.parametrize("preset, dpi", [("balanced", 150), ("strong", 100)])
def test_every_encoding_is_scaled_down_to_the_preset_with_its_picture_intact(tmp, kind, preset, dpi):
    picture, stream = _stream(kind)
    source = pdfgen.image_stream_pdf(os.path.join(tmp, "in.pdf"), [stream])
    run, output = compress(tmp, source, preset)
    assert run.code == 0
    (result, _, _), = _pictures(output)
    want = [n * dpi / 300 for n in ODD]
    assert all(abs(have - w) <= 1.5 for have, w in zip(result.size, want)), result.size
    # A misread encoding (channels swapped, a colour transform applied twice, rows out of step)
    # is far below this (12-16 dB); a faithful one at the preset's JPEG quality above (30-43 dB).
    assert _psnr(result, _reference(picture, result.size)) > 28


def test_a_cmyk_jpeg_is_kept_as_stored_while_the_rest_is_compressed(tmp):
    cmyk, cmyk_stream = _stream("cmyk jpeg")
    _, rgb_stream = _stream("flate")
    source = pdfgen.image_stream_pdf(os.path.join(tmp, "in.pdf"), [cmyk_stream, rgb_stream])
    run, output = compress(tmp, source)
    assert run.code == 0
    (kept, kept_bytes, _), (reduced, _, _) = _pictures(output)
    assert kept_bytes == cmyk_stream[0] and kept.size == ODD
    assert reduced.width < ODD[0]


@pytest.mark.parametrize("kind, size, target, decoded", [
    # Plain JPEGs are decoded at a reduced scale, also when their sizes do not halve evenly ...
    ("jpeg", (600, 450), (300, 225), (300, 225)),
    ("jpeg", ODD, (300, 226), (301, 226)),
    ("grey jpeg", ODD, (300, 226), (301, 226)),
    ("jpeg", (1203, 905), (301, 226), (301, 227)),
    ("jpeg", ODD, (200, 150), (301, 226)),
    # ... and at full size when the target is not smaller, or the JPEG needs the careful path.
    ("jpeg", ODD, ODD, ODD),
    ("adobe jpeg", ODD, (300, 226), ODD),
    ("jpeg with a colour-transform parameter", ODD, (300, 226), ODD),
], ids=lambda value: value if isinstance(value, str) else "x".join(map(str, value)))
def test_plain_jpegs_are_decoded_only_as_large_as_needed(tmp, kind, size, target, decoded):
    from qlx import compress as tool

    _, stream = _stream(kind, size)
    source = pdfgen.image_stream_pdf(os.path.join(tmp, "in.pdf"), [stream])
    with pikepdf.open(source) as pdf:
        image, = pdf.pages[0].images.values()
        picture = tool.decode(image, image.read_raw_bytes(), target)
        assert picture.size == decoded
        assert picture.mode == ("L" if kind.startswith("grey") else "RGB")


def _clean_scan():
    import io
    from PIL import Image

    scan = pdfgen.scan_image(["A clean scan", "of a letter"], dpi=200, colour=True, noise=True)
    return Image.open(io.BytesIO(pdfgen.jpeg_bytes(scan, quality=92))).convert("RGB")


def _flate_pdf(path, picture, dpi):
    import zlib

    stream = (zlib.compress(picture.tobytes()), picture.width, picture.height,
              {"Filter": pikepdf.Name.FlateDecode, "ColorSpace": pikepdf.Name.DeviceRGB})
    return pdfgen.image_stream_pdf(path, [stream], dpi=dpi)


@pytest.mark.parametrize("kind, make, dpi, palette", [
    # Anti-aliased text and lines give a screenshot a thousand colours, few of them common.
    ("screenshot", lambda: pdfgen.screenshot_image(1200, 800), 120, True),
    ("screenshot shown sharper than the target", lambda: pdfgen.screenshot_image(1200, 800), 300, True),
    # Nearly every pixel of a photograph has a colour of its own.
    ("photograph", lambda: pdfgen.photo_image(900, 600), 120, False),
    # A clean scan is mostly white paper, but its grain packs better as a JPEG.
    ("clean scan", lambda: _clean_scan(), 300, False),
])
def test_reduce_colours_stores_flat_images_of_many_colours_as_a_palette_and_photos_as_jpeg(
        tmp, kind, make, dpi, palette):
    picture = make()
    source = _flate_pdf(os.path.join(tmp, "in.pdf"), picture, dpi)
    results = {}
    for reduce in (True, False):
        run, output = compress(tmp, source, reduceColours=reduce)
        assert run.code == 0
        (result, stored, filter_), = _pictures(output)
        results[reduce] = (os.path.getsize(output), result, stored, filter_)
    (on_size, on_picture, on_stored, _), (off_size, _, off_stored, off_filter) = results[True], results[False]
    assert off_filter == pikepdf.Name.DCTDecode
    if palette:
        assert on_picture.mode == "P" and on_size < off_size
        assert _psnr(on_picture, _reference(picture, on_picture.size)) > 35
    else:
        assert on_stored == off_stored


@pytest.mark.parametrize("kind", ["jpeg", "flate", "png-predicted flate"])
def test_a_cut_off_image_is_left_as_it_is_while_the_rest_is_compressed(tmp, kind):
    _, (data, width, height, entries) = _stream(kind)
    _, good = _stream("flate")
    cut = (data[: len(data) // 2], width, height, entries)
    source = pdfgen.image_stream_pdf(os.path.join(tmp, "in.pdf"), [cut, good])
    run, output = compress(tmp, source)
    assert run.code == 0
    with pikepdf.open(output) as pdf:
        kept, reduced = [next(iter(page.images.values())) for page in pdf.pages]
        # Not re-encoded (writing the file may still repack a Flate stream's bytes).
        assert (int(kept.Width), int(kept.Height), kept.Filter) == (width, height, entries["Filter"])
        assert int(reduced.Width) < ODD[0]
