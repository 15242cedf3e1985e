"""Skills registry and skill chunk search through the module: ensure_skills_registry,
bm25_search_skill_chunks (with lazy materialisation) and search_skills_and_select."""
import hashlib
import inspect
import json
import os
import shutil

import pytest

from lock_probe import longest_stall
from native_loader import run_fresh
import tavik_indexer._native as native

PDF = """---
name: pdf-tools
description: Work with PDF files
---
# PDF tools
Work with PDF documents of every kind.
## Merge
Merge several PDF files into one document, keeping bookmarks.
## Rotate
Rotate the pages of a PDF document by ninety degrees.
"""

XLS = """---
name: sheets
description: spreadsheets
---
# Sheets
Spreadsheets hold tables of numbers.
## Formulas
Write formulas that sum a column and merge cells of a spreadsheet.
"""

KEYS = ["entry_dir", "doc_id", "content_sha256", "bm25_chunk_dir", "disk_backed", "cache_status", "source_path",
        "nodes_dir", "document", "lazy_pending"]


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return str(path)


def register(paths, root, policy=None, pipeline="bm25", params="p1"):
    return native.ensure_skills_registry(paths, str(root), None, pipeline, params, policy)


def entries_of(refs):
    """What a caller hands the search: the registry's fields plus the frontmatter."""
    return [dict(entry_dir=r["entry_dir"], doc_id=r["doc_id"], source_path=r["source_path"],
                 bm25_chunk_dir=r["bm25_chunk_dir"], cache_key=r["content_sha256"],
                 frontmatter=(r.get("document") or {}).get("frontmatter")) for r in refs]


def test_registry_miss_then_hit_in_a_new_process(tmp_path):
    src = write(tmp_path / "skills" / "pdf" / "SKILL.md", PDF)
    root = tmp_path / "catalog"
    [ref] = register([src, 7], root)
    assert list(ref) == KEYS
    sha = hashlib.sha256(PDF.encode()).hexdigest()
    assert ref["content_sha256"] == sha
    assert ref["entry_dir"] == str(root / "entries" / sha)
    assert ref["bm25_chunk_dir"] == str(root / "entries" / sha / "chunks" / "bm25" / "p1")
    assert ref["nodes_dir"] == str(root / "entries" / sha / "nodes")
    assert (ref["doc_id"], ref["cache_status"], ref["disk_backed"], ref["lazy_pending"]) == ("skill", "miss", True, False)
    assert os.path.isfile(os.path.join(ref["bm25_chunk_dir"], "chunk_index.json"))
    assert any("chunks" in node for node in ref["document"]["structure"])
    proc = run_fresh(f"""
        import tavik_indexer._native as m
        [r] = m.ensure_skills_registry([{src!r}], {str(root)!r}, None, "bm25", "p1", None)
        print(r["cache_status"], r["disk_backed"], r["document"]["id"])
    """)
    assert proc.stdout.split() == ["hit", "True", "skill"]


def test_registry_memory_policy_and_pipelines(tmp_path):
    src = write(tmp_path / "Intro.Guide.md", PDF)
    root = tmp_path / "catalog"
    [ref] = register([src], root, policy="memory")
    assert (ref["cache_status"], ref["disk_backed"], ref["nodes_dir"]) == ("memory_fallback", False, None)
    assert ref["doc_id"] == "intro.guide" and ref["document"]["id"] == "intro.guide"
    assert ref["bm25_chunk_dir"].endswith("/chunks/bm25/p1")
    assert not root.exists()
    assert register([src], root, pipeline=" Bm25 ")[0]["bm25_chunk_dir"] is not None
    plain = register([src], tmp_path / "other", pipeline="bm25-x")[0]
    assert plain["bm25_chunk_dir"] is None and plain["cache_status"] == "miss"


