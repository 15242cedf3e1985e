"""Skills-registry entries are keyed by content alone: the same text from files of other names
meets one entry folder, and a folder can stand where the entry's page index goes."""
import json
import os

import pytest

from entry_files import entry_files
import tavik_indexer._native as native

SKILL = """---
name: pdf-tools
description: Work with PDF files
---
# PDF tools
## Merge
Merge several PDF files into one document.
"""


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return str(path)


def register(paths, root, pipeline="bm25"):
    return native.ensure_skills_registry(paths, str(root), None, pipeline, "p1", None)


@pytest.mark.parametrize("pipeline", ["bm25", "plain"])
def test_same_text_under_another_name_is_built_in_memory(tmp_path, pipeline):
    alpha = write(tmp_path / "skills" / "alpha.md", SKILL)
    beta = write(tmp_path / "skills" / "beta.md", SKILL)
    root = tmp_path / "catalog"
    [first] = register([alpha], root, pipeline)
    assert (first["doc_id"], first["cache_status"], first["document"]["id"]) == ("alpha", "miss", "alpha")
    stored = entry_files(first["entry_dir"])
    for _ in range(2):
        a, b = register([alpha, beta], root, pipeline)
        assert (a["doc_id"], a["cache_status"], a["disk_backed"], a["document"]["id"]) == ("alpha", "hit", True, "alpha")
        assert (b["doc_id"], b["cache_status"], b["disk_backed"]) == ("beta", "memory_fallback", False)
        assert b["nodes_dir"] is None and b["document"]["id"] == "beta" and b["entry_dir"] == first["entry_dir"]
    assert entry_files(first["entry_dir"]) == stored
    with open(os.path.join(first["entry_dir"], "nodes", "page_index.json")) as f:
        assert json.load(f)["id"] == "alpha"


def test_a_folder_where_the_page_index_goes_is_replaced(tmp_path):
    alpha = write(tmp_path / "skills" / "alpha.md", SKILL)
    root = tmp_path / "catalog"
    [first] = register([alpha], root)
    page_index = os.path.join(first["entry_dir"], "nodes", "page_index.json")
    os.remove(page_index)
    os.makedirs(os.path.join(page_index, "inner"))
    with open(os.path.join(page_index, "inner", "file"), "w") as f:
        f.write("x")
    [rebuilt] = register([alpha], root)
    assert (rebuilt["cache_status"], rebuilt["disk_backed"], rebuilt["document"]) == ("miss", True, first["document"])
    assert os.path.isfile(page_index)
    [again] = register([alpha], root)
    assert again["cache_status"] == "hit"


def test_a_search_materialising_such_a_source_builds_it_in_memory(tmp_path, lazy):
    alpha = write(tmp_path / "skills" / "alpha.md", SKILL)
    beta = write(tmp_path / "skills" / "beta.md", SKILL)
    root = tmp_path / "catalog"
    [first] = register([{"path": alpha, "content": SKILL}], root, "plain")  # an entry without chunks
    stored = entry_files(first["entry_dir"])
    [b] = register([beta], root)
    assert (b["cache_status"], b["lazy_pending"]) == ("memory_fallback", False)
    entry = {"entry_dir": b["entry_dir"], "doc_id": "beta", "source_path": beta,
             "bm25_chunk_dir": b["bm25_chunk_dir"], "cache_key": b["content_sha256"]}
    assert native.bm25_search_skill_chunks([entry], "merge pdf files")["matches"] == []
    assert entry_files(first["entry_dir"]) == stored
