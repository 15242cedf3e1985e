"""Skill entry folders from Python: building without chunks, writing, loading, the hot cache,
finalizing documents and SkillsBuilder."""
import inspect
import json
import os
import shutil
import time

import pytest

from tavik_indexer import _native as nat
from native_loader import exited_pid

TINY = "---\nname: tiny\n---\nIntro.\n# Tiny\nBody.\n"
CHARS = {"bm25_cohesion": {"token_counter": "character"}}


@pytest.fixture
def home(tmp_path, monkeypatch):
    home = tmp_path / "home"
    (home / "skills").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    return home


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def test_entry_folder_byte_for_byte(home, tmp_path):
    src = write(home / "skills" / "Tiny.md", TINY)
    built = nat.build_page_index_for_file(str(src), CHARS)
    assert list(built) == ["documents", "files"]
    entry = tmp_path / "entry"
    assert nat.write_skills_index(built, str(entry)) is None
    doc = nat.finalize_skill_document_json(str(entry), "tiny", pipeline="bm25", index_params={"if_add_node_id": True},
                                           source_path=str(src), content_sha256="abc", built_at=None)
    assert doc == built["documents"]["tiny"]

    files = {str(p.relative_to(entry)): p.read_bytes().decode() for p in entry.rglob("*") if p.is_file()}
    assert files == {
        "metadata.json": '{\n  "index_params": {\n    "if_add_node_id": true\n  },\n  "pipeline": "bm25",\n'
                         '  "source_path": "~/skills/Tiny.md"\n}\n',
        "nodes/page_index.json": """{
  "doc_name": "Tiny",
  "frontmatter": "---\\nname: tiny\\n---",
  "id": "tiny",
  "line_count": 6,
  "path": "~/skills/Tiny.md",
  "preamble": "Intro.",
  "structure": [
    {
      "kind": "frontmatter",
      "line_num": 1,
      "node_id": 0
    },
    {
      "kind": "preamble",
      "line_num": 4,
      "node_id": 1
    },
    {
      "line_num": 5,
      "node_id": 2,
      "title": "Tiny"
    }
  ],
  "type": "md"
}
""",
        "nodes/n0.md": "---\ndoc_id: tiny\nnode_id: 0\nline_num: 1\ntoken_count: 18\n---\n---\nname: tiny\n---",
        "nodes/n1.md": "---\ndoc_id: tiny\nnode_id: 1\nline_num: 4\ntoken_count: 6\n---\nIntro.",
        "nodes/n2.md": "---\ndoc_id: tiny\nnode_id: 2\nline_num: 5\ntoken_count: 12\n---\n# Tiny\nBody.",
    }
    assert nat.page_index_valid(str(entry), "") is True
    assert nat.page_index_valid(str(entry), "entry") is True
    assert nat.page_index_valid(str(entry), "other") is False


def test_load_after_write_and_the_hot_cache(home, tmp_path):
    src = write(home / "skills" / "demo.md", TINY)
    built = nat.build_page_index_for_file(str(src), None)
    entry = tmp_path / "cache-entry"
    nat.write_skills_index(built, str(entry))
    loaded = nat.load_skills_index_from_entry(str(entry), "demo")
    assert loaded == built
    assert nat.load_skills_index_from_dir(str(entry)) == built
    assert nat.skills_index_from_decomposed_dir(str(entry)) == built
    shutil.rmtree(entry)
    assert nat.load_skills_index_from_entry(str(entry), "demo") == built  # served from memory
    with pytest.raises(ValueError, match="^could not infer doc_id from entry directory: "):
        nat.load_skills_index_from_dir(str(tmp_path / "missing"))


def test_loading_an_entry_passes_over_files_of_writes_in_progress(home, tmp_path):
    # An atomic write in progress leaves a temporary file beside its target for a moment; a
    # load that lists the folder then must neither fail on it nor take it as a file.
    src = write(home / "skills" / "w.md", TINY)
    built = nat.build_page_index_for_file(str(src), None)
    entry = tmp_path / "busy-entry"
    nat.write_skills_index(built, str(entry))
    write(entry / "nodes" / ".n2.md.4242.17.0.tmp", "half")
    write(entry / "chunks" / "bm25" / "default" / ".c0.md.4242.tmp", "half")
    write(entry / "nodes" / ".notes.tmp", "kept")  # not a writer's name
    loaded = nat.load_skills_index_from_entry(str(entry), "w")
    assert loaded["files"] == {**built["files"], "nodes/.notes.tmp": "kept"}


