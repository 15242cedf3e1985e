"""write_catalog_index: files on disk, unchanged files left alone, pruning inside the catalog's layout."""
import os
import subprocess
import sys
import threading

import pytest

import tavik_indexer._native as nat
from native_loader import _PRELUDE

DEC = "schemas/decomposed/"


def index_of(*props, enums=("c",)):
    schema = {"type": "object", "properties": {p: {"type": "string"} for p in props}}
    return nat.build_catalog_index([nat.prepare_tool_entry("srv", "t", "T.", schema)], list(enums))


def tree(root):
    """Every file below root as {relative path: text}."""
    out = {}
    for base, _, names in os.walk(root):
        for n in names:
            p = os.path.join(base, n)
            out[os.path.relpath(p, root)] = open(p, encoding="utf-8").read()
    return out


def test_writes_every_file(tmp_path):
    index = index_of("a", "b")
    nat.write_catalog_index(index, str(tmp_path / "out"))
    assert tree(tmp_path / "out") == index["files"]


def test_second_write_changes_nothing(tmp_path):
    out = tmp_path / "out"
    index = index_of("a")
    nat.write_catalog_index(index, str(out))
    old = 1_000_000_000
    for rel in index["files"]:
        os.utime(out / rel, ns=(old, old))
    nat.write_catalog_index(nat.NativeCatalogIndex.from_parts(index["tools"], index["files"]), str(out))
    assert {rel: (out / rel).stat().st_mtime_ns for rel in index["files"]} == {rel: old for rel in index["files"]}
    # A changed text is rewritten whole.
    (out / "tools.json").write_text("[]")
    nat.write_catalog_index(index, str(out))
    assert (out / "tools.json").read_text() == index["files"]["tools.json"]


def test_pruning_stays_inside_the_layout(tmp_path):
    out = tmp_path / "out"
    nat.write_catalog_index(index_of("a", "gone", enums=("c", "old")), str(out))
    user_files = {
        "notes.txt": "mine",
        "skills/retrieve/doc.md": "reconstructed skill",
        "schemas/readme.txt": "beside the schemas",
        f"{DEC}keep.txt": "wrong extension for a chunk",
        f"{DEC}.hidden/x.json": "hidden folder",
        f"{DEC}.draft.json": "hidden file",
    }
    for rel, text in user_files.items():
        (out / rel).parent.mkdir(parents=True, exist_ok=True)
        (out / rel).write_text(text)
    (out / "empty_user_folder").mkdir()
    (out / DEC / "stale" / "deeper").mkdir(parents=True)
    new = index_of("a")
    nat.write_catalog_index(new, str(out))
    assert tree(out) == {**new["files"], **user_files}
    assert (out / "empty_user_folder").is_dir()
    assert not (out / DEC / "stale").exists() and not (out / DEC / "t" / "gone.json").exists()


def test_prune_off_keeps_stale_files_and_empty_schemas_folder_goes(tmp_path):
    out = tmp_path / "out"
    nat.write_catalog_index(index_of("a", "gone"), str(out))
    nat.write_catalog_index(index_of("a"), str(out), prune=False)
    assert (out / DEC / "t" / "gone.json").exists()
    only_tools = {"tools": [], "files": {"tools.json": "[]"}}
    nat.write_catalog_index(only_tools, str(tmp_path / "bare"), prune=False)
    assert (tmp_path / "bare" / "schemas").is_dir()
    nat.write_catalog_index(only_tools, str(tmp_path / "bare"))
    assert sorted(os.listdir(tmp_path / "bare")) == ["tools.json"]


def test_symbolic_links(tmp_path):
    out = tmp_path / "out"
    nat.write_catalog_index(index_of("a"), str(out))
    target_dir = tmp_path / "elsewhere"
    target_dir.mkdir()
    (target_dir / "inside.json").write_text("{}")
    target_file = tmp_path / "target.json"
    target_file.write_text("{}")
    os.symlink(target_dir, out / DEC / "linked_dir")
    os.symlink(target_file, out / DEC / "stale_link.json")
    nat.write_catalog_index(index_of("a"), str(out))
    assert (out / DEC / "linked_dir").is_symlink() and (target_dir / "inside.json").exists()
    assert not os.path.lexists(out / DEC / "stale_link.json") and target_file.exists()