def test_registry_sources(tmp_path):
    src = write(tmp_path / "a" / "SKILL.md", PDF)
    root = tmp_path / "catalog"
    assert register(src, root) == register({"path": src}, root) == register(None, root) == []
    missing = str(tmp_path / "missing.md")
    assert register([missing], root) == []
    [from_content] = register([{"path": missing, "content": XLS}], root)
    assert from_content["doc_id"] == "missing"
    assert from_content["content_sha256"] == hashlib.sha256(XLS.encode()).hexdigest()
    # The same content from two paths with the same stem shares one entry.
    other = write(tmp_path / "b" / "SKILL.md", PDF)
    first, second = register([src, other], tmp_path / "shared")
    assert (first["cache_status"], second["cache_status"]) == ("miss", "hit")
    assert first["entry_dir"] == second["entry_dir"] and second["source_path"] == other
    [named] = register([{"path": src, "content_sha256": "given"}], root)
    assert named["entry_dir"].endswith("/entries/given")
    for bad in (["x.md", {"content": "x"}], [{"path": 3}]):
        with pytest.raises(RuntimeError, match="skill source object missing path"):
            register(bad, root)
    with pytest.raises(RuntimeError):
        register([{"path": src, "content_sha256": "../x"}], root)
    with pytest.raises(RuntimeError):
        register([src], root, params="a/b")
    # A pipeline that cannot name a folder is refused like a params hash, not read as "no chunks".
    for pipeline in ("..", str(tmp_path / "bm25"), ""):
        with pytest.raises(RuntimeError, match="^pipeline is not a plain folder name: "):
            register([src], tmp_path / "refused", pipeline=pipeline)
    assert not (tmp_path / "refused").exists()
    with pytest.raises(TypeError, match="catalog_root"):
        native.ensure_skills_registry([src], None, None, "bm25", "p1", None)


def test_registry_lazy_stub(tmp_path, lazy):
    src = write(tmp_path / "pdf" / "SKILL.md", "---\ntitle: A\n---\n# Body\n")
    root = tmp_path / "catalog"
    [ref] = register([src], root)
    assert (ref["cache_status"], ref["lazy_pending"], ref["disk_backed"], ref["nodes_dir"]) == (
        "memory_fallback", True, False, None)
    assert ref["document"] == {"doc_name": "skill", "frontmatter": "title: A", "id": "skill", "line_count": 0,
                               "path": src, "structure": [], "type": "md"}
    assert not os.path.exists(ref["entry_dir"])
    [built] = register([{"path": src, "content": "# Other\n"}], root)
    assert built["lazy_pending"] is False and built["cache_status"] == "miss"


def test_search_over_registered_skills(tmp_path):
    refs = register([write(tmp_path / "pdf" / "SKILL.md", PDF), write(tmp_path / "xls" / "SKILL.md", XLS)],
                    tmp_path / "catalog")
    out = native.bm25_search_skill_chunks(entries_of(refs), "merge pdf files")
    assert list(out) == ["matches", "threshold", "trace_rows"]
    rows = out["trace_rows"]
    assert rows and list(rows[0]) == ["doc_id", "file_path", "item_id", "passed", "score"]
    assert rows[0]["score"] == 1.0 and rows[-1]["score"] == 0.0
    assert [r["score"] for r in rows] == sorted((r["score"] for r in rows), reverse=True)
    # Two skills named SKILL.md share the document id "skill"; each match carries its own text.
    by_name = {m["name"]: m for m in out["matches"]}
    assert "Merge several PDF files" in by_name["pdf-tools"]["markdown"]
    assert "spreadsheet" not in by_name["pdf-tools"]["markdown"]
    for m in out["matches"]:
        assert m["token_count"] >= 1 and 0.0 <= m["score"] <= 1.0
    excluded = native.bm25_search_skill_chunks(entries_of(refs), "merge pdf files",
                                               excluded=[{"entry_dir": refs[0]["entry_dir"], "doc_id": "skill"}])
    assert {m["name"] for m in excluded["matches"]} <= {"sheets"}
    nan = native.bm25_search_skill_chunks(entries_of(refs), "merge", threshold=float("nan"))
    assert nan["threshold"] is None and nan["matches"] == [] and not any(r["passed"] for r in nan["trace_rows"])
    assert native.bm25_search_skill_chunks({"a": 1}, "x", 0.3) == {"matches": [], "threshold": 0.3, "trace_rows": []}


def variant_copy(ref, folder, structure=None):
    """A copy of the entry's chunk folder at `folder`, its chunk index's structure replaced."""
    shutil.copytree(ref["bm25_chunk_dir"], folder)
    if structure is not None:
        index = folder / "chunk_index.json"
        index.write_text(json.dumps(dict(json.loads(index.read_text()), structure=structure)))
    return str(folder)


