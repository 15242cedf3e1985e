"""Chunked page-index builds, chunk variants on disk, chunk repair and the complete
page-index registration."""
import json
import os
import time

import pytest

from native_loader import exited_pid
from tavik_indexer import _native as nat

TINY = "---\nname: tiny\n---\nIntro.\n# Tiny\nBody.\n"
WHOLE = {"enable_bm25_chunking": False, "bm25_cohesion": {"token_counter": "character"}}
COHESION = {"chunk_size": 2048, "delimiters": [". ", "! ", "? ", "\n"], "filter_polyorder": 3,
            "filter_tolerance": 0.2, "filter_window": 5, "include_delim": "prev", "merge_threshold": 0.7,
            "min_characters_per_sentence": 24, "min_characters_per_word": 2, "min_units_per_chunk": 1,
            "minimum_sentences": 1, "minimum_words": 10, "next_unit_size": 1, "similarity_window": 3,
            "skip_window": 0, "stem_language": "english", "threshold": 0.8, "token_counter": "character",
            "use_stopwords": True, "window_mode": "sentence"}


@pytest.fixture
def tiny(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    src = tmp_path / "Tiny.md"
    src.write_text(TINY)
    return src


def entry_bytes(entry):
    return {str(p.relative_to(entry)): p.read_bytes() for p in sorted(entry.rglob("*")) if p.is_file()}


def test_chunked_build_byte_for_byte(tiny):
    index = nat.build_skills_index_for_file(str(tiny), config=WHOLE)
    files = index["files"]
    assert sorted(files) == ["chunks/bm25/default/c0.md", "chunks/bm25/default/c1.md", "chunks/bm25/default/c2.md",
                             "chunks/bm25/default/chunk_index.json", "nodes/n0.md", "nodes/n1.md", "nodes/n2.md",
                             "nodes/page_index.json"]
    assert files["chunks/bm25/default/c0.md"] == (
        "---\ndoc_id: tiny\nnode_id: 0\nchunk_id: 0\nline_num: 1\ntoken_count: 18\n---\n---\nname: tiny\n---")
    assert files["chunks/bm25/default/c1.md"] == (
        "---\ndoc_id: tiny\nnode_id: 1\nchunk_id: 1\nline_num: 4\ntoken_count: 6\n---\nIntro.")
    assert files["chunks/bm25/default/c2.md"] == (
        "---\ndoc_id: tiny\nnode_id: 2\nchunk_id: 2\nline_num: 5\ntoken_count: 12\n---\n# Tiny\nBody.")
    structure = [
        {"chunks": [{"chunk_id": 0}], "kind": "frontmatter", "line_num": 1, "node_id": 0},
        {"chunks": [{"chunk_id": 1}], "kind": "preamble", "line_num": 4, "node_id": 1},
        {"chunks": [{"chunk_id": 2}], "line_num": 5, "node_id": 2, "title": "Tiny"},
    ]
    assert index["documents"]["tiny"]["structure"] == structure
    chunk_index = {"index_params": {"bm25_cohesion": COHESION, "enable_bm25_chunking": False, "if_add_node_id": True,
                                    "if_add_node_text": False},
                   "pipeline": "bm25", "structure": structure}
    text = files["chunks/bm25/default/chunk_index.json"]
    assert text == json.dumps(chunk_index, indent=2) + "\n"
    assert text.startswith('{\n  "index_params": {\n    "bm25_cohesion": {\n      "chunk_size": 2048,\n')
    # The page index carries no chunk references.
    assert "chunks" not in files["nodes/page_index.json"]

    other = nat.build_skills_index_for_file(str(tiny), pipeline="BM25", params_hash="v2", config=WHOLE)
    assert "chunks/bm25/v2/c2.md" in other["files"]
    with pytest.raises(TypeError):
        nat.build_skills_index_for_file(str(tiny), pipeline=None)
    with pytest.raises(ValueError, match="^invalid params_hash '../x': it must name one folder$"):
        nat.build_skills_index_for_file(str(tiny), params_hash="../x")


def test_default_chunking_covers_every_node(tiny):
    index = nat.build_skills_index_for_file(str(tiny))
    chunks = nat.get_skill_line_content(index, "tiny", chunk_id_specs=["0-9"])
    assert [c["chunk_id"] for c in chunks] == [0, 1, 2]
    assert "".join(c["content"] for c in chunks) == "---\nname: tiny\n---Intro.# Tiny\nBody."
    r = nat.reconstruct_skill_markdown(index, "tiny", chunk_id_specs=["2"])
    assert r["markdown"] == "---\nname: tiny\n---\n\n# Tiny\nBody."


def write_entry(tiny, tmp_path, name="entry"):
    entry = tmp_path / name
    nat.write_skills_index(nat.build_page_index_for_file(str(tiny), WHOLE), str(entry))
    return entry


def test_build_chunk_variant_and_check(tiny, tmp_path):
    entry = write_entry(tiny, tmp_path)
    assert nat.chunk_variant_valid(str(entry), "tiny", "bm25", "default") is False
    index = nat.build_chunk_variant(str(entry), "tiny", "bm25", "default", WHOLE)
    assert nat.chunk_variant_valid(str(entry), "tiny", "bm25", "default") is True
    assert nat.chunk_variant_valid(str(entry), "other", "bm25", "default") is False
    assert nat.chunk_variant_valid(str(entry), "tiny", "bm25", "..") is False
    on_disk = entry_bytes(entry)
    for key in ("chunks/bm25/default/c0.md", "chunks/bm25/default/chunk_index.json"):
        assert on_disk[key].decode() == index["files"][key]
    assert nat.load_skills_index_from_entry(str(entry), "tiny", str(entry / "chunks/bm25/default")) == index
    with pytest.raises(ValueError, match="^skill document not found: other$"):
        nat.build_chunk_variant(str(entry), "other", "bm25", "default")
    with pytest.raises(ValueError, match="^threshold must be between 0 and 1$"):
        nat.build_chunk_variant(str(entry), "tiny", "bm25", "x", {"bm25_cohesion": {"threshold": 1.0}})


def test_repair(tiny, tmp_path):
    entry = write_entry(tiny, tmp_path)
    nat.build_chunk_variant(str(entry), "tiny", "bm25", "default", WHOLE)
    variant = entry / "chunks" / "bm25" / "default"
    intact = entry_bytes(entry)
    assert nat.repair_skill_chunks(str(entry), "tiny", WHOLE) is None
    assert entry_bytes(entry) == intact

    # A deleted chunk file: its node is cut anew under the next free id.
    (variant / "c1.md").unlink()
    nat.repair_skill_variant_chunks(str(entry), "tiny", "bm25", "default", WHOLE)
    repaired = entry_bytes(entry)
    assert repaired["chunks/bm25/default/c3.md"] == (
        b"---\ndoc_id: tiny\nnode_id: 1\nchunk_id: 3\nline_num: 4\ntoken_count: 6\n---\nIntro.")
    chunk_index = json.loads(repaired["chunks/bm25/default/chunk_index.json"])
    assert [n["chunks"] for n in chunk_index["structure"]] == [[{"chunk_id": 0}], [{"chunk_id": 3}], [{"chunk_id": 2}]]
    assert chunk_index["structure"][1]["text"] == "Intro."
    assert nat.chunk_variant_valid(str(entry), "tiny", "bm25", "default") is True
    nat.repair_skill_chunks(str(entry), "tiny", WHOLE)
    assert entry_bytes(entry) == repaired

    # A deleted chunk index: the page index's structure is cut again from id 0.
    (variant / "chunk_index.json").unlink()
    nat.repair_skill_chunks(str(entry), "tiny", WHOLE)
    again = entry_bytes(entry)
    chunk_index = json.loads(again["chunks/bm25/default/chunk_index.json"])
    assert [n["chunks"] for n in chunk_index["structure"]] == [[{"chunk_id": 0}], [{"chunk_id": 1}], [{"chunk_id": 2}]]
    assert nat.chunk_variant_valid(str(entry), "tiny", "bm25", "default") is True
    nat.repair_skill_chunks(str(entry), "tiny", WHOLE)
    assert entry_bytes(entry) == again
    # The hot cache follows the repair.
    loaded = nat.load_skills_index_from_entry(str(entry), "tiny", str(variant))
    assert loaded["files"]["chunks/bm25/default/chunk_index.json"] == again["chunks/bm25/default/chunk_index.json"].decode()

    with pytest.raises(ValueError, match="^skill document not found: nope$"):
        nat.repair_skill_chunks(str(entry), "nope", None)
    assert entry_bytes(entry) == again
    with pytest.raises(ValueError, match="must name one folder"):
        nat.repair_skill_variant_chunks(str(entry), "tiny", "a/b", "default")


@pytest.mark.parametrize("cut", [
    lambda entry, doc_id: nat.build_chunk_variant(entry, doc_id, "bm25", "default", WHOLE),
    lambda entry, doc_id: nat.repair_skill_chunks(entry, doc_id, WHOLE),
    lambda entry, doc_id: nat.repair_skill_variant_chunks(entry, doc_id, "bm25", "default", WHOLE),
], ids=["build_chunk_variant", "repair_skill_chunks", "repair_skill_variant_chunks"])
@pytest.mark.parametrize("brk", ["\n", "\r"], ids=["LF", "CR"])
def test_line_break_in_the_stored_id_writes_no_chunk(tiny, tmp_path, cut, brk):
    """The id comes from the entry's page index on disk; in a chunk file's front header a line
    break in it would add a line of its own."""
    entry = write_entry(tiny, tmp_path)
    page_index = entry / "nodes" / "page_index.json"
    forged = f"tiny{brk}token_count: 999"
    page_index.write_text(json.dumps(dict(json.loads(page_index.read_text()), id=forged)))
    with pytest.raises(ValueError, match="^document id holds a line break$"):
        cut(str(entry), forged)
    assert not (entry / "chunks").exists()


@pytest.mark.parametrize("cut, names", [
    (lambda entry: nat.build_chunk_variant(entry, "tiny", "bm25", "default", WHOLE), ("c0.md", "chunk_index.json")),
    (lambda entry: nat.repair_skill_variant_chunks(entry, "tiny", "bm25", "default", WHOLE), ("chunk_index.json",)),
], ids=["build_chunk_variant", "repair_skill_variant_chunks"])
def test_variant_writers_remove_stale_temporaries_of_dead_writers(tiny, tmp_path, cut, names):
    entry = write_entry(tiny, tmp_path)
    variant = entry / "chunks" / "bm25" / "default"
    variant.mkdir(parents=True)
    dead, old = exited_pid(), time.time() - 7200
    planted = {variant / f".{name}.{dead}.{dead}.3.tmp": False for name in names}  # dead writers': go
    planted[variant / f".chunk_index.json.{os.getpid()}.1.0.tmp"] = True  # a live writer's
    planted[variant / f".c9.md.{dead}.{dead}.0.tmp"] = True  # not a file of this write
    for p in planted:
        p.write_text("half")
        os.utime(p, (old, old))
    cut(str(entry))
    assert {p: p.exists() for p in planted} == planted


def test_folder_of_skills_with_chunks(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    root = tmp_path / "skills"
    for name, body in (("pdf/SKILL.md", "# PDF\nRead PDFs."), ("docx/SKILL.md", "# DOCX\nRead Word files."),
                       ("notes.md", "# Notes\nTake notes.")):
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(body)
    index = nat.build_skills_index([str(root)], WHOLE)
    for doc_id, text in (("pdf__skill", "# PDF\nRead PDFs."), ("docx__skill", "# DOCX\nRead Word files."),
                         ("notes", "# Notes\nTake notes.")):
        assert index["files"][f"{doc_id}/chunks/bm25/default/c0.md"].endswith(f"\n---\n{text}")
        assert f"doc_id: {doc_id}\n" in index["files"][f"{doc_id}/chunks/bm25/default/c0.md"]
        assert nat.get_skill_line_content(index, doc_id, chunk_id_specs=["0"])[0]["content"] == text
        assert nat.reconstruct_skill_markdown(index, doc_id, chunk_id_specs=["0"])["markdown"] == text

    b = nat.SkillsBuilder()
    assert b.build_from_dirs([str(root)], WHOLE) == index
    items = [i for i in b.to_skills_dict()["md"] if "/chunks/" in i["file_path"]]
    assert {(i["file_path"].split("/")[0], i["doc_id"]) for i in items} == {
        ("docx__skill", "docx__skill"), ("notes", "notes"), ("pdf__skill", "pdf__skill")}
    with pytest.raises(TypeError):
        b.build_from_dirs(str(root), None)
    with pytest.raises(TypeError):
        b.build_from_dirs([str(root)])
    with pytest.raises(ValueError, match="^skills directory not found: "):
        b.build_from_dirs([str(tmp_path / "none")], None)
    assert b.to_skills_index_json() == {"documents": index["documents"]}
    b.build_from_dirs([str(root / "pdf")], None)
    assert list(b.to_skills_index_json()["documents"]) == ["skill"]


PAGE_INDEX_NAMES = [
    "build_skills_index", "write_skills_index", "load_skills_index_from_dir", "load_skills_index_from_entry",
    "repair_skill_chunks", "repair_skill_variant_chunks", "build_page_index_only", "build_page_index_for_file",
    "build_skills_index_for_file", "build_chunk_variant", "page_index_valid", "chunk_variant_valid",
    "load_merged_skill_document_json", "finalize_skill_document_json", "update_skill_document_source_path",
    "skills_index_from_decomposed_dir", "md_to_tree", "get_skill_document", "get_skill_structure",
    "get_skill_line_content_from_spec", "get_skill_line_content", "get_skill_content_retrieve_result",
    "reconstruct_skill_markdown", "write_reconstructed_skill", "parse_skill_chunk_ids", "parse_skill_node_ids",
    "token_count_from_decomposed_frontmatter", "ReconstructOptions", "SkillsBuilder",
]


def test_complete_registration():
    start = nat.__all__.index("build_skills_index")
    assert nat.__all__[start:start + len(PAGE_INDEX_NAMES)] == PAGE_INDEX_NAMES
    methods = [m for m in vars(nat.SkillsBuilder) if not m.startswith("__")]
    assert methods == ["build_from_dirs", "build_from_file", "write_catalog", "to_skills_index_json", "to_skills_dict"]