def test_merged_document_and_source_path(home, tmp_path):
    src = write(home / "skills" / "m.md", TINY)
    entry = tmp_path / "m"
    nat.write_skills_index(nat.build_page_index_for_file(str(src), None), str(entry))
    a = nat.load_merged_skill_document_json(str(entry), "anything")
    assert a == nat.load_merged_skill_document_json(str(entry), "other", chunk_dir=str(entry / "chunks/bm25/default"))
    assert a["path"] == "~/skills/m.md"
    moved = nat.update_skill_document_source_path(str(entry), "m", str(home / "moved.md"))
    assert moved["path"] == "~/moved.md"
    assert json.loads((entry / "metadata.json").read_text()) == {"source_path": "~/moved.md"}
    with pytest.raises(ValueError, match="^page_index.json not readable at "):
        nat.load_merged_skill_document_json(str(tmp_path / "none"), "x")


def test_finalize_argument_errors_write_nothing(tmp_path):
    entry = tmp_path / "f"
    with pytest.raises(TypeError):
        nat.finalize_skill_document_json(str(entry), "x", pipeline="p", index_params=None, source_path="s", built_at=5)
    with pytest.raises(Exception, match="byte array"):
        nat.finalize_skill_document_json(str(entry), "x", pipeline="p", index_params=b"x", source_path="s")
    assert not entry.exists()
    # Without index parameters the metadata has none; a missing page index fails after it.
    with pytest.raises(ValueError, match="page_index.json not readable"):
        nat.finalize_skill_document_json(str(entry), "x", pipeline="", index_params=None, source_path="/s.md")
    assert json.loads((entry / "metadata.json").read_text()) == {"source_path": "/s.md"}


def test_folder_of_three_skills(home, tmp_path):
    root = home / "skills"
    write(root / "pdf" / "SKILL.md", "---\nname: pdf\n---\n# PDF\nRead PDFs.\n")
    write(root / "docx" / "SKILL.md", "---\nname: docx\n---\n# DOCX\nRead Word files.\n")
    write(root / "notes.md", "# Notes\nTake notes.\n")
    index = nat.build_page_index_only(["~/skills"], None)
    assert sorted(index["documents"]) == ["docx__skill", "notes", "pdf__skill"]
    files = index["files"]
    assert files["pdf__skill/nodes/n2.md"].endswith("\n---\n# PDF\nRead PDFs.")
    assert files["docx__skill/nodes/n2.md"].endswith("\n---\n# DOCX\nRead Word files.")
    assert files["docx__skill/nodes/n0.md"].endswith("\n---\n---\nname: docx\n---")
    assert files["notes/nodes/n2.md"].endswith("\n---\n# Notes\nTake notes.")

    out = tmp_path / "out"
    nat.write_skills_index(index, str(out))
    for doc_id in index["documents"]:
        one = nat.load_skills_index_from_dir(str(out / doc_id))
        assert list(one["documents"]) == [doc_id]
        prefix = doc_id + "/"
        assert one["files"] == {k[len(prefix):]: v for k, v in files.items() if k.startswith(prefix)}

    with pytest.raises(ValueError, match="^skills directory not found: .*/home/nope$"):
        nat.build_page_index_only(["~/nope"], None)
    with pytest.raises(TypeError):
        nat.build_page_index_only("skills", None)
    assert nat.build_page_index_only([], None) == {"documents": {}, "files": {}}


def test_folder_walk_follows_links_but_not_back_into_itself(tmp_path):
    # A link back to a folder being walked would repeat it until the system refuses the path:
    # one such link made 41 copies of every file, two made the walk exponential. Links
    # elsewhere are still followed.
    root = tmp_path / "skills"
    write(root / "a.md", "# A\n")
    write(tmp_path / "elsewhere" / "b.md", "# B\n")
    os.symlink(".", root / "here")
    os.symlink(tmp_path / "elsewhere", root / "other")
    index = nat.build_page_index_only([str(root)], None)
    assert sorted(index["documents"]) == ["a", "other__b"]


