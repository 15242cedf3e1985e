"""The tool-catalog cache from Python: ensure_tool_catalog, ensure_tool_catalog_from_entries,
tools_catalog_content_hash; entry folders shared between processes, hot hits, memory policy."""
import hashlib
import inspect
import json
import os
import signal
import subprocess
import sys
import time

import pytest

import tavik_indexer._native as native
from native_loader import _PRELUDE, exited_pid, run_fresh


def tool(name, props=("city",), enum=None):
    properties = {p: {"type": "string", "description": f"the {p}"} for p in props}
    if enum:
        properties["units"] = {"type": "string", "enum": list(enum)}
    return {"name": name, "description": f"Tool {name} does things",
            "input_schema": {"type": "object", "properties": properties, "required": [props[0]]}}


@pytest.fixture
def tools(request):
    """Tools of this test's own (names unique per test), so the hot cache starts cold for them."""
    stem = request.node.name.replace("[", "_").replace("]", "").replace("-", "_")[:40]
    return [tool(f"{stem}_a", ("city", "day"), enum=("c", "f")), tool(f"{stem}_b", ("query",))]


def sync_env():
    return {"TAVIK_CACHE_ASYNC_DISK": "0"}


def test_signatures_and_order():
    sigs = {"tools_catalog_content_hash": "(tools, policy_fingerprint)",
            "ensure_tool_catalog": "(tools, policy_fingerprint, tools_root, policy)",
            "ensure_tool_catalog_from_entries": "(entries, enums, policy_fingerprint, tools_root, policy)",
            "configure_memory_cache": "(config)"}
    for name, sig in sigs.items():
        assert str(inspect.signature(getattr(native, name))) == sig
    positions = [native.__all__.index(n) for n in sigs]
    assert positions == sorted(positions)


def test_result_shape_and_memory_policy(tools, tmp_path):
    root = str(tmp_path / "root")
    first = native.ensure_tool_catalog(tools, "fp", root, " Memory ")
    assert list(first) == ["catalog", "index", "entry_dir", "content_hash", "disk_backed", "cache_status"]
    assert (first["cache_status"], first["disk_backed"], first["content_hash"]) == ("memory_fallback", False, "")
    assert not os.path.exists(root)
    assert list(first["index"]) == ["files", "tools"]
    files = first["index"]["files"]
    assert list(files) == sorted(files)
    assert json.loads(files["tools.json"]) == first["index"]["tools"]
    assert files["tools.json"] == json.dumps(first["index"]["tools"], indent=2, ensure_ascii=False)
    assert [t["id"] for t in first["index"]["tools"]] == [t["name"] for t in tools]
    assert list(first["catalog"]) == ["json", "md", "tools"]
    # The same again: from the hot cache, which counts as disk-backed.
    again = native.ensure_tool_catalog(tools, "fp", root, "memory")
    assert (again["cache_status"], again["disk_backed"]) == ("hit", True)
    assert again["index"] == first["index"] and again["catalog"] == first["catalog"]


def test_empty_and_missing_definitions(tmp_path):
    root = str(tmp_path / "root")
    for value in ([], None, {"name": "x"}, "tools"):
        r = native.ensure_tool_catalog(value, "", root, None)
        assert (r["cache_status"], r["disk_backed"]) == ("memory_fallback", False)
        assert r["index"] == {"files": {"tools.json": "[]"}, "tools": []}
    assert not os.path.exists(root)
    with pytest.raises(RuntimeError, match="^tool entry missing original definition$"):
        native.ensure_tool_catalog_from_entries([{"id": "x"}], [], "", root, "memory")
    r = native.ensure_tool_catalog_from_entries("not a list", [1], "", root, None)
    assert r["cache_status"] == "memory_fallback"
    with pytest.raises(TypeError):
        native.ensure_tool_catalog([], 1, root, None)
    with pytest.raises(TypeError):
        native.ensure_tool_catalog([], "", root, 5)
    with pytest.raises(Exception):
        native.ensure_tool_catalog_from_entries([], [b"x"], "", root, None)


def test_content_hash():
    entry = {"id": "t", "full_schema": {"name": "t", "b": [1, 2.5], "a": None}}
    expected = hashlib.sha256(b"v1-tool-def\0" + b'{"a":null,"b":[1,2.5],"name":"t"}').hexdigest()
    assert native.tools_catalog_content_hash([entry, {"id": "other"}], "") == expected
    assert native.tools_catalog_content_hash(entry, "") == expected
    named = {"name": "n", "x": 1}
    assert native.tools_catalog_content_hash([named], "") == hashlib.sha256(b"v1-tool-def\0" + b'{"name":"n","x":1}').hexdigest()
    for value in ([], [{"id": "x"}], [5], None):
        assert native.tools_catalog_content_hash(value, "") == ""


