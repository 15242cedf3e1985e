"""Memory-cache settings from Python: configure_memory_cache and what it governs."""
import inspect
import os

import pytest

import tavik_indexer._native as native
from native_loader import run_fresh


def test_signature_and_place():
    assert str(inspect.signature(native.configure_memory_cache)) == "(config)"
    names = native.__all__
    assert names.index("configure_tokenizer_defaults") < names.index("configure_memory_cache")


@pytest.fixture
def registers_lazily(tmp_path, monkeypatch):
    """Whether the skills registry registers a new skill as a lazy stub right now: the one
    setting of the record that a call shows at once. The record is reset afterwards."""
    monkeypatch.delenv("TAVIK_CACHE_LAZY_REGISTRY", raising=False)
    skill = tmp_path / "probe" / "SKILL.md"
    skill.parent.mkdir()
    skill.write_text("# Probe\nA body.\n")
    roots = iter(range(1000))

    def probe():
        [ref] = native.ensure_skills_registry([str(skill)], str(tmp_path / f"root{next(roots)}"), None, "bm25", "p",
                                              None)
        return ref["lazy_pending"]
    yield probe
    native.configure_memory_cache({})


@pytest.mark.parametrize("config", [None, [], {}, {"lru": {"chunk_bodies": 3}}, {"lazy_registry": 1},
                                    {"lru_chunk_bodies": 2**63}])
def test_accepts_anything_convertible(config, registers_lazily):
    # Each call replaces the whole record: lazy registration, given by none of these, goes
    # back to its default (off).
    for call in (lambda: native.configure_memory_cache(config), lambda: native.configure_memory_cache(config=config)):
        native.configure_memory_cache({"lazy_registry": True})
        assert registers_lazily() is True
        assert call() is None
        assert registers_lazily() is False


@pytest.mark.parametrize("config, error, message", [
    (b"x", Exception, "invalid type: byte array, expected any valid JSON value"),
    ({1: 2}, TypeError, "unexpected type: int, dict keys must have type str"),
    ({"a": 2**64}, Exception, "JSON number out of range"),
    ({"lru": {"x": object()}}, TypeError, "unsupported type object"),
])
def test_unconvertible_config_raises(config, error, message, registers_lazily):
    native.configure_memory_cache({"lazy_registry": True})
    with pytest.raises(Exception) as info:  # the conversion's own exception
        native.configure_memory_cache(config)
    assert (type(info.value), str(info.value)) == (error, message)
    assert registers_lazily() is True  # the settings before the call are kept


def test_missing_argument():
    with pytest.raises(TypeError):
        native.configure_memory_cache()


# Capacities reach the BM25 hot cache when they are set before its first use, and only then.
# Observed through the disk: a catalog whose index is still hot is scored without its folder.
_CAPACITY_PROBE = """
import os, shutil
import tavik_indexer._native as native
native.configure_bm25_defaults(index_dir={index_dir!r})
{before}
cat = lambda word: {{"json": [{{"content": word + " one"}}, {{"content": word + " two"}}]}}
native.bm25_score_catalog(cat("alpha"), "one")
{after}
native.bm25_score_catalog(cat("beta"), "one")
folder = os.path.join({index_dir!r}, native.bm25_catalog_fingerprint(cat("alpha")))
shutil.rmtree(folder)
native.bm25_score_catalog(cat("alpha"), "one")
print("rebuilt" if os.path.isdir(folder) else "hot")
"""


@pytest.mark.parametrize("before, after, env, outcome", [
    ("", "", {}, "hot"),
    ("native.configure_memory_cache({'lru_search_indexes': 1})", "", {}, "rebuilt"),
    ("native.configure_memory_cache({'lru': {'search_indexes': 0}})", "", {}, "rebuilt"),
    ("", "", {"TAVIK_CACHE_LRU_SEARCH_INDEXES": " +1 "}, "rebuilt"),
    ("", "", {"TAVIK_CACHE_LRU_SEARCH_INDEXES": "-1"}, "hot"),
    # Set after the first use: the hot cache keeps the capacity it was made with.
    ("", "native.configure_memory_cache({'lru_search_indexes': 1})", {}, "hot"),
    # A later call without the key returns to the environment's value.
    ("native.configure_memory_cache({'lru_search_indexes': 1}); native.configure_memory_cache({})", "",
     {"TAVIK_CACHE_LRU_SEARCH_INDEXES": "5"}, "hot"),
])
def test_capacity_of_the_bm25_hot_cache(tmp_path, monkeypatch, before, after, env, outcome):
    for name in [n for n in os.environ if n.startswith("TAVIK_CACHE_")]:
        monkeypatch.delenv(name)
    code = _CAPACITY_PROBE.format(index_dir=str(tmp_path / "idx"), before=before, after=after)
    assert run_fresh(code, env=env).stdout.strip() == outcome


# The skills caches' figures (their accounting and bounds) are no module function: the C++ test
# program cache_stats_test reads them (cache::skills_cache_stats).
