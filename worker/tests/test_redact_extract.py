import json
import os
import re

import pytest

import pdfgen
import redact_support as rs
from qlx.redact.codes import parse_code


@pytest.fixture(scope="module")
def planted(tmp_path_factory):
    folder = tmp_path_factory.mktemp("planted")
    return pdfgen.text_pdf(str(folder / "Priya Sharma file.pdf"), [rs.PLANTED_TEXT, rs.PAGE_TWO])


def extract(worker, source, tmp, redact):
    output = os.path.join(tmp, ".out.1.qlx-partial.txt")
    run = worker(rs.extract_request(source, output, redact))
    text = open(output, encoding="utf-8").read() if os.path.exists(output) else None
    return run, text


def counts(log):
    return {item["tag"]: item["count"] for item in log["items"]}


@pytest.mark.parametrize("level", ["full", "partial"])
def test_tags_hide_every_kind(worker, planted, tmp, level):
    run, text = extract(worker, planted, tmp, rs.redact_part("tags", level))
    assert run.code == 0, run.done
    for value in rs.hidden_values():
        assert value.lower() not in text.lower()
    if level == "full":
        for tag in rs.PLANTED_COUNTS:
            assert text.count(f"[{tag}]") == rs.PLANTED_COUNTS[tag], tag
    else:
        for shown in ["P. S.", "pXXX@example.com", "XXXXXXX0132", "XXXX XXXX XXXX 1111",
                      "XXXXXXXX9012", "XXX-XX-6789", "XX/XX/1985", "[ADDRESS] IL 62704",
                      "[ADDRESS] Karnataka 560001", "XXXXXX3210", "pXXX@okaxis"]:
            assert shown in text, shown
    extra = run.extra
    log = extra["redactionLog"]
    assert counts(log) == rs.PLANTED_COUNTS
    assert extra["redactedCount"] == sum(rs.PLANTED_COUNTS.values())
    assert {i["tag"]: i["pages"] for i in log["items"]}["PHONE"] == [1, 2]
    how = "tag" if level == "full" else "mask"
    assert all(list(i["how"]) == [how] for i in log["items"])
    assert log["name"] == "[REDACTED] file.pdf" and log["pageCount"] == 2
    assert extra["pageCount"] == 2 and extra["pagesWithoutText"] == 0
    assert not run.of("mapping")
    rs.assert_no_value_outside_output(run)


@pytest.mark.parametrize("kept", rs.KINDS)
def test_a_kept_kind_stays_and_the_others_go(worker, planted, tmp, kept):
    run, text = extract(worker, planted, tmp, rs.redact_part("tags", "full", {kept: "keep"}))
    assert run.code == 0, run.done
    from qlx.redact.detect import TAGS
    for tag, value, _ in rs.PLANTED:
        assert (value in text) == (TAGS[tag][0] == kept), (tag, value)
    assert run.extra["redactionLog"]["levels"][kept] == "keep"


def test_codes_are_stable_across_runs_of_a_matter(worker, planted, tmp):
    redact = rs.redact_part("codes", "full", {"card": "partial"}, matter="Sharma 2026")
    run, text = extract(worker, planted, tmp, redact)
    assert run.code == 0, run.done
    kinds = [line["t"] for line in run.lines]
    assert kinds.index("mapping") < kinds.index("done")
    mapping = run.of("mapping")[-1]["mapping"]
    assert mapping["version"] == 1
    entries = mapping["entries"]
    codes = [e["code"] for e in entries]
    assert len(set(codes)) == len(codes) and all(parse_code(c) for c in codes)
    assert {e["value"] for e in entries} >= {"Priya Sharma", "4111 1111 1111 1111"}
    for entry in entries:
        assert entry["files"] == {"Priya Sharma file.pdf": entry["files"]["Priya Sharma file.pdf"]}
        assert entry["code"] in text and entry["value"] not in text
    # PRIYA SHARMA on page two is the same person: the same code.
    client = next(e["code"] for e in entries if e["value"] == "Priya Sharma")
    assert text.count(client) == 2
    log = run.extra["redactionLog"]
    assert all(list(i["how"]) == ["code"] for i in log["items"])
    assert log["style"] == "codes"
    # Codes only in the text and the mapping line; values only in the text and the mapping line.
    rs.assert_no_value_outside_output(run, allow_mapping=True)
    for raw, line in zip(run.raw_lines, run.lines):
        if line["t"] != "mapping":
            assert not re.search(r"\b(?:%s)\b" % "|".join(codes), raw), raw[:200]

    # The saved mapping comes back with the next file: every code is reused, nothing changes.
    saved = json.loads(json.dumps(dict(mapping, matter="Sharma 2026")))
    saved["entries"][0]["note"] = "kept by the program"
    again, text2 = extract(worker, planted, tmp, dict(redact, mapping=saved))
    assert again.code == 0, again.done
    assert text2 == text
    entries2 = again.of("mapping")[-1]["mapping"]["entries"]
    assert [(e["code"], e["value"]) for e in entries2] == [(e["code"], e["value"]) for e in entries]
    assert entries2[0]["note"] == "kept by the program"


