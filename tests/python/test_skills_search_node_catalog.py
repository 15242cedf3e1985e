"""build_skill_node_catalog: the content nodes of registered skills as flat catalog items."""
import pytest

import tavik_indexer._native as native

SKILL = """---
name: pdf-tools
---
# PDF tools
Intro line.
## Merge
  Merge several PDF files into one.
## Rotate
Rotate the pages.
"""


@pytest.fixture
def entry(tmp_path):
    src = tmp_path / "skills" / "pdf" / "SKILL.md"
    src.parent.mkdir(parents=True)
    src.write_text(SKILL)
    folder = tmp_path / "entries" / "pdf"
    native.write_skills_index(native.build_page_index_for_file(str(src), None), str(folder))
    native.finalize_skill_document_json(str(folder), "skill", pipeline="bm25", index_params=None,
                                        source_path=str(src), content_sha256="x", built_at=None)
    return {"entry_dir": str(folder), "doc_id": "skill", "source_path": str(src)}


def test_nodes_of_an_entry_folder(entry):
    items = native.build_skill_node_catalog([entry])
    assert [(i["node_id"], i["content"]) for i in items] == [
        (2, "# PDF tools\nIntro line."),
        (3, "## Merge\n  Merge several PDF files into one."),
        (4, "## Rotate\nRotate the pages."),
    ]
    assert list(items[0]) == ["content", "doc_id", "entry_dir", "file_path", "node_id", "score", "token_count"]
    assert items[0]["score"] == "0.0" and items[0]["file_path"] == entry["source_path"]
    text = open(f"{entry['entry_dir']}/nodes/n3.md").read()
    assert items[1]["token_count"] == int(text.split("token_count: ")[1].split("\n")[0])
    assert native.build_skill_node_catalog([dict(entry, source_path="")])[0]["file_path"] == ""


def test_inline_trees_and_node_ids(entry):
    tree = [{"node_id": 4}, {"node_id": "3"}, {"node_id": 4}, {"node_id": 0}, {"node_id": -1},
            {"node_id": 4294967296}, {"node_id": "x"}, {"node_id": 2.0},
            {"kind": "frontmatter", "node_id": 2, "nodes": [{"node_id": " +2 "}]}]
    ids = lambda e: [i["node_id"] for i in native.build_skill_node_catalog([e])]  # noqa: E731
    assert ids(dict(entry, structure=tree)) == [2, 3, 4]
    assert ids(dict(entry, document={}, structure=[{"node_id": 3}])) == [3]
    assert ids(dict(entry, document={"structure": [{"node_id": 4}]}, structure=[{"node_id": 3}])) == [4]
    assert ids(dict(entry, structure=[{"node_id": 99}])) == []
    # An empty tree never loads the entry folder.
    assert native.build_skill_node_catalog([dict(entry, entry_dir="/nowhere", document={"structure": []})]) == []


@pytest.mark.parametrize("entries", [None, {"entry_dir": "x"}, [{"entry_dir": "x", "doc_id": ""}],
                                     [{"entry_dir": "x"}], [{"entry_dir": "x", "doc_id": 3}], [{}], [5]])
def test_entries_that_give_nothing(entries):
    assert native.build_skill_node_catalog(entries) == []


def test_a_failing_entry_discards_everything(entry, tmp_path):
    with pytest.raises(ValueError, match="page_index.json not readable"):
        native.build_skill_node_catalog([entry, dict(entry, entry_dir=str(tmp_path / "missing"))])
