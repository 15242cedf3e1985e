"""write_catalog_index: files on disk, unchanged files left alone, pruning inside the catalog's layout."""
import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import tavik_indexer._native as nat
from native_loader import _PRELUDE, exited_pid, run_fresh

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


# The system reads a path only up to a NUL: "tools.json\0x" would overwrite tools.json.
@pytest.mark.parametrize("key, folder", [("tools.json\0x", "out"), ("schemas/decomposed/t.json\0.bak", "out"),
                                         ("a\0/b.json", "out"), ("tools.json", "out\0x")])
def test_a_nul_in_a_key_or_the_folder_is_refused_before_any_write(tmp_path, key, folder):
    files = {"tools.json": "[]", "schemas/decomposed/t.json": "{}", key: '["other"]'}
    with pytest.raises(OSError, match="^path contains a NUL byte$"):
        nat.write_catalog_index({"tools": [], "files": files}, str(tmp_path / folder))
    assert os.listdir(tmp_path) == []


# Every index a build makes holds tools.json; anything else (the catalog dict, a number) read
# as an index of no files would prune the whole catalog.
def test_an_index_without_tools_json_is_refused(tmp_path):
    out = tmp_path / "out"
    index = index_of("a")
    nat.write_catalog_index(index, str(out))
    written = tree(out)
    for given, shown in ((nat.catalog_index_to_catalog_dict(index), "dict read as an index of 0 files"),
                         (5, "int read as an index of 0 files"),
                         ({"files": {"schemas/x.json": "{}"}}, "dict read as an index of 1 file")):
        for folder in (out, tmp_path / "new"):
            with pytest.raises(OSError) as info:
                nat.write_catalog_index(given, str(folder))
            assert str(info.value) == f'index has no "tools.json" to write (got {shown})'
    assert tree(out) == written and not (tmp_path / "new").exists()
    # The tool cache writes its entries through the native writer, without tools.json.
    root = tmp_path / "tools"
    status = run_fresh(f"""
        import tavik_indexer._native as nat
        print(nat.ensure_tool_catalog([{{"name": "t", "input_schema": {{"type": "object"}}}}], "", {str(root)!r},
                                      None)["cache_status"])
    """, env={"TAVIK_CACHE_ASYNC_DISK": "0"}).stdout.split()
    assert status == ["miss"]
    [entry] = os.listdir(root / "entries")
    assert sorted(os.listdir(root / "entries" / entry)) == [".complete", "schemas"]


# A tools.json that no load reads as a list would be written after every other catalog file was
# pruned. The module's JSON reader decides; "[]" is an empty catalog.
@pytest.mark.parametrize("text, valid", [("", False), ("{}", False), ("null", False), ("[1", False),
                                         ("[1] x", False), ('"[]"', False), ("[]", True), (" [\n] ", True)])
def test_a_tools_json_that_is_no_list_is_refused_before_any_write(tmp_path, text, valid):
    out = tmp_path / "out"
    nat.write_catalog_index(index_of("a"), str(out))
    written = tree(out)
    given = {"tools": [], "files": {"tools.json": text, f"{DEC}t.json": "{}"}}
    for folder in (out, tmp_path / "new"):
        if valid:
            nat.write_catalog_index(given, str(folder))
            assert tree(folder) == given["files"]
        else:
            with pytest.raises(OSError) as info:
                nat.write_catalog_index(given, str(folder))
            assert str(info.value) == 'index has no "tools.json" to write (got dict read as an index of 2 files)'
    if not valid:
        assert tree(out) == written and not (tmp_path / "new").exists()


def stale(folder, name, pid, age=7200, n=0):
    """Plants the temporary file the n-th atomic write of `name` by `pid` leaves when killed."""
    p = folder / f".{name}.{pid}.{pid}.{n}.tmp"
    p.write_text("half")
    then = time.time() - age
    os.utime(p, (then, then))
    return p


def test_stale_temporaries_of_dead_writers_go(tmp_path):
    out = tmp_path / "out"
    nat.write_catalog_index(index_of("a"), str(out))
    dead = exited_pid()
    gone = [stale(out, "tools.json", dead), stale(out / DEC / "t", "a.json", dead)]
    kept = [stale(out, "tools.json", os.getpid()),  # alive
            stale(out, "tools.json", dead, age=60, n=1),  # too recent: maybe another host's
            stale(out, "notes.txt", dead),  # not a file of this write
            stale(out / DEC, "a.json", dead),  # not in that folder
            out / f".tools.json.{dead}.tmp"]  # not the writer's pattern
    kept[-1].write_text("x")
    nat.write_catalog_index(index_of("a"), str(out), prune=False)
    assert [p.exists() for p in gone + kept] == [False] * len(gone) + [True] * len(kept)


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
files = {"tools.json": f'["{text}"]', "schemas/decomposed/big.json": text * 2000}
sys.stdin.readline()  # both writers start together
for _ in range(rounds):
    nat.write_catalog_index({"tools": [], "files": files}, out, False)
