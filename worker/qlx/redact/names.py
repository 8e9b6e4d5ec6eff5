"""People's names found by the name-finder model (a span model in ONNX form with its tokenizer).

Names are found only through the model. When it cannot be imported, loaded or run, the job must
fail rather than go on without names, so every failure here is a `NameFinderError` that the
worker turns into code 3 (a broken installation pauses the queue).
"""

from __future__ import annotations

import contextlib
import fcntl
import math
import os
import re

TOKENIZER_FILE = "tokenizer.json"
MODEL_FILE = "model_int8.onnx"
LABELS = ("person",)
THRESHOLD = 0.5
MAX_WIDTH = 12  # longest name the model scores, in words
CHUNK_WORDS = 200  # the model reads at most 384 tokens; a chunk of words stays well inside

_WORD = re.compile(r"\w+(?:[-_']\w+)*|\S")


class NameFinderError(Exception):
    """Names cannot be found; the message is meant for the user."""


def split_words(text: str):
    """The words the model reads, with their character offsets."""
    return [(m.group(0), m.start(), m.end()) for m in _WORD.finditer(text)]


def build_prompt(labels):
    prompt = []
    for label in labels:
        prompt += ["<<ENT>>", label]
    prompt.append("<<SEP>>")
    return prompt


def words_mask(word_ids, prompt_len: int):
    """1-based index of each text word on its first token, 0 elsewhere."""
    mask, last = [], None
    for wid in word_ids:
        if wid is None or wid < prompt_len or wid == last:
            mask.append(0)
        else:
            mask.append(wid - prompt_len + 1)
        last = wid
    return mask


def span_inputs(num_words: int):
    idx, mask = [], []
    for i in range(num_words):
        for w in range(MAX_WIDTH):
            idx.append([i, min(i + w, num_words - 1)])
            mask.append(i + w < num_words)
    return idx, mask


def decode_spans(logits, num_words: int, threshold: float = THRESHOLD):
    """Non-overlapping (first word, last word) spans above the threshold, best first.

    `logits` is nested lists [word][width][label] of one text.
    """
    found = []
    for i in range(num_words):
        for w in range(MAX_WIDTH):
            if i + w >= num_words:
                break
            for score in logits[i][w]:
                p = 1.0 / (1.0 + math.exp(-score))
                if p > threshold:
                    found.append((p, i, i + w))
    found.sort(reverse=True)
    taken = []
    for _, a, b in found:
        if all(b < s or a > e for s, e in taken):
            taken.append((a, b))
    return sorted(taken)


class NameFinder:
    def __init__(self, session, tokenizer, numpy):
        self._session = session
        self._tokenizer = tokenizer
        self._np = numpy
        self._prompt = build_prompt(LABELS)

    def _run(self, words):
        np = self._np
        enc = self._tokenizer.encode(self._prompt + words, is_pretokenized=True)
        ids = enc.ids
        span_idx, span_mask = span_inputs(len(words))
        feeds = {
            "input_ids": np.array([ids], dtype=np.int64),
            "attention_mask": np.array([[1] * len(ids)], dtype=np.int64),
            "words_mask": np.array([words_mask(enc.word_ids, len(self._prompt))], dtype=np.int64),
            "text_lengths": np.array([[len(words)]], dtype=np.int64),
            "span_idx": np.array([span_idx], dtype=np.int64),
            "span_mask": np.array([span_mask], dtype=np.bool_),
        }
        wanted = {i.name for i in self._session.get_inputs()}
        logits = self._session.run(None, {k: v for k, v in feeds.items() if k in wanted})[0]
        return decode_spans(logits[0].tolist(), len(words))

    def find(self, text: str):
        """(start, end) character spans of the names in `text`."""
        words = split_words(text)
        spans = []
        for base in range(0, len(words), CHUNK_WORDS):
            chunk = words[base:base + CHUNK_WORDS]
            try:
                found = self._run([w for w, _, _ in chunk])
            except Exception:
                # The library's message could quote the text; ours never does.
                raise NameFinderError("The name finder failed to run — download it again") from None
            spans += [(chunk[a][1], chunk[b][2]) for a, b in found]
        return spans


def check_available(folder) -> None:
    """Fails early, before any work, when names cannot be found on this system."""
    try:
        import numpy  # noqa: F401
        import onnxruntime  # noqa: F401
        import tokenizers  # noqa: F401
    except Exception:
        raise NameFinderError(
            "Finding names doesn't work on this version of the system (ONNX Runtime and the "
            "tokenizers package are missing) — turn off “Find names automatically”") from None
    if not folder or not all(os.path.isfile(os.path.join(folder, f))
                             for f in (TOKENIZER_FILE, MODEL_FILE)):
        raise NameFinderError("The name finder isn't installed — download it first")


@contextlib.contextmanager
def name_finder(folder, stage):
    """The loaded model, used by one worker at a time (it takes much memory).

    `stage(desc)` announces "Waiting to find names" while another worker holds the model and
    "Finding names" once this one has it.
    """
    check_available(folder)
    import numpy
    import onnxruntime
    import tokenizers
    model_path = os.path.join(folder, MODEL_FILE)
    # The model file itself is the lock: every worker opens the same file, nothing new is made.
    with open(model_path, "rb") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            stage("Waiting to find names")
            fcntl.flock(lock, fcntl.LOCK_EX)
        stage("Finding names")
        try:
            options = onnxruntime.SessionOptions()
            options.intra_op_num_threads = 1
            session = onnxruntime.InferenceSession(model_path, options,
                                                   providers=["CPUExecutionProvider"])
            tokenizer = tokenizers.Tokenizer.from_file(os.path.join(folder, TOKENIZER_FILE))
        except Exception:
            raise NameFinderError("The name finder couldn't be loaded — download it again") from None
        yield NameFinder(session, tokenizer, numpy)
