"""bm25_cohesion_chunk from Python: arguments and errors, configurations, byte offsets,
contiguous chunks on arbitrary text, the analyzer settings it leaves behind, and a tokenizer
that cannot load."""
import inspect

import pytest
from hypothesis import example, given, settings, strategies as st

from native_loader import run_fresh
from tavik_indexer import _native as nat

DEFAULT_BM25 = dict(index_dir="~/.config/tavik/bm25", stem_language="english", stopwords="en",
                    use_stopwords=True, k1=1.2, b=0.75, mmap=True)


@pytest.fixture(autouse=True)
def default_analyzer():
    nat.configure_bm25_defaults(**DEFAULT_BM25)
    yield
    nat.configure_bm25_defaults(**DEFAULT_BM25)


def topical(repeats=4):
    cats = "The cat sleeps on the warm windowsill. A kitten chases the cat's tail. Cats purr softly. "
    money = "Stock markets fell after the bank raised rates. Investors sold bonds. The bank waits. "
    garden = "Tomatoes ripen in the garden.\nBeans climb the garden fence.\nWater the beds early.\n"
    return (cats * repeats) + (money * repeats) + (garden * repeats)


def check_contiguous(text, chunks, reach_end=True):
    data = text.encode()
    for a, b in zip(chunks, chunks[1:]):
        assert a["end_index"] == b["start_index"]
    if chunks and reach_end:
        assert chunks[-1]["end_index"] == len(data)
    for c in chunks:
        assert list(c) == ["end_index", "start_index", "text", "token_count"]
        assert c["text"] == data[c["start_index"]:c["end_index"]].decode()
        assert c["token_count"] >= 1


def test_signature_and_argument_errors():
    assert str(inspect.signature(nat.bm25_cohesion_chunk)) == "(text, config)"
    assert nat.bm25_cohesion_chunk(config=None, text="") == []
    with pytest.raises(TypeError):
        nat.bm25_cohesion_chunk("x")
    with pytest.raises(TypeError):
        nat.bm25_cohesion_chunk(b"bytes", None)
    with pytest.raises(TypeError, match="dict keys must have type str"):
        nat.bm25_cohesion_chunk("x", {1: 2})
    with pytest.raises(Exception, match="JSON number out of range"):
        nat.bm25_cohesion_chunk("x", {"chunk_size": 2**64})


@pytest.mark.parametrize("config, message", [
    ({"threshold": 1}, "threshold must be between 0 and 1"),
    ({"bm25_cohesion": {"similarity_window": 0}}, "similarity_window must be positive"),
    ({"filter_window": 5, "filter_polyorder": 5}, "filter_polyorder must be less than filter_window"),
    ({"next_unit_size": 0}, "next_unit_size must be positive"),
])
def test_invalid_configurations_raise_value_error(config, message):
    with pytest.raises(ValueError) as e:
        nat.bm25_cohesion_chunk("some text", config)
    assert str(e.value) == message


def test_defaults_for_none_and_for_values_that_are_not_objects():
    text = topical()
    small = {"chunk_size": 60, "token_counter": "approximate"}
    expected = nat.bm25_cohesion_chunk(text, None)
    assert len(expected) == 1  # within the default budget of 2048
    for config in (None, 5, [1, 2], "word", {}):
        assert nat.bm25_cohesion_chunk(text, config) == expected
    chunks = nat.bm25_cohesion_chunk(text, small)
    assert len(chunks) > 3
    assert nat.bm25_cohesion_chunk(text, {"bm25_cohesion": small}) == chunks
    check_contiguous(text, chunks)


def test_early_exits_and_whole_text_chunks():
    assert nat.bm25_cohesion_chunk("", None) == []
    assert nat.bm25_cohesion_chunk(" \n\t\u3000", None) == []
    text = "  leading and trailing blanks stay.\n\n"
    assert nat.bm25_cohesion_chunk(text, None) == [
        {"end_index": len(text), "start_index": 0, "text": text, "token_count": nat.count_tokens(text)}]
    big = topical(50)
    (whole,) = nat.bm25_cohesion_chunk(big, {"chunk_size": 0, "similarity_window": 0})
    assert whole["token_count"] == nat.count_tokens(big) > 2048


def test_offsets_are_utf8_bytes():
    text = "Ünïcödé façade — naïve café. " * 40 + "日本語のテキストです。\n" * 40
    chunks = nat.bm25_cohesion_chunk(text, {"chunk_size": 50, "token_counter": "character"})
    assert len(chunks) > 1
    assert chunks[-1]["end_index"] == len(text.encode()) != len(text)
    check_contiguous(text, chunks)


@pytest.mark.parametrize("config", [
    {"chunk_size": 40, "token_counter": "approximate"},
    {"chunk_size": 40, "window_mode": "word", "similarity_window": 8, "next_unit_size": 2},
    {"chunk_size": 25, "skip_window": 2, "merge_threshold": 0.0, "token_counter": "character",
     "include_delim": "next", "minimum_words": 0},
    {"chunk_size": 30, "delimiters": ["", "e", "\n\n"], "min_characters_per_sentence": 0, "filter_window": 3,
     "filter_polyorder": 2, "minimum_sentences": 3},
])
@settings(max_examples=60, deadline=None)
@given(text=st.text(alphabet=st.sampled_from(list("ab cde.!?\n\t\u00e9\u3000\u2028x")), max_size=400))
# Few units (no more than the similarity window) give one chunk from the first unit to the last,
# which need not reach the end: here the trailing blank stays outside.
@example(text="a\n?\t?\u2028a?\t?b\n!a?\u2028?\u2028?\t??a\n?\t? \t?\t!a?\u2028a? ")
def test_chunks_touch_and_reach_the_end_on_any_text(config, text):
    chunks = nat.bm25_cohesion_chunk(text, config)
    if not text.strip():
        assert chunks == []
        return
    # Text split into several chunks has its gaps absorbed up to the end of the text.
    check_contiguous(text, chunks, reach_end=len(chunks) > 1)


def test_use_stopwords_stays_for_later_scoring():
    catalog = {"json": [{"content": "the cat"}, {"content": "a dog"}]}

    def scores():
        out = nat.bm25_score_catalog(catalog, "the", json_normalize="exp_similarity")
        return sorted(item["score"] for item in out["json"])

    assert scores() == ["0.00000000000000000000"] * 2
    nat.bm25_cohesion_chunk("anything", {"use_stopwords": False})
    kept = scores()
    assert kept[0] == "0.00000000000000000000" and kept[1] != kept[0]
    nat.bm25_cohesion_chunk("anything", {"use_stopwords": "yes"})
    assert scores() == ["0.00000000000000000000"] * 2


def test_counts_are_one_when_the_encoding_cannot_load():
    proc = run_fresh("""
        import tavik_indexer._native as nat
        nat.configure_tokenizer_defaults(encoding="no_such_encoding")
        text = "a fairly long text " * 500
        (whole,) = nat.bm25_cohesion_chunk(text, {"chunk_size": 0})
        print(whole["token_count"], len(nat.bm25_cohesion_chunk(text, None)))
    """)
    assert proc.stdout.split() == ["1", "1"]
