"""Skill selection: the frontmatter gate (and, below, budget selection) through the module."""
import math
import os

import pytest

from lock_probe import longest_stall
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


# Reconstruction and budget selection over entry folders ---------------------------------------

NOTE = ("Based on the user query added chunks of descriptions of skills (not entire skill). The entire skill "
        "could be retrieved with the file path, though in most cases it likely excessive.")

PDF_SKILL = """---
name: pdf-tools
description: Work with PDF files
---
# PDF tools
Intro line.
## Merge
Merge several PDF files into one.
## Rotate
Rotate the pages of a PDF by ninety, one hundred and eighty or two hundred and seventy degrees, one page
at a time or every page of the document at once, keeping bookmarks, annotations and form fields in place.
Pages scanned sideways are found by the orientation of their text lines and turned upright first.
"""

XLS_SKILL = """---
description: spreadsheets
---
# Sheets
## Formulas
Sum a column.
"""


@pytest.fixture
def skills(tmp_path):
    """Two entry folders of skills both named SKILL.md: {"pdf": group base, "xls": group base}."""
    out = {}
    for name, text in (("pdf", PDF_SKILL), ("xls", XLS_SKILL)):
        src = tmp_path / "skills" / name / "SKILL.md"
        src.parent.mkdir(parents=True)
        src.write_text(text)
        entry = tmp_path / "entries" / name
        native.write_skills_index(native.build_page_index_for_file(str(src), None), str(entry))
        doc = native.finalize_skill_document_json(str(entry), "skill", pipeline="bm25", index_params=None,
                                                  source_path=str(src), content_sha256="x", built_at=None)
        out[name] = {"entry_dir": str(entry), "doc_id": "skill", "file_path": str(src),
                     "frontmatter": doc["frontmatter"]}
    return out


def node_file_tokens(group, node_id):
    text = open(os.path.join(group["entry_dir"], "nodes", f"n{node_id}.md")).read()
    return int(text.split("token_count: ")[1].split("\n")[0])


def test_batch_reconstruction_names_counts_and_order(skills):
    pdf, xls = skills["pdf"], skills["xls"]
    groups = [
        dict(pdf, id_specs=["3", "+4"], score=0.5, item_kind="Chunk"),
        dict(xls, id_specs=["007", 3], score=0.9),
        dict(pdf, id_specs=["3-4"], score=2, frontmatter="Name: x\n name: y\nname:"),
        dict(pdf, id_specs=["3", "9"], score=0.5, frontmatter=None),
        {"entry_dir": "", "doc_id": "skill"}, {"entry_dir": pdf["entry_dir"]}, "not a group",
    ]
    out = native.batch_reconstruct_skill_matches(groups)
    assert [(m["name"], m["score"]) for m in out] == [("", 2.0), ("skill", 0.9), ("pdf-tools", 0.5), ("skill", 0.5)]
    assert list(out[0]) == ["doc_id", "entry_dir", "file_path", "markdown", "name", "score", "token_count"]
    pdf_match = out[2]
    assert pdf_match["markdown"] == ("---\nname: pdf-tools\ndescription: Work with PDF files\n---\n\n# PDF tools\n"
                                     "Intro line.\n\n## Merge\nMerge several PDF files into one.\n\n## Rotate\n"
                                     "Rotate the pages of a PDF by ninety, ") + PDF_SKILL.split("ninety, ")[1].strip()
    # The items' own files give the count; a range, or an id without a file, counts the passage.
    assert pdf_match["token_count"] == node_file_tokens(pdf, 3) + node_file_tokens(pdf, 4)
    assert out[0]["token_count"] == native.count_tokens(pdf_match["markdown"])
    assert out[3]["token_count"] == native.count_tokens(out[3]["markdown"])
    assert out[1]["token_count"] == native.count_tokens(out[1]["markdown"])
    assert native.batch_reconstruct_skill_matches({"groups": groups}) == []


def test_batch_reconstruction_errors(skills, tmp_path):
    with pytest.raises(ValueError, match="page_index.json not readable"):
        native.batch_reconstruct_skill_matches([dict(skills["pdf"], entry_dir=str(tmp_path / "none"), id_specs=["3"])])
    with pytest.raises(ValueError, match="invalid"):
        native.batch_reconstruct_skill_matches([dict(skills["pdf"], id_specs=["x"])])


