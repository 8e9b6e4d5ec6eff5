import importlib.util

import pytest

import redact_support  # noqa: F401
from qlx.redact import names


@pytest.mark.skipif(importlib.util.find_spec("onnxruntime") is not None,
                    reason="ONNX Runtime is installed here")
def test_without_onnx_runtime_names_cannot_be_found(tmp_path):
    with pytest.raises(names.NameFinderError, match="doesn't work on this version"):
        names.check_available(str(tmp_path))


def test_words_and_spans_map_back_to_the_text():
    text = "Dear Priya Sharma, call O'Neil."
    words = names.split_words(text)
    assert [w for w, _, _ in words] == ["Dear", "Priya", "Sharma", ",", "call", "O'Neil", "."]
    logits = [[[-5.0] for _ in range(names.MAX_WIDTH)] for _ in words]
    logits[1][1] = [4.0]   # "Priya Sharma"
    logits[1][0] = [1.0]   # "Priya" alone scores lower and overlaps: dropped
    logits[5][0] = [2.0]   # "O'Neil"
    spans = names.decode_spans(logits, len(words))
    assert [text[words[a][1]:words[b][2]] for a, b in spans] == ["Priya Sharma", "O'Neil"]


def test_only_first_tokens_of_text_words_are_marked():
    prompt = names.build_prompt(["person"])
    assert prompt == ["<<ENT>>", "person", "<<SEP>>"]
    # [CLS] <<ENT>> person <<SEP>> Pri ##ya Sharma [SEP]
    word_ids = [None, 0, 1, 2, 3, 3, 4, None]
    assert names.words_mask(word_ids, len(prompt)) == [0, 0, 0, 0, 1, 0, 2, 0]


@pytest.mark.parametrize("level, expected", [
    ("full", "Dear [NAME], call [PHONE]"),
    ("partial", "Dear R. K., call [PHONE]"),
    ("keep", "Dear Ravi Kumar, call [PHONE]"),
])
def test_found_names_are_hidden_at_the_names_level(level, expected):
    from qlx.redact.redactor import Redactor
    from qlx.redact.settings import RedactSettings

    asked = []

    def finder(text):
        asked.append(text)
        return [(5, 15)]

    settings = RedactSettings.from_request({"enabled": True, "findNames": True, "names": level},
                                           "extract")
    r = Redactor(settings, "a.pdf", finder)
    assert r.redact_text("Dear Ravi Kumar, call 555-123-4567", 1) == expected
    # Kept names are not worth running the model for.
    assert bool(asked) == (level != "keep")
    if level != "keep":
        assert r.items()[0]["tag"] == "NAME" and r.file_log(1)["findNames"] is True
