"""Stored files of a skill entry that no longer read as written: a registration (and the lazy
materialisation) builds such an entry anew from its source, in this process and in a fresh one,
and a cut of node texts (build_chunk_variant, the repairs) refuses a missing, empty or
undecodable node file, naming it."""
import json
import os
import re

import pytest

from native_loader import run_fresh
from entry_files import entry_files
import tavik_indexer._native as native

SKILL = """---
name: pdf-tools
description: Work with PDF files
---
# PDF tools

Intro about pdf tools.

## Merge

Merge several PDF files into one document with the merge command.

## Split

Split a PDF file into pages with the split command.
"""
QUERY = "merge pdf files"
# The files of the matched passage: the "Merge" section is node 3, cut into chunk 2.
NODE, CHUNK = "nodes/n3.md", "c2.md"


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return str(path)


def append_ff(path):
    with open(path, "ab") as f:
        f.write(b"\xff")


def empty(path):
    open(path, "wb").close()


def strip_header(path):
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.split("\n---\n", 1)[1])


# (what, the damaged file of a registered entry, the damage)
DAMAGES = [
    ("a chunk file with a byte 0xff", lambda ref: os.path.join(ref["bm25_chunk_dir"], CHUNK), append_ff),
    ("a node file with a byte 0xff", lambda ref: os.path.join(ref["entry_dir"], NODE), append_ff),
    ("a node file of 0 bytes", lambda ref: os.path.join(ref["entry_dir"], NODE), empty),
    ("a chunk file of 0 bytes", lambda ref: os.path.join(ref["bm25_chunk_dir"], CHUNK), empty),
    ("a node file without its front header", lambda ref: os.path.join(ref["entry_dir"], NODE), strip_header),
]

# Registers the source under the root, then searches the skill: (cache status, search result).
REGISTER_AND_SEARCH = """
def register_and_search(source, root):
    [ref] = m.ensure_skills_registry([source], root, None, "bm25", "p1", None)
    entry = {"entry_dir": ref["entry_dir"], "doc_id": ref["doc_id"], "source_path": ref["source_path"],
             "bm25_chunk_dir": ref["bm25_chunk_dir"], "cache_key": ref["content_sha256"]}
    return ref["cache_status"], m.bm25_search_skill_chunks([entry], %r)
""" % QUERY


def register_and_search(source, root):
    scope = {"m": native}
    exec(REGISTER_AND_SEARCH, scope)
    return scope["register_and_search"](source, str(root))


def fresh_register_and_search(source, root):
    proc = run_fresh(f"""
        import json
        import tavik_indexer._native as m
        {REGISTER_AND_SEARCH.strip().replace(chr(10), chr(10) + "        ")}
        print(json.dumps(register_and_search({source!r}, {str(root)!r})))
    """)
    status, result = json.loads(proc.stdout)
    return status, result


def elsewhere(result, entry_dir):
    """The result with the entry folder's path taken out (another catalog root has another)."""
    return json.loads(json.dumps(result).replace(entry_dir, "$ENTRY"))