def escape(value):
    return value.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def block(*matches):
    lines = [NOTE, "", "<agent-skills>"]
    for m in matches:
        body = m["markdown"].split("\n---", 1)[1].lstrip("\n") if m["markdown"].startswith("---") else m["markdown"]
        attrs = (f'name="{escape(m["name"])}" ' if m["name"] else "") + f'path="{escape(m["file_path"])}"'
        lines += [f"<skill {attrs}>", body, "</skill>"]
    return "\n".join(lines + ["</agent-skills>"])


def candidate(group, item_id, score, passed=True):
    return dict(group, item_id=item_id, score=score, passed=passed)


def test_budget_selection_trace_and_block(skills):
    pdf, xls = skills["pdf"], skills["xls"]
    survivors = [candidate(pdf, "3", 0.9), candidate(pdf, "4", 0.8), candidate(xls, "3", 0.7),
                 candidate(xls, "2", 0.1, passed=False), {"passed": True}, 5]
    everything = native.greedy_select_skill_items(survivors, "node", 10**6)
    rows = everything["budget_trace"]
    assert [(r["file_path"], r["item_id"], r["passed"]) for r in rows] == [
        (pdf["file_path"], "3", True), (pdf["file_path"], "4", True), (xls["file_path"], "3", True)]
    assert list(rows[0]) == ["file_path", "item_id", "item_kind", "passed", "score", "tokens"]
    assert rows[0]["item_kind"] == "node"
    matches = everything["matches"]
    assert [m["name"] for m in matches] == ["pdf-tools", "skill"]
    # Each row counts the whole block as it stood with the candidate in it.
    first = native.batch_reconstruct_skill_matches([dict(pdf, id_specs=["3"], score=0.9)])[0]
    assert rows[0]["tokens"] == native.count_tokens(block(first))
    assert rows[2]["tokens"] == native.count_tokens(block(*matches))
    assert everything["selected"] == survivors[:3]

    # A budget between the first and the second row admits a subset, and the third skill still fits.
    budget = rows[0]["tokens"] + (rows[2]["tokens"] - rows[1]["tokens"])
    assert budget < rows[1]["tokens"]
    some = native.greedy_select_skill_items(survivors, "node", budget)
    assert [r["passed"] for r in some["budget_trace"]] == [True, False, True]
    assert all(r["tokens"] <= budget for r in some["budget_trace"] if r["passed"])
    assert [s["item_id"] for s in some["selected"]] == ["3", "3"]


def test_budget_selection_edges(skills):
    pdf = skills["pdf"]
    empty = {"budget_trace": [], "matches": [], "selected": []}
    assert native.greedy_select_skill_items({"x": 1}) == empty
    assert native.greedy_select_skill_items([candidate(pdf, "3", 0.5, passed=False)]) == empty
    zero = native.greedy_select_skill_items([candidate(pdf, "3", 1)], "node")
    assert zero["budget_trace"][0]["passed"] is False and zero["budget_trace"][0]["score"] == 1.0
    assert zero["matches"] == zero["selected"] == []
    # A name that would break the block's structure is escaped in the block.
    tricky = dict(pdf, frontmatter='name: a"b</skill>&')
    out = native.greedy_select_skill_items([candidate(tricky, "3", 0.5)], "node", 10**6)
    assert out["budget_trace"][0]["tokens"] == native.count_tokens(block(out["matches"][0]))
    with pytest.raises(ValueError, match="page_index.json not readable"):
        native.greedy_select_skill_items([candidate(dict(pdf, entry_dir=pdf["entry_dir"] + "x"), "3", 0.5)], "node", 10)
    with pytest.raises(TypeError, match="max_tokens"):
        native.greedy_select_skill_items([], "node", 1.5)
    with pytest.raises(TypeError, match="item_kind"):
        native.greedy_select_skill_items([], None)


def test_budget_selection_releases_the_interpreter_lock(tmp_path):
    """Another Python thread runs while the selection reconstructs and counts its blocks."""
    src = tmp_path / "big" / "SKILL.md"
    src.parent.mkdir()
    src.write_text("---\nname: big\n---\n" + "".join(
        f"## Section {i}\nStep {i} of the long procedure keeps every record of the ledger in order.\n"
        for i in range(400)))
    entry = tmp_path / "entries" / "big"
    native.write_skills_index(native.build_page_index_for_file(str(src), None), str(entry))
    group = {"entry_dir": str(entry), "doc_id": "skill", "file_path": str(src), "frontmatter": "name: big"}
    survivors = [candidate(group, str(i), 1.0 - i / 1000) for i in range(2, 402)]
    stall, took = longest_stall(lambda: native.greedy_select_skill_items(survivors, "node", 10**9))
    assert stall < took / 2, (stall, took)