def test_chunk_ids_that_clamp_to_one_file_give_one_item(tmp_path):
    [ref] = register([write(tmp_path / "pdf" / "SKILL.md", PDF)], tmp_path / "catalog")
    nodes = [dict(node) for node in ref["document"]["structure"]]
    nodes[-1]["chunks"] = [{"chunk_id": -1}, {"chunk_id": 5000000000}]
    folder = variant_copy(ref, tmp_path / "catalog" / "entries" / ref["content_sha256"] / "chunks" / "bm25" / "odd",
                          nodes)
    with open(os.path.join(folder, "c4294967295.md"), "w") as f:
        f.write("---\ndoc_id: skill\n---\nRotate every page of the document.")
    out = native.bm25_search_skill_chunks([dict(entries_of([ref])[0], bm25_chunk_dir=folder)], "rotate", 0.0)
    assert [r["item_id"] for r in out["trace_rows"]].count("4294967295") == 1


# Where the chunk folder lies, by its text, with "." and ".." resolved.
OUTSIDE = {
    "a_copy_elsewhere": lambda pdf, xls, tmp: variant_copy(pdf, tmp / "elsewhere"),
    "another_entry_through_dot_dot": lambda pdf, xls, tmp:
        f"{pdf['entry_dir']}/../{os.path.basename(xls['entry_dir'])}/chunks/bm25/p1",
    "a_folder_without_chunk_index": lambda pdf, xls, tmp: str((tmp / "empty").mkdir() or tmp / "empty"),
}


@pytest.mark.parametrize("folder", OUTSIDE.values(), ids=OUTSIDE.keys())
def test_chunk_folder_outside_its_entry_folder_is_named(tmp_path, folder):
    pdf, xls = register([write(tmp_path / "pdf" / "SKILL.md", PDF), write(tmp_path / "xls" / "SKILL.md", XLS)],
                        tmp_path / "catalog")
    outside = folder(pdf, xls, tmp_path)
    entry = dict(entries_of([pdf])[0], bm25_chunk_dir=outside)
    expected = (f"chunk folder '{outside}' of skill entry 'skill' is not under its entry folder "
                f"'{pdf['entry_dir']}'")
    with pytest.raises(ValueError) as info:
        native.bm25_search_skill_chunks([entry], "spreadsheet formulas")
    assert str(info.value) == expected


def test_chunk_folder_named_through_dot_dot_inside_its_entry_is_read(tmp_path):
    [ref] = register([write(tmp_path / "pdf" / "SKILL.md", PDF)], tmp_path / "catalog")
    plain = native.bm25_search_skill_chunks(entries_of([ref]), "rotate pages")
    roundabout = f"{ref['entry_dir']}/./nodes/../chunks/bm25/p1/"
    out = native.bm25_search_skill_chunks([dict(entries_of([ref])[0], bm25_chunk_dir=roundabout)], "rotate pages")
    rows = [(r["item_id"], r["score"], r["passed"]) for r in out["trace_rows"]]
    assert out["matches"] and rows == [(r["item_id"], r["score"], r["passed"]) for r in plain["trace_rows"]]


def test_search_releases_the_interpreter_lock(tmp_path):
    """Another Python thread runs while the search reads, scores and reconstructs the chunks."""
    text = "---\nname: big\n---\n" + "".join(
        f"## Section {i}\nStep {i} of the long procedure keeps every record of ledger {i % 7} in order. "
        f"Each record is checked twice.\n" for i in range(1500))
    refs = register([write(tmp_path / "big" / "SKILL.md", text)], tmp_path / "catalog")
    stall, took = longest_stall(lambda: native.bm25_search_skill_chunks(entries_of(refs), "ledger record", 0.0))
    assert stall < took / 2, (stall, took)


def test_lazy_entry_is_materialised_by_its_first_search(tmp_path, lazy):
    src = write(tmp_path / "pdf" / "SKILL.md", PDF)
    [ref] = register([src], tmp_path / "catalog")
    assert ref["lazy_pending"] and not os.path.exists(ref["entry_dir"])
    out = native.bm25_search_skill_chunks(entries_of([ref]), "rotate pages")
    assert os.path.isfile(os.path.join(ref["bm25_chunk_dir"], "chunk_index.json"))
    assert out["matches"] and "Rotate the pages" in out["matches"][0]["markdown"]


