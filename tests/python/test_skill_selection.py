"""Skill selection: the frontmatter gate (and, below, budget selection) through the module."""
import math

import pytest

import tavik_indexer._native as native


def entry(doc_id, frontmatter, entry_dir=None, **extra):
    e = {"entry_dir": entry_dir or f"/cache/{doc_id}", "doc_id": doc_id, "source_path": f"/skills/{doc_id}.md"}
    if frontmatter is not None:
        e["frontmatter"] = frontmatter
    e.update(extra)
    return e


PDF = entry("pdf", "name: pdf\ndescription: fill and merge pdf forms")
XLS = entry("xls", "name: xls\ndescription: spreadsheet formulas and charts")
DOCX = entry("docx", "name: docx\ndescription: word documents, tracked changes")


@pytest.mark.parametrize("entries", [[], None, {"a": 1}, [entry("blank", " \n\t "), entry("none", None)]])
def test_gate_without_scorable_frontmatter(entries):
    assert native.bm25_frontmatter_gate(entries, "pdf forms") == {
        "excluded": [],
        "trace": {"rows": [], "upper_limit": 0.4},
    }


def test_gate_rows_scores_and_exclusion():
    out = native.bm25_frontmatter_gate([PDF, XLS, DOCX], "merge pdf forms", upper_limit=0.5)
    rows = out["trace"]["rows"]
    assert [r["doc_id"] for r in rows][0] == "pdf"
    assert list(rows[0]) == ["doc_id", "entry_dir", "passed", "score"]
    assert rows[0]["entry_dir"] == "/cache/pdf"
    assert rows[0]["score"] > 0.5 and rows[0]["passed"] is False
    # Terms absent from a frontmatter give it 0.0; it passes any positive limit.
    assert [(r["score"], r["passed"]) for r in rows[1:]] == [(0.0, True), (0.0, True)]
    # Equal scores keep the input order.
    assert [r["doc_id"] for r in rows[1:]] == ["xls", "docx"]
    assert out["excluded"] == [{"doc_id": "pdf", "entry_dir": "/cache/pdf"}]
    assert all(0.0 <= r["score"] < 1.0 for r in rows)


def test_gate_limit_is_strict_and_nan_fails_everything():
    rows = native.bm25_frontmatter_gate([PDF, XLS], "pdf", upper_limit=2)["trace"]["rows"]
    top = rows[0]["score"]
    at_limit = native.bm25_frontmatter_gate([PDF, XLS], "pdf", upper_limit=top)
    assert [r["passed"] for r in at_limit["trace"]["rows"]] == [False, True]
    zero = native.bm25_frontmatter_gate([PDF, XLS], "pdf", upper_limit=0)
    assert [r["passed"] for r in zero["trace"]["rows"]] == [False, False]
    nan = native.bm25_frontmatter_gate([PDF, XLS], "pdf", upper_limit=math.nan)
    assert nan["trace"]["upper_limit"] is None
    assert [r["passed"] for r in nan["trace"]["rows"]] == [False, False]
    assert sorted(e["doc_id"] for e in nan["excluded"]) == ["pdf", "xls"]
    assert native.bm25_frontmatter_gate([PDF], "pdf", upper_limit=True)["trace"]["upper_limit"] == 1.0


def test_gate_duplicate_entries_and_skipped_ones():
    twice = [PDF, dict(PDF), {"entry_dir": "/cache/x", "frontmatter": "pdf pdf"}, "not an entry"]
    out = native.bm25_frontmatter_gate(twice, "pdf", upper_limit=0.0)
    assert len(out["trace"]["rows"]) == 2
    assert out["excluded"] == [{"doc_id": "pdf", "entry_dir": "/cache/pdf"}]


def test_gate_arguments():
    with pytest.raises(TypeError, match="upper_limit"):
        native.bm25_frontmatter_gate([PDF], "pdf", upper_limit=None)
    with pytest.raises(TypeError, match="query"):
        native.bm25_frontmatter_gate([PDF], None)
    # The conversion's own exception, unchanged.
    with pytest.raises(Exception, match="byte array"):
        native.bm25_frontmatter_gate([{"entry_dir": b"x"}], "pdf")
