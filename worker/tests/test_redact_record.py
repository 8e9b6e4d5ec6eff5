import json

import pytest

import redact_support as rs
from qlx.redact.redactor import Redactor, validate_file_log
from qlx.redact.settings import RedactSettings, SettingsError


def test_record_counts_what_was_hidden_and_never_a_value():
    settings = RedactSettings.from_request(
        {"enabled": True, "terms": rs.TERMS, "phone": "partial", "dob": "keep"}, "extract")
    r = Redactor(settings, "Priya Sharma statement.pdf")
    r.redact_text(rs.PLANTED_TEXT, 1)
    r.redact_text("Mobile: 98765 43210 and again +1 415 555 0132", 3)
    extra = r.extra(page_count=3)
    log = extra["redactionLog"]
    by_tag = {i["tag"]: i for i in log["items"]}
    assert "DOB" not in by_tag
    assert by_tag["PHONE"] == {"kind": "phone", "tag": "PHONE", "count": 5, "distinct": 3,
                               "pages": [1, 3], "how": {"mask": 5}}
    assert by_tag["REDACTED"]["how"] == {"tag": 2}
    assert extra["redactedCount"] == sum(i["count"] for i in log["items"])
    assert [i["kind"] for i in log["items"]] == sorted(
        (i["kind"] for i in log["items"]), key=rs.KINDS.index)
    assert log["name"] == "[REDACTED] statement.pdf"
    assert log["levels"]["phone"] == "partial" and log["terms"] == 2 and log["style"] == "tags"
    text = json.dumps(extra)
    for _, value, _ in rs.PLANTED:
        assert value not in text
    assert "XXXX" not in text


@pytest.mark.parametrize("bad", [
    {"pageCount": 2 ** 32}, {"name": None}, {"terms": None}, {"items": [{"count": -1}]},
    {"items": [{"pages": [1.0]}]}, {"levels": {"card": 2}}, {"items": [{"how": {"tag": True}}]},
])
def test_malformed_records_are_refused(bad):
    with pytest.raises(ValueError):
        validate_file_log({"name": "a.pdf", **bad})


@pytest.mark.parametrize("redact, message", [
    ({"enabled": "yes"}, "enabled"),
    ({"style": "Codes"}, "style"),
    ({"card": 3}, "card"),
    ({"terms": ["a", 1]}, "terms"),
])
def test_request_part_is_read_strictly(redact, message):
    with pytest.raises(SettingsError, match=message):
        RedactSettings.from_request(redact, "extract")


def test_ocr_never_uses_codes_and_levels_may_be_positions():
    s = RedactSettings.from_request({"enabled": True, "style": 1, "card": 1}, "ocr")
    assert s.style == "tags" and s.level("card") == "partial"
    assert RedactSettings.from_request({"enabled": True, "style": 1, "card": 1},
                                       "extract").level("card") == "full"


@pytest.mark.parametrize("file_name, text, names, terms, shown", [
    # Found in the text only (its label is not in the name), still hidden where the name repeats it.
    ("stmt-123456789012.pdf", "Account number: 123456789012", [], [], "stmt-[ACCOUNT].pdf"),
    ("Ravi_Kumar notes.pdf", "Dear Ravi Kumar,", [(5, 15)], [], "[NAME] notes.pdf"),
    ("Ravi Kumaran.pdf", "Dear Ravi Kumar,", [(5, 15)], [], "Ravi Kumaran.pdf"),
    # A listed name is hidden in the file name even when the text never holds it.
    ("Priya_Sharma-2024.pdf", "No names here", [], ["Priya Sharma"], "[REDACTED]-2024.pdf"),
])
def test_the_records_name_hides_what_the_file_hid(file_name, text, names, terms, shown):
    settings = RedactSettings.from_request(
        {"enabled": True, "findNames": bool(names), "terms": terms}, "extract")
    r = Redactor(settings, file_name)
    r.names_for = lambda t: names if t == text else []
    r.redact_text(text, 1)
    assert r.file_log(1)["name"] == shown
