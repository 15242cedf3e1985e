"""BM25 scoring from Python: settings, fingerprints, catalog scoring, and the scores
themselves against tantivy and a direct float32 computation of the formula."""
import copy
import inspect
import math
import random
import threading

import numpy as np
import pytest

import tavik_indexer._native as native
from tantivy_reference import tantivy_analyzer

EMPTY_FP = "4f3fb772afead45f633cf32a83a605758cd594579bf6976b9c0798a3650bd0fd"
HELLO_FP = "9728f1a0326c6f2d8e366bf76b08d2c2d8a3ca6e8c1ae84d750c08d5c3d48dfb"


@pytest.fixture(autouse=True)
def default_settings():
    native.configure_bm25_defaults(index_dir="~/.config/tavik/bm25", stem_language="english", stopwords="en",
                                   use_stopwords=True, k1=1.2, b=0.75, mmap=True)
    yield
    native.configure_bm25_defaults(index_dir="~/.config/tavik/bm25", stem_language="english", stopwords="en",
                                   use_stopwords=True, k1=1.2, b=0.75, mmap=True)


def exp_score_strings(texts, query):
    """The "score" strings of the exp_similarity form (1 - e^-s, 20 decimals), in text order."""
    catalog = {"json": [{"content": t, "pos": i} for i, t in enumerate(texts)]}
    out = native.bm25_score_catalog(catalog, query, json_normalize="exp_similarity")
    strings = [None] * len(texts)
    for item in out["json"]:
        strings[item["pos"]] = item["score"]
    return strings


def raw_scores(texts, query):
    """Raw BM25 scores back from the exp_similarity form."""
    return [-math.log1p(-float(s)) for s in exp_score_strings(texts, query)]


def exp_score_string(raw):
    """What the module writes for a raw score under exp_similarity."""
    return f"{0.0 if raw <= 0 else 1.0 - math.exp(-raw):.20f}"


def test_signatures_and_order():
    sigs = {
        "configure_bm25_defaults": "(index_dir=None, stem_language=None, stopwords=None, use_stopwords=None, "
                                   "k1=None, b=None, mmap=None)",
        "bm25_catalog_fingerprint": "(data)",
        "bm25_score_catalog": "(data, query, prune_json_threshold=None, prune_md_threshold=None, "
                              "prune_enums=True, json_normalize='min_max')",
        "exp_similarity": "(raw)",
    }
    for name, sig in sigs.items():
        assert str(inspect.signature(getattr(native, name))) == sig
    positions = [native.__all__.index(n) for n in sigs]
    assert positions == sorted(positions)


def test_published_fingerprints_and_settings():
    assert native.bm25_catalog_fingerprint({}) == EMPTY_FP
    assert native.bm25_catalog_fingerprint({"json": [{"content": "hello"}], "tools": [1]}) == HELLO_FP
    assert native.bm25_catalog_fingerprint({"json": ["x", {"content": "hello"}]}) == HELLO_FP
    catalog = {"json": [{"content": "read a file"}, {"content": "send an email"}, {"content": "files"}]}
    before = native.bm25_score_catalog(catalog, "file")
    native.configure_bm25_defaults(k1=2.0)
    assert native.bm25_catalog_fingerprint({}) != EMPTY_FP
    assert native.bm25_score_catalog(catalog, "file") == before  # k1 is hashed, never used for ranking
    native.configure_bm25_defaults(k1=1.2, stopwords="de")
    assert native.bm25_catalog_fingerprint({}) != EMPTY_FP
    assert native.bm25_score_catalog(catalog, "file") == before
    native.configure_bm25_defaults(stopwords="en", index_dir="/tmp/elsewhere")
    assert native.bm25_catalog_fingerprint({}) == EMPTY_FP


def test_analyzer_settings_reach_scoring():
    texts = ["The Running dogs", "the cat", "dogs running"]
    assert raw_scores(texts, "run")[0] > 0
    assert raw_scores(texts, "the") == [0.0, 0.0, 0.0]
    native.configure_bm25_defaults(use_stopwords=False)
    assert raw_scores(texts, "the")[1] > 0
    native.configure_bm25_defaults(use_stopwords=True, stem_language="English")
    assert raw_scores(texts, "run") == [0.0, 0.0, 0.0]
    assert raw_scores(texts, "running")[0] > 0


def test_argument_errors():
    with pytest.raises(ValueError) as e:
        native.bm25_score_catalog(object(), "q", json_normalize="minmax")
    assert str(e.value) == "json_normalize must be 'min_max' or 'exp_similarity', got \"minmax\""
    with pytest.raises(ValueError) as e:
        native.bm25_score_catalog({}, "q", json_normalize='a"b\\c\n')
    assert str(e.value).endswith('got "a\\"b\\\\c\\n"')
    with pytest.raises(TypeError):
        native.bm25_score_catalog({}, "q", prune_enums=None)
    with pytest.raises(TypeError):
        native.bm25_score_catalog({}, "q", json_normalize=None)
    with pytest.raises(TypeError):
        native.bm25_score_catalog({}, 3)
    with pytest.raises(TypeError):
        native.configure_bm25_defaults(use_stopwords="yes")