def test_duplicate_definitions_and_tilde(tools, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    r = native.ensure_tool_catalog([tools[0], tools[0]], "", "~/tc", "memory")
    assert r["entry_dir"] == str(tmp_path / "tc")
    assert [t["id"] for t in r["index"]["tools"]] == [tools[0]["name"]] * 2
    assert r["cache_status"] == "memory_fallback"


def test_miss_then_hit_in_a_new_process(tools, tmp_path):
    root = str(tmp_path / "root")
    code = f"""
        import json, tavik_indexer._native as native
        r = native.ensure_tool_catalog({tools!r}, "fp", {root!r}, None)
        print(json.dumps([r["cache_status"], r["disk_backed"], r["index"], r["catalog"]]))
    """
    status, backed, index, catalog = json.loads(run_fresh(code, env=sync_env()).stdout)
    assert (status, backed) == ("miss", True)
    entries = sorted(os.listdir(os.path.join(root, "entries")))
    assert entries == sorted(native.tools_catalog_content_hash([t], "") for t in
                             native.ensure_tool_catalog(tools, "", root, "memory")["index"]["tools"])
    for e in entries:
        names = set(os.listdir(os.path.join(root, "entries", e)))
        assert ".complete" in names and ".build.lock" not in names and "tools.json" not in names
    status, backed, index2, catalog2 = json.loads(run_fresh(code).stdout)
    assert (status, backed, index2, catalog2) == ("hit", True, index, catalog)


def test_entries_sharing_one_definition_keep_their_own_files(tmp_path):
    definition = {"name": f"shared_{tmp_path.name}", "description": "One definition, two entries.",
                  "inputSchema": {"type": "object", "properties": {
                      "units": {"type": "string", "enum": ["c", "f"]},
                      "opts": {"type": "object", "properties": {"lang": {"type": "string"}}}}}}
    alpha, beta = ({"id": i, "full_schema": definition} for i in ("alpha", "beta"))
    root = str(tmp_path / "root")
    # One process: each entry has its own hot slot.
    for e in (alpha, beta):
        r = native.ensure_tool_catalog_from_entries([e], [], "", root, "memory")
        assert [t["id"] for t in r["index"]["tools"]] == [e["id"]]

    def fresh(e, policy):
        code = f"""
            import json, tavik_indexer._native as native
            r = native.ensure_tool_catalog_from_entries([{e!r}], [], "", {root!r}, {policy!r})
            print(json.dumps([r["cache_status"], r["index"], r["catalog"]]))
        """
        return json.loads(run_fresh(code, env=sync_env()).stdout)

    built = {e["id"]: fresh(e, "memory")[1:] for e in (alpha, beta)}
    assert fresh(beta, None)[0] == "miss"
    assert fresh(alpha, None)[0] == "miss"  # not valid for alpha yet: its files go in beside beta's
    [folder] = os.listdir(os.path.join(root, "entries"))
    assert {"alpha.json", "beta.json"} <= set(os.listdir(os.path.join(root, "entries", folder, "schemas", "full")))
    for e in (alpha, beta):
        status, index, catalog = fresh(e, None)
        assert status == "hit"
        assert [index, catalog] == built[e["id"]]


# A process waits at its exit for the entries it queued. A child forked from a process whose
# writer thread has started gets a writer of its own and waits at its exit for its own entries.
def test_queued_writes_finish_before_the_process_exits(tmp_path):
    root, child_root = str(tmp_path / "root"), str(tmp_path / "child_root")
    for stem, count, values in (("exit", 150, 5000), ("child", 20, 1000)):
        # Last, a tool of thousands of enum files: writing it takes far longer than the rest of the run.
        many = [tool(f"{stem}_{i}", ("city", "day"), enum=("c", "f")) for i in range(count)]
        many.append(tool(f"{stem}_values", ("city",), enum=[f"value {i}" for i in range(values)]))
        (tmp_path / f"{stem}.json").write_text(json.dumps(many))
    (tmp_path / "warm.json").write_text(json.dumps([tool("exit_warm")]))
    code = f"""
        import json, os, signal, sys, time, warnings
        import tavik_indexer._native as native
        warnings.simplefilter("ignore", DeprecationWarning)  # fork() with the writer thread alive
        def ensure(stem, root):
            with open(os.path.join({str(tmp_path)!r}, stem + ".json")) as f:
                r = native.ensure_tool_catalog(json.load(f), "", root, None)
            assert (r["cache_status"], r["disk_backed"]) == ("miss", True)
        def complete(root):
            entries = os.path.join(root, "entries")
            return [os.path.exists(os.path.join(entries, e, ".complete")) for e in os.listdir(entries)]
        def until(done, seconds):
            deadline = time.monotonic() + seconds
            while not done():
                if time.monotonic() > deadline:
                    return False
                time.sleep(0.01)
            return True
        # Fork once the writer thread is idle: a sanitizer's allocator has no fork handler, so a
        # child forked while that thread allocates can find an allocator lock held for good.
        ensure("warm", {root!r})
        assert until(lambda: os.path.isdir(os.path.join({root!r}, "entries")) and complete({root!r}) == [True], 60)
        time.sleep(0.2)
        pid = os.fork()
        if pid == 0:
            ensure("child", {child_root!r})
            sys.exit(0)
        ensure("exit", {root!r})
        ended = []
        if not until(lambda: ended.append(os.waitpid(pid, os.WNOHANG)) or ended[-1][0] == pid, 120):
            os.kill(pid, signal.SIGKILL)
            sys.exit("the forked child did not end")
        assert os.waitstatus_to_exitcode(ended[-1][1]) == 0
        assert complete({child_root!r}) == [True] * 21
    """
    run_fresh(code, env={"TAVIK_CACHE_ASYNC_DISK": "1"})
    entries = os.listdir(os.path.join(root, "entries"))
    assert len(entries) == 152
    assert all(os.path.exists(os.path.join(root, "entries", e, ".complete")) for e in entries)


def test_folders_that_do_not_count(tools, tmp_path):
    root = str(tmp_path / "root")
    run_fresh(f"""
        import tavik_indexer._native as native
        native.ensure_tool_catalog({tools!r}, "", {root!r}, None)
    """, env=sync_env())
    entry_a = os.path.join(root, "entries", native.tools_catalog_content_hash(
        native.ensure_tool_catalog(tools[:1], "", root, "memory")["index"]["tools"], ""))
    # Extra files that are never loaded: hidden names anywhere, tools.json and manifest.json on top.
    for rel in ("tools.json", "manifest.json", ".hidden.json", "schemas/.x/y.json", "schemas/decomposed/.tmp"):
        os.makedirs(os.path.dirname(os.path.join(entry_a, rel)), exist_ok=True)
        with open(os.path.join(entry_a, rel), "w") as f:
            f.write("{}")
    code = f"""
        import json, tavik_indexer._native as native
        r = native.ensure_tool_catalog({tools!r}, "", {root!r}, None)
        print(json.dumps([r["cache_status"], sorted(r["index"]["files"])]))
    """
    status, files = json.loads(run_fresh(code, env=sync_env()).stdout)
    assert status == "hit"
    assert not [f for f in files if ".hidden" in f or "/.x/" in f or f.endswith(".tmp") or f == "manifest.json"]
    # Without its root chunk, or without its completion marker, a folder is built again.
    os.remove(os.path.join(entry_a, "schemas", "decomposed", tools[0]["name"] + ".json"))
    status, files2 = json.loads(run_fresh(code, env=sync_env()).stdout)
    assert (status, files2) == ("miss", files)
    os.remove(os.path.join(entry_a, ".complete"))
    status, _ = json.loads(run_fresh(code, env=sync_env()).stdout)
    assert status == "miss"
    status, _ = json.loads(run_fresh(code).stdout)
    assert status == "hit"


# The system reads a path only up to a NUL: such a name or value gives no file, and the rest of
# the tool still builds and caches.
def test_a_nul_in_an_enum_value_or_a_tool_name_gives_no_file(tmp_path):
    root = str(tmp_path / "root")
    enum_tool, named_tool = tool("nul_enum_tool", enum=("c", "f\0x")), tool("nul\0name_tool")
    code = f"""
        import json, tavik_indexer._native as native
        print(json.dumps([native.ensure_tool_catalog([t], "", {root!r}, None)["cache_status"]
                          for t in ({enum_tool!r}, {named_tool!r})]))
    """
    assert json.loads(run_fresh(code, env=sync_env()).stdout) == ["miss", "miss"]
    # The enum tool's entry is complete; the other never is, as it has no root chunk.
    assert json.loads(run_fresh(code, env=sync_env()).stdout) == ["hit", "miss"]
    for t in (enum_tool, named_tool):
        files = native.ensure_tool_catalog([t], "", root, None)["index"]["files"]
        assert files == native.build_catalog_from_tools([t])["files"]
        assert not [k for k in files if "\0" in k]
    written = [os.path.relpath(os.path.join(b, n), root) for b, _, names in os.walk(root) for n in names]
    assert not [w for w in written if w.endswith(("/f", "/nul", "/nul.json"))]


def test_stale_temporaries_of_dead_writers_go_from_entry_folders(tmp_path):
    root = tmp_path / "root"
    code = f"""
        import tavik_indexer._native as native
        native.ensure_tool_catalog([{tool("stale_tool")!r}], "", {str(root)!r}, None)
    """
    run_fresh(code, env=sync_env())
    [entry] = (root / "entries").iterdir()
    dead, old = exited_pid(), time.time() - 7200
    planted = [entry / f"..complete.{dead}.{dead}.0.tmp", entry / "schemas/decomposed" / f".stale_tool.json.{dead}.1.2.tmp"]
    for p in planted:
        p.write_text("half")
        os.utime(p, (old, old))
    os.remove(entry / ".complete")  # so the next call writes the entry again
    run_fresh(code, env=sync_env())
    assert [p.exists() for p in planted] == [False, False] and (entry / ".complete").exists()


def test_force_memory_environment(tools, tmp_path):
    root = str(tmp_path / "root")
    proc = run_fresh(f"""
        import tavik_indexer._native as native
        print(native.ensure_tool_catalog({tools!r}, "", {root!r}, "disk")["cache_status"])
    """, env={"TAVIK_CACHE_FORCE_MEMORY": ""})
    assert proc.stdout.strip() == "memory_fallback"
    assert not os.path.exists(root)


# A process killed while it writes entries never leaves one that a later call accepts with
# chunks missing: whatever later calls build or load equals a build from scratch.
def test_killed_writer_leaves_no_partial_entry(tmp_path):
    root = str(tmp_path / "root")
    many = [tool(f"killed_tool_{i}", tuple(f"p{j}" for j in range(1 + i % 9)), enum=("x", "y", f"v{i}"))
            for i in range(120)]
    code = _PRELUDE + f"""
import tavik_indexer._native as native
while True:
    native.ensure_tool_catalog({many!r}, "", {root!r}, None)
"""
    entries = os.path.join(root, "entries")
    for attempt, reached in enumerate((10, 30, 55, 80, 110)):
        env = dict(os.environ, TAVIK_CACHE_ASYNC_DISK="1" if attempt % 2 else "0")
        proc = subprocess.Popen([sys.executable, "-c", code], env=env)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (not os.path.isdir(entries) or len(os.listdir(entries)) < reached):
            time.sleep(0.001)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        for entry in os.listdir(entries):  # unfinish some finished folders too
            if entry.startswith("."):  # a killed writer's temporary file, not an entry
                continue
            marker = os.path.join(entries, entry, ".complete")
            if int(entry[:2], 16) % 5 == attempt and os.path.exists(marker):
                os.remove(marker)
    check = f"""
        import json, tavik_indexer._native as native
        print(json.dumps(native.ensure_tool_catalog({many!r}, "", {root!r}, None)["index"]))
    """
    fresh = native.ensure_tool_catalog(many, "", str(tmp_path / "other"), "memory")["index"]
    assert json.loads(run_fresh(check, env=sync_env()).stdout) == fresh
    assert json.loads(run_fresh(check).stdout) == fresh


# Token counts of the merged catalog are those of the tokenizer in force at the call, as a
# build from scratch gives them, whether a tool's share comes from an entry folder written by
# a process that counted with other settings or from the hot cache, filled before the
# tokenizer changed.
def test_token_counts_follow_the_tokenizer_in_force(tmp_path):
    special = [tool("special_tokens_tool", ("query",))]
    special[0]["description"] = "Says <|endoftext|> twice <|endoftext|>"
    special[0]["input_schema"]["properties"]["query"]["description"] = "q <|endoftext|> <|endoftext|>"
    root = str(tmp_path / "root")
    run_fresh(f"""
        import tavik_indexer._native as native
        native.configure_tokenizer_defaults(allowed_special="none")
        native.ensure_tool_catalog({special!r}, "", {root!r}, None)
    """, env=sync_env())
    code = f"""
        import json, tavik_indexer._native as native
        seen = []
        for setting in (None, "none", "all"):
            if setting:
                native.configure_tokenizer_defaults(allowed_special=setting)
            r = native.ensure_tool_catalog({special!r}, "", {root!r}, None)
            index = native.build_catalog_from_tools({special!r})
            seen.append([r["cache_status"], r["catalog"] == native.catalog_index_to_catalog_dict(index),
                         r["index"]["files"] == index["files"]])
        print(json.dumps(seen))
    """
    assert json.loads(run_fresh(code).stdout) == [["hit", True, True]] * 3
