"""Deeply nested catalogs: read on threads with small stacks (a value or RecursionError, never a
crash), and what a build returns read back by the writer."""
import json
import textwrap

import pytest

import tavik_indexer._native as nat
from native_loader import run_fresh

# Runs in a fresh interpreter (a crash there fails the test instead of ending the run). The
# catalog is built and written on the main thread; each reader then runs on a thread of the
# given stack size, and its outcome is "same" (what the main thread reads), the name of the
# exception it raised, or "differs". The catalog is written into `folder`, the test's own
# temporary folder (pytest removes it).
READERS = """
    import json
    import tavik_indexer._native as nat
    from thread_stack import on_thread

    def nested_properties(levels):
        schema = {"type": "string"}
        for i in range(levels):
            schema = {"type": "object", "properties": {f"p{i}": schema}}
        return schema

    if fixture == "properties":
        index = nat.build_catalog_from_tools([{"name": "deep", "description": "Deep.", "input_schema": nested_properties(400)}])
    else:
        shallow = {"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]}
        index = nat.build_catalog_from_tools([{"name": "deep", "description": "Deep.", "input_schema": shallow}])
        # A chunk file nested 1,090 levels (the JSON reader takes up to 1,099).
        index["files"]["schemas/decomposed/deep/a.json"] = (
            '{"id":"deep","inputSchema":{"properties":{"a":' + '{"k":' * 1087 + "0" + "}" * 1087 + '}},"name":"deep"}')
    nat.write_catalog_index(index, folder)
    native = nat.NativeCatalogIndex.from_parts(index["tools"], index["files"])
    catalog = nat.catalog_index_to_catalog_dict(native)
    # The request names the chunks only: everything deep comes from the native index.
    data = {"json": [{"file_path": i["file_path"], "score": "0.9"} for i in catalog["json"]], "md": [], "tools": []}
    store = nat.DecomposedCatalog.from_catalog_index(native)
    keys = sorted(k for k in index["files"] if k.startswith("schemas/decomposed/deep"))
    readers = {
        "load_catalog": lambda: nat.load_catalog(folder),
        "retrieve_tools": lambda: nat.retrieve_tools(data, native),
        "NativeCatalogIndex.tools": lambda: native.tools,
        "catalog_index_to_catalog_dict": lambda: nat.catalog_index_to_catalog_dict(native),
        "DecomposedCatalog.get_json": lambda: [store.get_json(k) for k in keys],
    }
    expected = {name: read() for name, read in readers.items()}
    outcomes = {}
    for name, read in readers.items():
        got = on_thread(stack_kib * 1024, read)
        outcomes[name] = (type(got).__name__ if isinstance(got, BaseException)
                          else "same" if got == expected[name] else "differs")
    print(json.dumps(outcomes))
"""


@pytest.mark.parametrize("stack_kib", [64, 256])
@pytest.mark.parametrize("fixture", ["properties", "chunk"])
def test_deep_catalogs_read_on_small_stacks_give_the_value_or_recursion_error(fixture, stack_kib, tmp_path):
    given = f"fixture, stack_kib, folder = {fixture!r}, {stack_kib}, {str(tmp_path / 'catalog')!r}\n"
    proc = run_fresh(given + textwrap.dedent(READERS), check=False)
    assert proc.returncode == 0, proc.stderr[-2000:]
    outcomes = json.loads(proc.stdout.splitlines()[-1])
    assert len(outcomes) == 5
    assert set(outcomes.values()) <= {"same", "RecursionError"}, outcomes


def nested_lists(levels):
    value = 0
    for _ in range(levels):
        value = [value]
    return value


def test_what_a_build_returns_the_writer_and_the_index_readers_take(tmp_path):
    # The deepest default the build takes: the index holds it two levels deeper than the
    # build's input did.
    tool = {"name": "t", "description": "T.",
            "input_schema": {"type": "object", "properties": {"a": {"type": "array", "default": nested_lists(996)}}}}
    index = nat.build_catalog_from_tools([tool])
    nat.write_catalog_index(index, str(tmp_path / "out"))
    assert json.loads((tmp_path / "out" / "tools.json").read_text()) == index["tools"]
    native = nat.NativeCatalogIndex.from_parts(index["tools"], index["files"])
    nat.write_catalog_index(native, str(tmp_path / "again"))
    assert native.tools == index["tools"]
    assert nat.catalog_index_to_catalog_dict(index) == nat.catalog_index_to_catalog_dict(native)
    # One level more is refused by the build itself, as before.
    tool["input_schema"]["properties"]["a"]["default"] = nested_lists(997)
    with pytest.raises(RecursionError):
        nat.build_catalog_from_tools([tool])
