"""Page index through Python: md_to_tree, id specs, document lookups and their conversions."""
import pathlib

import pytest

from tavik_indexer import _native as nat

FIXTURE = pathlib.Path(__file__).parent.parent / "fixtures" / "skills" / "demo" / "SKILL.md"


def test_registration_order():
    names = [n for n in nat.__all__ if n in {
        "md_to_tree", "get_skill_document", "get_skill_structure", "parse_skill_chunk_ids", "parse_skill_node_ids"}]
    assert names == ["md_to_tree", "get_skill_document", "get_skill_structure", "parse_skill_chunk_ids",
                     "parse_skill_node_ids"]


def test_md_to_tree_of_a_skill_file():
    text = FIXTURE.read_text()
    r = nat.md_to_tree(text, str(FIXTURE), None)
    assert list(r) == ["doc_name", "line_count", "structure"]
    assert r["doc_name"] == "SKILL"
    assert r["line_count"] == 21
    fm, pre, setup, usage = r["structure"]
    assert fm == {"kind": "frontmatter", "line_num": 1, "node_id": 0,
                  "text": "---\nname: demo\ndescription: A small skill used by the tests.\n---"}
    assert pre == {"kind": "preamble", "line_num": 6, "node_id": 1, "text": "Use this skill when a demo is needed."}
    assert setup["title"] == "Setup" and setup["line_num"] == 8 and setup["node_id"] == 2
    assert setup["text"] == "# Setup\nInstall the tool."
    linux, mac = setup["nodes"]
    assert linux == {"line_num": 11, "node_id": 3, "title": "Linux",
                     "text": "## Linux\n```bash\n# not a header\napt install demo\n```"}
    assert mac == {"line_num": 17, "node_id": 4, "title": "macOS", "text": "## macOS\nbrew install demo"}
    assert usage == {"line_num": 20, "node_id": 5, "title": "Usage", "text": "# Usage\nRun `demo` in a terminal."}


@pytest.mark.parametrize("config", [None, 5, [1], {}, {"threshold": 0.5}])
def test_md_to_tree_default_settings(config):
    r = nat.md_to_tree("# A\n## B", "x.md", config)
    assert [n["node_id"] for n in r["structure"]] == [2]


def test_md_to_tree_settings_and_argument_errors():
    r = nat.md_to_tree("# A\n## B", "x.md", {"if_add_node_id": "no"})
    assert r["structure"] == [{"line_num": 1, "nodes": [{"line_num": 2, "text": "## B", "title": "B"}],
                               "text": "# A", "title": "A"}]
    with pytest.raises(TypeError):
        nat.md_to_tree("# A", "x.md")
    with pytest.raises(TypeError):
        nat.md_to_tree("# A", None, None)
    with pytest.raises(Exception, match="byte array"):
        nat.md_to_tree("# A", "x.md", b"raw")
    with pytest.raises(TypeError):
        nat.md_to_tree("# A", "x.md", object())


@pytest.mark.parametrize("spec, nodes, chunks", [
    ("8,3,5-7,6", [3, 5, 6, 7, 8], [3, 5, 6, 7, 8]),
    (" 1 - 3 ", [1, 2, 3], [1, 2, 3]),
    (" , ", [], []),
    ("+5,007", [5, 7], [5, 7]),
    ("-5", "invalid node_id ''", "empty chunk_id"),
    ("9-3", "invalid node_id range '9-3': start must be <= end", "invalid chunk_id range '9-3': start must be <= end"),
    ("1-2-3", "invalid node_id '2-3'", "invalid chunk_id '2-3'"),
    ("0-4294967295", "invalid node_id range '0-4294967295': too many ids",
     "invalid chunk_id range '0-4294967295': too many ids"),
])
def test_parse_specs(spec, nodes, chunks):
    for fn, want in ((nat.parse_skill_node_ids, nodes), (nat.parse_skill_chunk_ids, chunks)):
        if isinstance(want, str):
            with pytest.raises(ValueError) as e:
                fn(spec)
            assert e.value.args == (want,)
        else:
            assert fn(spec) == want


DOC = {"id": "own-id", "doc_name": "Demo", "line_count": 9, "path": "~/s/demo.md", "type": "md",
       "structure": [{"title": "A", "node_id": 2, "text": "# A", "nodes": [{"title": "B", "node_id": 3, "text": "x"}]}]}


def test_get_skill_document_and_structure():
    docs = {"demo": DOC}
    assert nat.get_skill_document(docs, "demo") == {
        "doc_id": "demo", "doc_name": "Demo", "line_count": 9, "status": "completed", "type": "md"}
    assert nat.get_skill_structure(docs, "demo") == [
        {"title": "A", "node_id": 2, "nodes": [{"title": "B", "node_id": 3}]}]
    # Found under its key, not under its own "id".
    assert nat.get_skill_document(docs, "own-id") == {"error": "Document own-id not found"}
    assert nat.get_skill_structure({}, "x") == {"error": "Document x not found"}


@pytest.mark.parametrize("documents, message", [
    ({"b": {"id": 1}, "a": {"no": "id"}}, "invalid document a"),
    ({"documents": {"demo": DOC}}, "invalid document documents"),
    ([DOC], "documents must be an object"),
    ("demo", "documents must be an object"),
    (None, "documents must be an object"),
    (3, "documents must be an object"),
])
def test_document_lookup_refuses_bad_maps(documents, message):
    for fn in (nat.get_skill_document, nat.get_skill_structure):
        with pytest.raises(ValueError) as e:
            fn(documents, "demo")
        assert e.value.args == (message,)


def test_document_lookup_argument_order():
    # doc_id is read before documents, so its error wins.
    with pytest.raises(TypeError):
        nat.get_skill_document(None, 5)
    with pytest.raises(Exception, match="byte array"):
        nat.get_skill_document({"x": b"raw"}, "x")
    # A skills-index dict whose "documents" member itself reads as a document is one document.
    assert nat.get_skill_document({"documents": DOC}, "documents")["doc_name"] == "Demo"
