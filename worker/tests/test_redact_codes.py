import json

import pytest

import redact_support as rs
from qlx.redact.codes import CodeBook, letters, parse_code
from qlx.redact.redactor import Redactor
from qlx.redact.settings import RedactSettings


@pytest.mark.parametrize("n, ident", [(1, "A"), (26, "Z"), (27, "AA"), (702, "ZZ"), (703, "AAA"),
                                      (18278, "ZZZ")])
def test_client_letters(n, ident):
    assert letters(n) == ident
    assert parse_code(f"Client_{ident}") == ("Client", n)


@pytest.mark.parametrize("code", ["Client_1", "Phone_A", "Phone_07", "phone_7", "Phone_123456",
                                  "Client_AAAA", "Pet_3", 7])
def test_non_canonical_codes_are_not_parsed(code):
    assert parse_code(code) is None


def codes_redactor(mapping=None, name="b.pdf", **levels):
    request = {"enabled": True, "style": "codes", "terms": rs.TERMS, "mapping": mapping, **levels}
    return Redactor(RedactSettings.from_request(request, "extract"), name)


def test_saved_codes_are_reused_and_new_ones_follow_the_highest():
    saved = {"version": 1, "matter": "Smith 2026", "note": "kept", "entries": [
        {"code": "Client_C", "value": "Priya Sharma", "kind": "Client", "files": {"a.pdf": 2},
         "extra": [1, 2]},
        {"code": "Phone_7", "value": "+1 415 555 0132", "kind": "Phone"},
        {"code": "odd code", "value": "98765 43210"},
    ]}
    r = codes_redactor(json.loads(json.dumps(saved)))
    text = r.redact_text("Priya Sharma, +1 415 555 0132, 98765 43210, P. Sharma", 1)
    assert text == "Client_C, Phone_7, Phone_8, Client_D"
    mapping = r.codebook.message()["mapping"]
    assert mapping["version"] == 1 and mapping["note"] == "kept"
    entries = mapping["entries"]
    # Saved entries stay first and unchanged, apart from this file listed among their files.
    for before, after in zip(saved["entries"], entries):
        assert {k: v for k, v in after.items() if k != "files"} == \
            {k: v for k, v in before.items() if k != "files"}
    assert entries[0]["files"] == {"a.pdf": 2, "b.pdf": 1}
    assert entries[2] == saved["entries"][2]
    assert [(e["code"], e["value"], e["kind"], e["files"]) for e in entries[3:]] == [
        ("Phone_8", "98765 43210", "Phone", {"b.pdf": 1}),
        ("Client_D", "P. Sharma", "Client", {"b.pdf": 1}),
    ]


def test_another_way_of_writing_a_known_value_reuses_its_code_and_keeps_the_saved_value():
    saved = {"version": 1, "entries": [
        {"code": "Client_A", "value": "Priya Sharma", "kind": "Client", "files": {}},
        {"code": "Card_1", "value": "4111 1111 1111 1111", "kind": "Card", "files": {}}]}
    r = codes_redactor(saved)
    assert r.redact_text("PRIYA  SHARMA paid with 4111-1111-1111-1111", 1) == \
        "Client_A paid with Card_1"
    entries = r.codebook.message()["mapping"]["entries"]
    assert [e["value"] for e in entries] == ["Priya Sharma", "4111 1111 1111 1111"]


def test_a_code_never_touches_a_letter_or_digit():
    # Glued to a word, the code would not be found again when the text is restored; a term in a
    # script without spaces can stand right next to Latin letters and digits.
    request = {"enabled": True, "style": "codes", "terms": ["王芳"]}
    r = Redactor(RedactSettings.from_request(request, "extract"), "c.pdf")
    assert r.redact_text("ID王芳5 王芳", 1) == "ID Client_A 5 Client_A"


def test_codes_style_turns_partial_into_a_code():
    r = codes_redactor(card="partial")
    assert r.redact_text("Card 4111 1111 1111 1111", 1) == "Card Card_1"
    assert r.items()[0]["how"] == {"code": 1}


def test_a_new_matter_gets_a_mapping_of_the_known_form_even_when_nothing_was_found():
    r = codes_redactor(None)
    assert r.redact_text("nothing here", 1) == "nothing here"
    assert r.codebook.message() == {"t": "mapping", "mapping": {"version": 1, "entries": []}}


def test_a_matter_out_of_codes_fails_with_a_message_and_no_value():
    from qlx.errors import WorkerError
    from qlx.redact.job import no_values_in_errors

    r = codes_redactor({"version": 1, "entries": [{"code": "Card_99999", "value": "x"}]})
    with pytest.raises(WorkerError) as failure:
        with no_values_in_errors():
            r.redact_text("Card 4111 1111 1111 1111", 1)
    assert failure.value.code == 2 and "4111" not in failure.value.msg