"""


def test_two_processes_never_leave_a_torn_file(tmp_path):
    out = str(tmp_path / "out")
    texts = ["A" * 50, "B" * 70]
    procs = [subprocess.Popen([sys.executable, "-c", WRITER, out, t, "100"], stdin=subprocess.PIPE) for t in texts]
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
    for p in procs:
        p.stdin.write(b"go\n")
        p.stdin.close()
    assert [p.wait() for p in procs] == [0, 0]
    reader.join()
    assert not torn
    assert seen == {len(t) * 2000 for t in texts}  # the reader saw both writers' texts
    assert open(os.path.join(out, "tools.json")).read() in [f'["{t}"]' for t in texts]
    assert not [n for n in os.listdir(out) if n.endswith(".tmp")]


def catalog_tools(version):
    """A catalog of a few hundred tools; the two versions differ in the text of most chunk files."""
    tools = []
    for i in range(300):
        props = {f"p{j}": {"type": "string", "description": f"{version}: property {j} of tool {i}"}
                 for j in range(1 + i % 6)}
        if i % 10 == 0:
            props["units"] = {"type": "string", "enum": ["c", "f", f"k{i}"]}
        tools.append({"name": f"tool_{i}", "description": f"{version}: tool {i} does things",
                      "input_schema": {"type": "object", "properties": props, "required": ["p0"]}})
    return tools


def loaded_items(folder):
    """What load_catalog reads from a catalog folder, by section and relative path."""
    loaded = nat.load_catalog(str(folder))
    return {(section, os.path.relpath(item.pop("file_path"), folder)): item
            for section in ("json", "md") for item in loaded[section]}


KILLED = _PRELUDE + """
import json, sys, tavik_indexer._native as nat
out, versions = sys.argv[1], json.load(open(sys.argv[2]))
n = 1
while True:
    nat.write_catalog_index(versions[n % 2], out)
    if n == 1:  # one whole write done: the kill falls among later writes, not on start-up
        print("ready", flush=True)
    n += 1
"""


# A writer killed at any moment leaves every file whole, old or new, so the folder always
# loads; the temporaries it leaves (a kill lands in a file's short write window only now and
# then, so none may be left) are removed by a later write of the same files once they are old
# enough.
def test_a_killed_writer_leaves_whole_files_and_temporaries_the_next_write_removes(tmp_path):
    out = tmp_path / "out"
    versions = [nat.build_catalog_from_tools(catalog_tools(v)) for v in "AB"]
    assert versions[0]["files"].keys() == versions[1]["files"].keys()
    (tmp_path / "versions.json").write_text(json.dumps(versions))
    expected = []
    for folder, index in ((tmp_path / "B", versions[1]), (out, versions[0])):
        nat.write_catalog_index(index, str(folder))
        expected.insert(0, loaded_items(folder))
    for kills in range(8):
        proc = subprocess.Popen([sys.executable, "-c", KILLED, str(out), str(tmp_path / "versions.json")],
                                stdout=subprocess.PIPE)
        assert proc.stdout.readline() == b"ready\n"
        time.sleep(kills % 7 * 0.006)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        proc.stdout.close()
        files, temps = {}, []
        for base, _, names in os.walk(out):
            for n in names:
                p = os.path.join(base, n)
                if n.startswith("."):
                    temps.append(p)
                else:
                    files[os.path.relpath(p, out)] = open(p).read()
        assert files.keys() == versions[0]["files"].keys()
        assert all(text in (versions[0]["files"][rel], versions[1]["files"][rel]) for rel, text in files.items())
        items = loaded_items(out)
        assert items.keys() == expected[0].keys()
        assert all(item in (expected[0][key], expected[1][key]) for key, item in items.items())
        for p in temps:
            os.utime(p, (time.time() - 7200,) * 2)
    nat.write_catalog_index(versions[0], str(out))
    assert tree(out) == versions[0]["files"]