@pytest.mark.parametrize("process", ["fresh", "warm"])
@pytest.mark.parametrize("what, damaged, damage", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_a_damaged_entry_is_built_anew_at_the_next_registration(tmp_path, process, what, damaged, damage):
    source = write(tmp_path / "skills" / "pdf" / "SKILL.md", SKILL)
    root = tmp_path / "catalog"
    status, whole = register_and_search(source, root)
    assert status == "miss" and [m["doc_id"] for m in whole["matches"]] == ["skill"]
    [ref] = native.ensure_skills_registry([source], str(root), None, "bm25", "p1", None)
    stored = entry_files(ref["entry_dir"])
    damage(damaged(ref))

    # The next registration, in a fresh process or in this one (whose caches hold the skill).
    again = fresh_register_and_search if process == "fresh" else register_and_search
    status, result = again(source, root)
    assert status == "miss"
    assert json.loads(json.dumps(result)) == json.loads(json.dumps(whole))
    assert entry_files(ref["entry_dir"]) == stored  # as built, and nothing added
    # As an undamaged copy registers and searches.
    status, copy = fresh_register_and_search(source, tmp_path / "copy")
    assert status == "miss"
    assert elsewhere(copy, os.path.dirname(copy["matches"][0]["entry_dir"])) == \
        elsewhere(result, os.path.dirname(ref["entry_dir"]))
    # Healed: a hit from then on, in either process.
    assert register_and_search(source, root) == ("hit", whole)
    assert fresh_register_and_search(source, root)[0] == "hit"


def test_a_damaged_entry_of_another_key_is_served_as_it_is(tmp_path):
    """A caller's own content_sha256 names a folder that is no content hash of the text: the
    source is not the text the folder is named by, and nothing is built from it."""
    source = write(tmp_path / "skills" / "pdf" / "SKILL.md", SKILL)
    spec = {"path": source, "content_sha256": "pdf-tools-v1"}
    root = str(tmp_path / "catalog")
    [ref] = native.ensure_skills_registry([spec], root, None, "bm25", "p1", None)
    assert ref["cache_status"] == "miss"
    append_ff(os.path.join(ref["bm25_chunk_dir"], CHUNK))
    damaged = entry_files(ref["entry_dir"])
    [again] = native.ensure_skills_registry([spec], root, None, "bm25", "p1", None)
    assert again["cache_status"] == "hit"
    assert entry_files(ref["entry_dir"]) == damaged


def test_the_lazy_materialisation_builds_a_damaged_entry_anew(tmp_path, lazy):
    """A search completing an entry whose chunk variant is missing, in a process that holds
    nothing of it: an emptied node file would be cut into a variant without its text."""
    source = write(tmp_path / "skills" / "pdf" / "SKILL.md", SKILL)
    root = tmp_path / "catalog"
    status, whole = fresh_register_and_search(source, root)
    [match] = whole["matches"]
    chunk_dir = os.path.join(match["entry_dir"], "chunks", "bm25", "p1")
    stored = entry_files(match["entry_dir"])
    os.remove(os.path.join(chunk_dir, "chunk_index.json"))
    empty(os.path.join(match["entry_dir"], NODE))
    entry = {"entry_dir": match["entry_dir"], "doc_id": "skill", "source_path": source, "bm25_chunk_dir": chunk_dir,
             "cache_key": os.path.basename(match["entry_dir"])}
    result = native.bm25_search_skill_chunks([entry], QUERY)
    assert json.loads(json.dumps(result)) == whole
    assert entry_files(match["entry_dir"]) == stored


# (damage, what the error says of the file)
NODE_DAMAGES = [
    (os.remove, "is missing"),
    (empty, "is empty"),
    (append_ff, "is not valid UTF-8"),
]
CUTS = [
    lambda entry: native.build_chunk_variant(entry, "skill", "bm25", "p1", None),
    lambda entry: native.repair_skill_chunks(entry, "skill", None),
    lambda entry: native.repair_skill_variant_chunks(entry, "skill", "bm25", "p1", None),
]


@pytest.mark.parametrize("cut", CUTS, ids=["build_chunk_variant", "repair_skill_chunks", "repair_skill_variant_chunks"])
@pytest.mark.parametrize("damage, says", NODE_DAMAGES, ids=["deleted", "emptied", "0xff"])
def test_a_cut_from_a_damaged_node_file_fails_naming_it(tmp_path, cut, damage, says):
    source = write(tmp_path / "skills" / "pdf" / "SKILL.md", SKILL)
    [ref] = native.ensure_skills_registry([source], str(tmp_path / "catalog"), None, "bm25", "p1", None)
    node = os.path.join(ref["entry_dir"], NODE)
    damage(node)
    before = entry_files(ref["entry_dir"])
    with pytest.raises(ValueError, match=f"^node file '{re.escape(node)}' of skill 'skill' {says}$"):
        cut(ref["entry_dir"])
    assert entry_files(ref["entry_dir"]) == before