def test_write_skills_index_only_writes_files(tmp_path):
    out = tmp_path / "w"
    assert nat.write_skills_index({"d": {"id": "d"}}, str(out)) is None  # a documents map: nothing to write
    assert sorted(os.listdir(out)) == []
    nat.write_skills_index({"files": {"nodes/n1.md": "one", "nodes/n2.md": 2}, "documents": None}, str(out))
    assert sorted(p.name for p in (out / "nodes").iterdir()) == ["n1.md"]
    bad = tmp_path / "bad"
    for key, folder, error in (("../escape.md", bad, "leaves the output folder"),
                               ("/abs.md", bad, "leaves the output folder"),
                               ("nodes/../../x.md", bad, "leaves the output folder"),
                               ("nodes/page_index.json\0.bak", bad, "^path contains a NUL byte$"),
                               ("nodes/n1.md", f"{bad}\0x", "^path contains a NUL byte$")):
        with pytest.raises(ValueError, match=error):
            nat.write_skills_index({"files": {"nodes/ok.md": "x", key: "y"}}, str(folder))
        assert not bad.exists()
    assert not (tmp_path / "escape.md").exists()


def test_write_skills_index_removes_stale_temporaries_of_dead_writers(tmp_path):
    out = tmp_path / "entry"
    files = {"nodes/n1.md": "one", "chunks/bm25/h/c0.md": "chunk"}
    nat.write_skills_index({"files": files}, str(out))
    dead, old = exited_pid(), time.time() - 7200
    planted = {out / "nodes" / f".n1.md.{dead}.{dead}.0.tmp": False,  # a dead writer's: goes
               out / "chunks/bm25/h" / f".c0.md.{dead}.{dead}.4.tmp": False,
               out / "nodes" / f".n1.md.{os.getpid()}.1.0.tmp": True,  # a live writer's
               out / "nodes" / f".n9.md.{dead}.{dead}.0.tmp": True}  # not a file of this write
    for p in planted:
        p.write_text("half")
        os.utime(p, (old, old))
    nat.write_skills_index({"files": files}, str(out))
    assert {p: p.exists() for p in planted} == planted


def test_skills_builder(home, tmp_path, monkeypatch):
    src = write(home / "skills" / "b.md", TINY)
    b = nat.SkillsBuilder()
    with pytest.raises(ValueError) as e:
        b.write_catalog()
    assert e.value.args == ("call build_from_dirs before write_catalog",)
    for method in (b.to_skills_dict, b.to_skills_index_json):
        with pytest.raises(ValueError, match="^index not built$"):
            method()
    built = b.build_from_file(str(src), None)
    assert built == nat.build_page_index_for_file(str(src), None)
    monkeypatch.chdir(tmp_path)
    assert b.write_catalog() == built
    assert not (tmp_path / ".catalog").exists()
    assert b.to_skills_index_json() == {"documents": built["documents"]}
    assert [item["id"] for item in b.to_skills_dict()["md"]] == ["n0", "n1", "n2"]

    # A failed build keeps the index of the last good one.
    with pytest.raises(ValueError, match="No such file or directory"):
        b.build_from_file(str(tmp_path / "none.md"), None)
    assert b.to_skills_index_json() == {"documents": built["documents"]}

    nat.SkillsBuilder(memory_only=False).build_from_file(str(src), None)
    w = nat.SkillsBuilder(False)
    w.build_from_file(str(src), None)
    w.write_catalog()
    assert sorted(os.listdir(tmp_path / ".catalog" / "nodes")) == ["n0.md", "n1.md", "n2.md", "page_index.json"]
    o = nat.SkillsBuilder(memory_only=False, output_dir=str(tmp_path / "o"))
    o.build_from_file(str(src), {})
    o.write_catalog()
    assert (tmp_path / "o" / "nodes" / "n2.md").read_text().endswith("# Tiny\nBody.")

    with pytest.raises(TypeError):
        nat.SkillsBuilder(memory_only=1)
    with pytest.raises(TypeError):
        nat.SkillsBuilder(output_dir=5)
    with pytest.raises(TypeError):
        b.build_from_file(str(src))
    assert str(inspect.signature(nat.SkillsBuilder)) == "(memory_only=True, output_dir=None)"
    assert str(inspect.signature(nat.SkillsBuilder.build_from_file)) == "(self, /, source_path, config)"


def test_registration_order_of_storage_functions():
    wanted = ["write_skills_index", "load_skills_index_from_dir", "load_skills_index_from_entry",
              "build_page_index_only", "build_page_index_for_file", "page_index_valid",
              "load_merged_skill_document_json", "finalize_skill_document_json",
              "update_skill_document_source_path", "skills_index_from_decomposed_dir", "md_to_tree"]
    assert [n for n in nat.__all__ if n in wanted] == wanted
    assert nat.__all__.index("SkillsBuilder") > nat.__all__.index("parse_skill_node_ids")