def test_scoring_round_trip():
    data = {
        "tools": [{"name": "t"}],
        "json": [{"content": "read a file from disk"}, {"content": "send an email"},
                 {"content": {"type": "object", "description": "file path"}}],
        "md": [{"content": "file"}, {"content": "mail"}, {"content": 3, "score": 0.9}],
    }
    original = copy.deepcopy(data)
    out = native.bm25_score_catalog(data, "file", prune_md_threshold=0.5, prune_enums=False,
                                    json_normalize="exp_similarity")
    assert data == original
    assert out["tools"] == original["tools"]
    # A numeric score sorts with the key 0.0, after the equal key of an earlier element.
    assert [i["score"] for i in out["md"]] == ["1.00000000000000000000", "0.00000000000000000000", 0.9]
    json_scores = [float(i["score"]) for i in out["json"]]
    assert json_scores == sorted(json_scores, reverse=True)
    assert out["json"][-1]["content"] == "send an email"
    assert all(len(i["score"].split(".")[1]) == 20 for i in out["json"])
    # md is always min_max; with prune_enums it is pruned.
    pruned = native.bm25_score_catalog(data, "file", prune_json_threshold=0.5, prune_md_threshold=0.5)
    assert [i["content"] for i in pruned["md"]] == ["file"]
    assert all(float(i["score"]) >= 0.5 for i in pruned["json"])


def test_exp_similarity():
    assert native.exp_similarity(0) == 0.0
    assert native.exp_similarity(-3) == 0.0
    assert native.exp_similarity(1) == 0.6321205588285577
    assert math.isnan(native.exp_similarity(float("nan")))
    with pytest.raises(TypeError):
        native.exp_similarity("1")


def short_corpus(seed, n_docs, max_len):
    rng = random.Random(seed)
    words = ["file", "files", "read", "reading", "write", "disk", "email", "send", "query", "database", "rows",
             "json", "http", "request", "the", "a", "of", "to", "search", "searching", "web", "page", "pages",
             "Running", "runs", "agreed", "university", "universities", "2024", "v2", "naïve", "Straße"]
    return [" ".join(rng.choice(words) for _ in range(rng.randint(0, max_len))) + rng.choice(["", ".", "!"])
            for _ in range(n_docs)]


def tantivy_scores(texts, terms):
    tantivy = pytest.importorskip("tantivy")
    analyzer = tantivy_analyzer(tantivy)
    sb = tantivy.SchemaBuilder()
    sb.add_text_field("body", stored=False, tokenizer_name="tavik_bm25")
    sb.add_unsigned_field("pos", stored=True)
    schema = sb.build()
    index = tantivy.Index(schema)
    index.register_tokenizer("tavik_bm25", analyzer)
    writer = index.writer(15_000_000, 1)
    for i, t in enumerate(texts):
        writer.add_document(tantivy.Document(body=t, pos=i))
    writer.commit()
    writer.wait_merging_threads()
    index.reload()
    searcher = index.searcher()
    out = [0.0] * len(texts)
    if not terms:
        return out, analyzer
    query = tantivy.Query.boolean_query(
        [(tantivy.Occur.Should, tantivy.Query.term_query(schema, "body", t)) for t in terms])
    for score, addr in searcher.search(query, limit=len(texts)).hits:
        out[searcher.doc(addr)["pos"][0]] = score
    return out, analyzer


def float32_scores(docs_tokens, terms):
    """The formula straight from token lists, every step in float32."""
    f = np.float32
    n = f(len(docs_tokens))
    avgdl = f(sum(len(d) for d in docs_tokens)) / n
    out = []
    for tokens in docs_tokens:
        s = f(0)
        for t in terms:
            tf = f(tokens.count(t))
            if tf == 0:
                continue
            df = f(sum(1 for d in docs_tokens if t in d))
            idf = np.log(f(1) + (n - df + f(0.5)) / (df + f(0.5)), dtype=np.float32)
            norm = f(1.2) * (f(1) - f(0.75) + f(0.75) * f(len(tokens)) / avgdl)
            s = f(s + f(idf * f(2.2)) * f(tf / (tf + norm)))
        out.append(float(s))
    return out


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_scores_match_tantivy_and_float32(seed):
    texts = short_corpus(seed, 60, 25)
    _, analyzer = tantivy_scores(["x"], [])
    for query in ["reading files", "the Running universities agreed", "Straße naïve 2024 web", "file file disk"]:
        terms = analyzer.analyze(query)
        strings = exp_score_strings(texts, query)
        theirs, analyzer = tantivy_scores(texts, terms)
        # Same single-precision steps in the same order as tantivy: identical to the last bit.
        assert strings == [exp_score_string(s) for s in theirs]
        docs_tokens = [analyzer.analyze(t) for t in texts]
        ref = float32_scores(docs_tokens, terms)
        ours = [-math.log1p(-float(s)) for s in strings]
        for a, c in zip(ours, ref):
            assert a == pytest.approx(c, rel=2e-6, abs=1e-6)
        assert any(s > 0 for s in ours)


def test_concurrent_scoring_releases_the_lock():
    texts = short_corpus(7, 400, 30)
    catalog = {"json": [{"content": t} for t in texts]}
    want = native.bm25_score_catalog(catalog, "reading files")
    results = []

    def work():
        for _ in range(5):
            results.append(native.bm25_score_catalog(catalog, "reading files") == want)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 20
