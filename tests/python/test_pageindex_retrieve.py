"""Retrieval and reconstruction from Python: content by specs, reconstruction, writing under
skills/retrieve, ReconstructOptions and the skills-index conversions they read."""
import inspect

import pytest

from tavik_indexer import _native as nat

DEMO = ("---\nname: demo\n---\nIntro line.\n"
        "# A\nalpha\n## B\nbeta\n### C\ngamma\n# D\ndelta\n")
CHARS = {"bm25_cohesion": {"token_counter": "character"}}


@pytest.fixture
def index(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    src = tmp_path / "skills" / "pdf" / "SKILL.md"
    src.parent.mkdir(parents=True)
    src.write_text(DEMO)
    return nat.build_page_index_for_file(str(src), CHARS)


def test_line_content(index):
    assert nat.get_skill_line_content(index, "skill", node_id_specs=["3"]) == [
        {"content": "## B\nbeta", "line_num": 7, "node_id": 3, "token_count": 9}]
    assert nat.get_skill_line_content(index, "skill", line_num_specs=["11", "5"]) == [
        {"content": "# A\nalpha", "line_num": 5, "node_id": 2, "token_count": 9},
        {"content": "# D\ndelta", "line_num": 11, "node_id": 5, "token_count": 9}]
    assert nat.get_skill_line_content_from_spec(index, "skill", "5-7") == \
        nat.get_skill_line_content(index, "skill", line_num_specs=["5-7"])
    assert nat.get_skill_line_content(index, "skill") == {
        "error": "content query requires at least one --line_num, --node_id, or --chunk_id"}
    assert nat.get_skill_line_content(index, "skill", line_num_specs=None, node_id_specs=[]) == \
        nat.get_skill_line_content(index, "skill")
    assert nat.get_skill_line_content(index, "skill", line_num_specs=[" "]) == []
    assert nat.get_skill_line_content(index, "nope", line_num_specs=["1"]) == {"error": "Document nope not found"}
    assert nat.get_skill_line_content(index, "skill", line_num_specs=["x"]) == {
        "error": "Invalid line_num format. Use \"5-7\", \"3,8\", or \"12\". Error: invalid line_num 'x'"}
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        nat.get_skill_line_content(index, "skill", node_id_specs="3")
    with pytest.raises(TypeError):
        nat.get_skill_line_content(index, "skill", ["3"])


def test_reconstruct(index):
    fm = "---\nname: demo\n---"
    r = nat.reconstruct_skill_markdown(index, "skill", node_id_specs=["4"])
    assert r == {"markdown": fm + "\n\n# A\nalpha\n\n## B\nbeta\n\n### C\ngamma", "matched_chunk_ids": [],
                 "matched_node_ids": [4], "node_ids": [2, 3, 4], "output_rel_path": "pdf/SKILL.md"}
    keep = nat.reconstruct_skill_markdown(index, "skill", node_id_specs=["4"],
                                          options=nat.ReconstructOptions(keep_all_headers=True))
    assert keep["markdown"] == "---\n\nIntro line.\n\n# A\nalpha\n\n## B\nbeta\n\n### C\ngamma\n\n# D"
    nothing = nat.reconstruct_skill_markdown(index, "skill", line_num_specs=["8"])
    assert nothing == {"markdown": fm, "matched_chunk_ids": [], "matched_node_ids": [], "node_ids": [],
                       "output_rel_path": "pdf/SKILL.md"}
    with pytest.raises(ValueError) as e:
        nat.reconstruct_skill_markdown(index, "other", node_id_specs=["1"])
    assert e.value.args == ("Document other not found",)
    with pytest.raises(ValueError, match="^content query requires at least one --line_num or --node_id$"):
        nat.reconstruct_skill_markdown(index, "skill")

    result = nat.get_skill_content_retrieve_result(index, "skill", line_num_specs=["7"])
    assert result == {
        "doc_id": "skill", "matched_chunk_ids": [], "matched_node_ids": [3], "node_ids": [2, 3],
        "nodes": [{"content": "# A\nalpha", "line_num": 5, "node_id": 2},
                  {"content": "## B\nbeta", "line_num": 7, "node_id": 3}],
        "restored_markdown": fm + "\n\n# A\nalpha\n\n## B\nbeta", "restored_path": "skills/retrieve/pdf/SKILL.md"}
    assert nat.get_skill_content_retrieve_result(index, "x", node_id_specs=["1"]) == {"error": "Document x not found"}


def test_reconstruct_by_chunks_from_a_dict_index(index):
    # Chunk files given through the "files" member; without a variant they are found by name.
    doc = index["documents"]["skill"]
    doc["structure"][2]["nodes"][0]["chunks"] = [{"chunk_id": 6}, {"chunk_id": 7}, {"chunk_id": 8}]
    files = dict(index["files"])
    for cid, text in ((6, "six"), (7, "seven"), (8, "eight")):
        files[f"chunks/bm25/default/c{cid}.md"] = f"---\ntoken_count: {len(text)}\n---\n{text}"
    files["chunks/bm25/default/abc7.md"] = "---\n---\nwrong"
    with_chunks = {"documents": index["documents"], "files": files}
    r = nat.reconstruct_skill_markdown(with_chunks, "skill", chunk_id_specs=["7"], node_id_specs=["5"])
    assert r["markdown"] == "---\nname: demo\n---\n\n# A\nalpha\n\nseven"
    assert (r["matched_chunk_ids"], r["matched_node_ids"], r["node_ids"]) == ([7], [3], [2, 3])
    assert nat.get_skill_line_content(with_chunks, "skill", chunk_id_specs=["8,7,99"]) == [
        {"chunk_id": 7, "content": "seven", "token_count": 5}, {"chunk_id": 8, "content": "eight", "token_count": 5}]


@pytest.mark.parametrize("options, keep", [
    (None, False),
    ({"keep_all_headers": True}, True),
    ({"keepAllHeaders": True}, True),
    ({"keep_all_headers": 1, "keepAllHeaders": True}, False),
    (True, False),
    ([True], False),
])
def test_options_forms(index, options, keep):
    r = nat.reconstruct_skill_markdown(index, "skill", node_id_specs=["4"], options=options)
    assert r["markdown"].endswith("# D") is keep


def test_reconstruct_options_class():
    o = nat.ReconstructOptions()
    assert o.keep_all_headers is False
    o.keep_all_headers = True
    assert o.keep_all_headers is True
    with pytest.raises(TypeError):
        o.keep_all_headers = 1
    assert o.keep_all_headers is True
    with pytest.raises(TypeError):
        nat.ReconstructOptions(keep_all_headers=1)
    with pytest.raises(TypeError):
        nat.ReconstructOptions(True)
    assert str(inspect.signature(nat.ReconstructOptions)) == "(*, keep_all_headers=False)"


def test_write_reconstructed_skill(index, tmp_path):
    catalog = tmp_path / "catalog"
    path = nat.write_reconstructed_skill(str(catalog), index, "skill", node_id_specs=["2"])
    assert path == str(catalog / "skills" / "retrieve" / "pdf" / "SKILL.md")
    assert (catalog / "skills" / "retrieve" / "pdf" / "SKILL.md").read_text() == "---\nname: demo\n---\n\n# A\nalpha"

    doc = index["documents"]["skill"]
    for stored, rel in (("a/../../SKILL.md", "SKILL.md"), ("/etc/x/SKILL.md", "x/SKILL.md")):
        doc["path"] = stored
        out = tmp_path / "other"
        assert nat.write_reconstructed_skill(str(out), index, "skill", node_id_specs=["2"]) == \
            str(out / "skills" / "retrieve" / rel)
    assert not (tmp_path / "SKILL.md").exists()
    doc["path"], doc["doc_name"] = "", "../../escape"
    with pytest.raises(ValueError, match="leaves skills/retrieve"):
        nat.write_reconstructed_skill(str(tmp_path / "bad"), index, "skill", node_id_specs=["2"])
    assert not (tmp_path / "bad").exists()
    with pytest.raises(ValueError, match="^Document x not found$"):
        nat.write_reconstructed_skill(str(catalog), index, "x", node_id_specs=["2"])
    # The system would read "pdf/SK" for the first, "bad" for the second.
    for folder, stored in ((tmp_path / "bad", "pdf/SK\0ILL.md"), (f"{tmp_path / 'bad'}\0x", "pdf/SKILL.md")):
        doc["path"] = stored
        with pytest.raises(ValueError, match="^path contains a NUL byte$"):
            nat.write_reconstructed_skill(str(folder), index, "skill", node_id_specs=["2"])
        assert not (tmp_path / "bad").exists()


def test_token_count_from_front_header():
    assert nat.token_count_from_decomposed_frontmatter("---\ntoken_count: +7\n---\nbody") == 7
    assert nat.token_count_from_decomposed_frontmatter("---\ndoc_id: x\n---\nbody") is None
    assert nat.token_count_from_decomposed_frontmatter("no header") is None


DOC = {"id": "own", "structure": [{"node_id": 2, "line_num": 1, "text": "# T"}]}


@pytest.mark.parametrize("value, result", [
    ({}, {"error": "Document d not found"}),
    ({"files": {"nodes/n2.md": "x", "nodes/n3.md": 3}}, {"error": "Document d not found"}),
    ({"documents": {"d": {"no": "id"}}}, {"error": "Document d not found"}),
    ({"documents": None}, {"error": "Document d not found"}),
    ({"d": DOC}, [{"content": "# T", "line_num": 1, "node_id": 2}]),
    ({"documents": {"d": DOC}, "files": None}, [{"content": "# T", "line_num": 1, "node_id": 2}]),
])
def test_index_forms(value, result):
    assert nat.get_skill_line_content(value, "d", node_id_specs=["2"]) == result


@pytest.mark.parametrize("value, message", [
    ({"d": {"no": "id"}}, "invalid document d"),
    ({"z": {"id": 1}, "b": {}, "d": DOC}, "invalid document b"),
    ([DOC], "documents must be an object"),
    ("d", "documents must be an object"),
    (None, "documents must be an object"),
])
def test_index_forms_refused(value, message):
    with pytest.raises(ValueError) as e:
        nat.get_skill_line_content(value, "d", node_id_specs=["2"])
    assert e.value.args == (message,)


def test_registration_order():
    names = ["get_skill_structure", "get_skill_line_content_from_spec", "get_skill_line_content",
             "get_skill_content_retrieve_result", "reconstruct_skill_markdown", "write_reconstructed_skill",
             "parse_skill_chunk_ids", "parse_skill_node_ids", "token_count_from_decomposed_frontmatter",
             "ReconstructOptions", "SkillsBuilder"]
    assert [n for n in nat.__all__ if n in names] == names