def test_file_edited_after_registration_is_not_served_under_the_old_hash(tmp_path, lazy):
    path = tmp_path / "pdf" / "SKILL.md"
    src = write(path, PDF)
    [ref] = register([src], tmp_path / "catalog")
    path.write_text(XLS)
    out = native.bm25_search_skill_chunks(entries_of([ref]), "spreadsheet formulas")
    assert out == {"matches": [], "threshold": 0.5, "trace_rows": []}
    assert not os.path.exists(ref["entry_dir"])
    [fresh] = register([src], tmp_path / "catalog")
    assert fresh["content_sha256"] == hashlib.sha256(XLS.encode()).hexdigest()


def test_pipeline_results(tmp_path):
    refs = register([write(tmp_path / "pdf" / "SKILL.md", PDF), write(tmp_path / "xls" / "SKILL.md", XLS)],
                    tmp_path / "catalog")
    entries = entries_of(refs)
    early = native.search_skills_and_select([], "merge pdf", {"frontmatter_upper_limit": 0.4})
    assert early == {"frontmatter_trace": {"rows": [], "upper_limit": 0.4}, "matches": [], "threshold": 0.5,
                     "trace_rows": []}
    assert native.search_skills_and_select(entries, "  ")["frontmatter_trace"]["upper_limit"] is None
    full = native.search_skills_and_select(entries, "merge pdf files")
    assert list(full) == ["budget_trace", "frontmatter_trace", "matches", "threshold", "trace_rows"]
    assert full["budget_trace"] == [] and full["matches"]
    budget = native.search_skills_and_select(entries, "merge pdf files", {"max_tokens": 10**6, "threshold": 0.0})
    assert list(budget) == list(full)
    assert budget["budget_trace"] and all(r["passed"] for r in budget["budget_trace"])
    assert {m["entry_dir"] for m in budget["matches"]} == {r["entry_dir"] for r in refs}
    tight = native.search_skills_and_select(entries, "merge pdf files", {"max_tokens": True, "threshold": 0.0})
    assert tight["matches"] == [] and tight["budget_trace"]
    gated = native.search_skills_and_select(entries, "pdf", {"frontmatter_upper_limit": 0.0})
    assert all(not r["passed"] for r in gated["frontmatter_trace"]["rows"])
    assert gated["trace_rows"] == [] and gated["matches"] == []


def test_registry_records_with_their_documents_search_as_without(tmp_path):
    """The searches read an entry's document for its frontmatter only; the rest of it still
    has to be a value that converts, with the error any other argument would raise."""
    refs = register([write(tmp_path / "pdf" / "SKILL.md", PDF), write(tmp_path / "xls" / "SKILL.md", XLS)],
                    tmp_path / "catalog")
    with_docs = [dict(r, cache_key=r["content_sha256"]) for r in refs]
    frontmatter_only = [dict(r, cache_key=r["content_sha256"], document={"frontmatter": r["document"]["frontmatter"]})
                        for r in refs]
    options = {"max_tokens": 10**6, "threshold": 0.0}
    out = native.search_skills_and_select(with_docs, "merge pdf files", options)
    assert out == native.search_skills_and_select(frontmatter_only, "merge pdf files", options)
    # The candidates' names come from the documents' frontmatter.
    assert {m["name"] for m in out["matches"]} == {"pdf-tools", "sheets"}
    for bad in [object(), 2**200, "\ud800", b"x", {1: 2}]:
        broken = [dict(e, document=dict(e["document"], structure=[{"text": bad}])) for e in with_docs]
        with pytest.raises(Exception) as want:
            native.collect_enums({"enum": [bad]})  # any other argument's conversion
        for call in (lambda: native.search_skills_and_select(broken, "merge", options),
                     lambda: native.coordinate_bm25_prune(broken, {}, {}, {}, "merge", {}, {}, None)):
            with pytest.raises(Exception) as got:
                call()
            assert type(got.value) is type(want.value), bad


