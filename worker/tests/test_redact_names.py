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