def test_a_saved_value_written_differently_keeps_its_code_and_its_value(worker, planted, tmp):
    saved = {"version": 1, "entries": [
        {"code": "Client_K", "value": "priya sharma", "kind": "Client", "files": {"old.pdf": 1}},
        {"code": "Phone_41", "value": "+14155550132", "kind": "Phone", "files": {}}]}
    run, text = extract(worker, planted, tmp, rs.redact_part("codes", mapping=saved, matter="M"))
    assert run.code == 0, run.done
    entries = run.of("mapping")[-1]["mapping"]["entries"]
    assert entries[0]["value"] == "priya sharma" and entries[1]["value"] == "+14155550132"
    assert text.count("Client_K") == 2 and text.count("Phone_41") == 2
    assert "Phone_42" in text  # the next phone number gets the next free number


def test_names_found_automatically_need_the_model(worker, planted, tmp):
    run, text = extract(worker, planted, tmp,
                        rs.redact_part("tags", findNames=True, nameModel=os.path.join(tmp, "nm")))
    assert run.code == 3
    assert "Find names automatically" in run.done["msg"] or "name finder" in run.done["msg"]
    assert text is None


def test_bad_redaction_settings_are_refused(worker, planted, tmp):
    run, text = extract(worker, planted, tmp, rs.redact_part("tags", card="sometimes"))
    assert run.code == 2 and "card" in run.done["msg"]
    assert text is None


def test_with_names_the_text_is_read_in_the_reading_band(planted, tmp, monkeypatch):
    """"Extract" fills nearly the whole progress bar: announced before the names are found, it
    would leave the long step nothing to fill."""
    import contextlib
    import types

    from qlx import extract as plain
    from qlx.redact import extract_text, names
    from qlx.request import Fields
    from test_ocr import FakeProtocol

    @contextlib.contextmanager
    def finder(folder, stage):
        stage("Finding names")
        yield types.SimpleNamespace(find=lambda text: [])

    monkeypatch.setattr(names, "check_available", lambda folder: None)
    monkeypatch.setattr(names, "name_finder", finder)
    output = os.path.join(tmp, "out.txt")
    request = Fields(rs.extract_request(planted, output, rs.redact_part(findNames=True, nameModel=tmp)), 2)
    proto = FakeProtocol()
    extract_text.run(request, proto, planted, output, plain.TextOptions(request.section("options")))
    assert [args for name, args in proto.lines if name == "stage"] == [
        ("Reading", 2, "page"), ("Finding names",), ("Writing",)]


def test_pages_without_text_are_counted_as_unread(worker, tmp):
    source = pdfgen.text_pdf(os.path.join(tmp, "two.pdf"), ["Call 555-123-4567", ""])
    run, text = extract(worker, source, tmp, rs.redact_part("tags", "full"))
    assert run.code == 0, run.done
    assert run.extra["redactionLog"]["unreadPages"] == 1
    assert any("1 page(s) have no text" in m for m in run.logs("WARNING"))