@pytest.mark.parametrize("options,threshold,budget_runs", [
    ({"threshold": "0.7"}, 0.5, False),
    ({"max_tokens": 1500.0}, 0.5, False),
    # The item kind shows in the budget trace, so the budget has to run.
    ({"item_kind": 3, "threshold": 0, "max_tokens": 10**6}, 0.0, True),
    (None, 0.5, False),
])
def test_pipeline_options_that_keep_defaults(tmp_path, options, threshold, budget_runs):
    refs = register([write(tmp_path / "pdf" / "SKILL.md", PDF)], tmp_path / "catalog")
    out = native.search_skills_and_select(entries_of(refs), "merge", options)
    assert out["threshold"] == threshold and (out["budget_trace"] != []) == budget_runs
    assert all(row["item_kind"] == "chunk" for row in out["budget_trace"])


def test_pipeline_arguments():
    assert str(inspect.signature(native.search_skills_and_select)) == "(entries, query, options=None)"
    with pytest.raises(TypeError, match="options"):
        native.search_skills_and_select([], "q", [("threshold", 1)])
    with pytest.raises(TypeError, match="query"):
        native.search_skills_and_select([], None)


def test_new_variant_beside_a_valid_page_index_and_the_node_catalog(tmp_path):
    src = write(tmp_path / "pdf" / "SKILL.md", PDF)
    root = tmp_path / "catalog"
    [first] = register([src], root, params="p1")
    [second] = register([src], root, params="p2")
    assert (first["cache_status"], second["cache_status"]) == ("miss", "miss")
    assert second["bm25_chunk_dir"].endswith("/p2")
    assert os.path.isfile(os.path.join(second["bm25_chunk_dir"], "chunk_index.json"))
    assert any("chunks" in n for n in second["document"]["structure"])
    assert register([src], root, params="p2")[0]["cache_status"] == "hit"
    # The registry's result goes to the node catalog unchanged.
    items = native.build_skill_node_catalog([second])
    assert [i["node_id"] for i in items] == sorted(i["node_id"] for i in items) and items
    assert all(i["entry_dir"] == second["entry_dir"] for i in items)


def test_warm_search_over_more_skills_than_files_counted_reads_no_file(tmp_path):
    # 130 skills of 6 sections: more chunk files, merged documents and skills indexes than the
    # old per-file capacities held (512, 128, 64), fewer skills than the default counts.
    skills = tmp_path / "skills"
    for i in range(130):
        sections = "".join(f"## Part {s} of {i}\nMerge rotate and sum the pages {s} of file {i}.\n" for s in range(6))
        write(skills / f"s{i:03}.md", f"---\nname: s{i}\n---\n# Skill {i}\n{sections}")
    proc = run_fresh(f"""
        import json, os
        import tavik_indexer._native as m
        m.configure_bm25_defaults(index_dir={str(tmp_path / "bm25")!r})
        skills = {str(skills)!r}
        refs = m.ensure_skills_registry(sorted(os.path.join(skills, n) for n in os.listdir(skills)),
                                        {str(tmp_path / "catalog")!r}, None, "bm25", "p1", None)
        entries = [dict(entry_dir=r["entry_dir"], doc_id=r["doc_id"], source_path=r["source_path"],
                        bm25_chunk_dir=r["bm25_chunk_dir"], cache_key=r["content_sha256"],
                        frontmatter=r["document"].get("frontmatter")) for r in refs]

        def reads():
            return int(dict(l.split(": ") for l in open("/proc/self/io").read().splitlines())["syscr"])

        idle = -reads() + reads()  # what reading the counters itself costs
        out = []
        for options in ({{}}, {{"max_tokens": 400}}, {{"max_tokens": 400, "frontmatter_upper_limit": 0.9}}):
            first = m.search_skills_and_select(entries, "merge the pages of a file", options)
            before = reads()
            again = m.search_skills_and_select(entries, "merge the pages of a file", options)
            out.append([reads() - before - idle, again == first, len(again["matches"])])
        print(json.dumps(out))
    """)
    rows = json.loads(proc.stdout)
    assert [r[:2] for r in rows] == [[0, True]] * 3
    assert all(r[2] > 0 for r in rows)
