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
