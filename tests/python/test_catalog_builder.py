"""CatalogBuilder, and the schema-document text functions."""
import collections.abc
import inspect
import os

import pytest

import tavik_indexer._native as nat

DEC = "schemas/decomposed/"


def entry(server, name, schema=None):
    return nat.prepare_tool_entry(server, name, f"{name} tool.", schema or {"properties": {"p": {"enum": ["x"]}}})


def test_class_shape():
    C = nat.CatalogBuilder
    assert not C.__doc__ and C.__text_signature__ == "(memory_only=None, output_dir=None)"
    assert str(inspect.signature(C)) == "(memory_only=None, output_dir=None)"
    assert C.to_catalog_dict.__text_signature__ == "($self, catalog_prefix=None)"
    with pytest.raises(TypeError):
        C(memory_only="yes")
    with pytest.raises(TypeError):
        C(output_dir=3)


def test_add_lookup_build():
    b = nat.CatalogBuilder(memory_only=True)
    first, second = entry("s", "t"), entry("s", "t", {"properties": {"q": {"enum": ["y"]}}})
    bare = {"id": "bare", "full_schema": {"name": "bare"}}  # no server, no tool, no inputSchema
    for e in (first, entry("other", "u"), second, bare, 5):
        b.add_tool(e)
    assert b.get_tool_info("s", "t") == second
    assert b.get_tool_info("", "") == 5  # the newest entry without "server" and "tool"
    assert b.get_tool_info("s", "nope") is None
    built = b.build_index()
    assert list(built) == ["files", "tools"]
    assert list(built["files"]) == sorted(built["files"])
    assert built["tools"] == [first, entry("other", "u"), second, bare, 5]
    assert built == b.build_index()
    assert {f"{DEC}x.md", f"{DEC}y.md", f"{DEC}t/p.json", f"{DEC}t/q.json", "schemas/full/bare.json"} <= set(built["files"])
    assert built["files"] == dict(sorted(nat.build_catalog_index(built["tools"], ["x", "x", "y"])["files"].items()))
    with pytest.raises(TypeError):
        b.get_tool_info("s", None)


def test_adding_drops_the_built_index():
    b = nat.CatalogBuilder(memory_only=True)
    b.add_tool(entry("s", "a"))
    assert len(b.build_index()["tools"]) == 1
    b.add_tool(entry("s", "b"))
    assert len(b.build_index()["tools"]) == 2


def test_memory_only_writes_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    b = nat.CatalogBuilder(True, str(tmp_path / "never"))
    b.add_tool(entry("s", "t"))
    assert b.write_catalog() == b.build_index()
    assert os.listdir(tmp_path) == []


def test_default_builder_writes_to_catalog_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    b = nat.CatalogBuilder()
    b.add_tool(entry("s", "t"))
    written = b.write_catalog()
    assert written == b.build_index()
    on_disk = {os.path.relpath(os.path.join(d, n), "catalog"): open(os.path.join(d, n)).read()
               for d, _, names in os.walk("catalog") for n in names}
    assert on_disk == written["files"]
    mtimes = {p: os.stat(os.path.join("catalog", p)).st_mtime_ns for p in on_disk}
    b.write_catalog()
    assert {p: os.stat(os.path.join("catalog", p)).st_mtime_ns for p in on_disk} == mtimes


def test_failing_write_keeps_the_built_index(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    b = nat.CatalogBuilder(output_dir=str(blocker / "out"))
    b.add_tool(entry("s", "t"))
    with pytest.raises(OSError, match=r"\(os error 20\)$"):
        b.write_catalog()
    d = b.to_catalog_dict()
    assert d["tools"] == [entry("s", "t")]
    assert {i["file_path"] for i in d["json"]} == {f"catalog/{DEC}t.json", f"catalog/{DEC}t/p.json"}
    assert all(i["file_path"].startswith("pre/") for i in b.to_catalog_dict("pre")["md"])
    with pytest.raises(TypeError):
        b.to_catalog_dict(7)


def test_reentrant_calls_raise_runtime_error():
    b = nat.CatalogBuilder(memory_only=True)

    class Sneaky(collections.abc.Mapping):
        def __init__(self, action):
            self.action = action

        def __getitem__(self, key):
            self.action()
            return "x"

        def __iter__(self):
            return iter(["server"])

        def __len__(self):
            return 1

    for action in (lambda: b.get_tool_info("a", "b"), lambda: b.build_index(), lambda: b.add_tool({})):
        with pytest.raises(RuntimeError, match="in use"):
            b.add_tool(Sneaky(action))
    b.add_tool(Sneaky(lambda: None))  # the builder is free again after each failure
    assert b.get_tool_info("x", "") == {"server": "x"}


DOCS = [
    ({"description": "Count.", "default": 10, "enum": [5, 10]}, ["Count.; Default: 10; Options: 5, 10"]),
    ({"description": "D.", "default": None, "enum": []}, ["D."]),
    ({"default": 1, "enum": [1]}, []),
    ({"description": "O.", "default": {"b": 1, "a": [True]}}, ['O.; Default: {"a":[true],"b":1}']),
    ({"description": "S.", "default": "text", "enum": [False, "x", 1.5]}, ["S.; Default: text; Options: false, x, 1.5"]),
    ({"description": "Root.", "properties": {"b": {"description": "B."}, "a": {"description": "A."}}},
     ["Root.", "A.", "B."]),
    ([{"description": "one"}, {"description": "two"}], ["one", "two"]),
    ({"description": 5, "items": {"description": "Nested."}}, ["Nested."]),
    ({"description": {"description": "inside"}}, ["inside"]),
    ({"items": {"description": "I."}, "properties": {"p": {"description": "P."}}}, ["I.", "P."]),
    ("plain", []),
]


@pytest.mark.parametrize("item, lines", DOCS)
def test_extract_level_info_and_document_text(item, lines):
    assert nat.extract_level_info(item) == lines
    assert nat.extract_document_text(item) == ("\n".join(lines) if lines else None)


@pytest.mark.parametrize("item, md, js", [
    ({"content": 3}, "3", None),
    ({"content": "value"}, "value", None),
    ({"content": {"description": "Chunk."}}, '{"description":"Chunk."}', "Chunk."),
    ({"content": None}, None, None),
    ({}, None, None),
    ([{"content": "x"}], None, None),
])
def test_catalog_document_functions(item, md, js):
    assert nat.extract_md_catalog_document(item) == md
    assert nat.extract_json_catalog_document(item) == js


def test_document_functions_raise_conversion_errors():
    for fn in (nat.extract_level_info, nat.extract_document_text, nat.extract_md_catalog_document,
               nat.extract_json_catalog_document):
        with pytest.raises(TypeError):
            fn({1: "x"})