def test_output_folder_inside_a_hidden_folder_prunes(tmp_path):
    out = tmp_path / ".cache" / "catalog"
    nat.write_catalog_index(index_of("a", "gone"), str(out))
    nat.write_catalog_index(index_of("a"), str(out))
    assert not (out / DEC / "t" / "gone.json").exists()


@pytest.mark.parametrize("bad", ["../escape.json", "/abs.json", "schemas/../../x.json", "", "."])
def test_bad_keys_are_refused_before_any_write(tmp_path, bad):
    out = tmp_path / "out"
    files = {"tools.json": "[]", bad: "x"}
    with pytest.raises(OSError) as info:
        nat.write_catalog_index({"tools": [], "files": files}, str(out))
    assert repr(bad)[1:-1] in str(info.value)
    assert not out.exists() and not (tmp_path / "escape.json").exists()


def test_os_error_texts_and_argument_errors(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(OSError) as info:
        nat.write_catalog_index(index_of("a"), str(blocker / "out"))
    assert str(info.value) == "Not a directory (os error 20)"
    with pytest.raises(TypeError) as info:
        nat.write_catalog_index(b"not an index", 5)
    assert "output_dir" in str(info.value) + "".join(getattr(info.value, "__notes__", []))
    with pytest.raises(TypeError):
        nat.write_catalog_index(index_of("a"), str(tmp_path), prune=1)
    with pytest.raises(TypeError):
        nat.write_catalog_index(object(), str(tmp_path))


@pytest.fixture
def restore_paths():
    yield
    nat.configure_path_constants(".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog",
                                 "catalog", (False, True))


def test_default_folder_and_literal_tilde(tmp_path, monkeypatch, restore_paths):
    monkeypatch.chdir(tmp_path)
    nat.write_catalog_index({"files": {"tools.json": "[]"}})
    assert (tmp_path / "catalog" / "tools.json").read_text() == "[]"
    nat.write_catalog_index({"files": {"tools.json": "[]"}}, "~/cat")
    assert (tmp_path / "~" / "cat" / "tools.json").exists()
    nat.configure_path_constants(".md", ".json", DEC, "schemas/decomposed", "catalog", str(tmp_path / "conf"),
                                 (False, False))
    nat.write_catalog_index(index_of("a", "gone"))
    nat.write_catalog_index(index_of("a"))
    assert (tmp_path / "conf" / DEC / "t" / "gone.json").exists()  # prune off by setting


WRITER = _PRELUDE + """
import sys, tavik_indexer._native as nat
out, text, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = {"tools.json": text, "schemas/decomposed/big.json": text * 2000}
for _ in range(rounds):
    nat.write_catalog_index({"tools": [], "files": files}, out, False)
"""


def test_two_processes_never_leave_a_torn_file(tmp_path):
    out = str(tmp_path / "out")
    texts = ["A" * 50, "B" * 70]
    procs = [subprocess.Popen([sys.executable, "-c", WRITER, out, t, "40"]) for t in texts]
    seen, torn = set(), set()

    def read_loop():
        while any(p.poll() is None for p in procs):
            try:
                data = open(os.path.join(out, "schemas/decomposed/big.json")).read()
            except FileNotFoundError:
                continue
            (seen if data in (texts[0] * 2000, texts[1] * 2000) else torn).add(len(data))

    reader = threading.Thread(target=read_loop)
    reader.start()
    assert [p.wait() for p in procs] == [0, 0]
    reader.join()
    assert not torn
    assert open(os.path.join(out, "tools.json")).read() in texts
    assert not [n for n in os.listdir(out) if n.endswith(".tmp")]
