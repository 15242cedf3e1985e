"""NativeCatalogIndex, and the readings of a catalog-index argument."""
import inspect

import pytest

import tavik_indexer._native as nat

DEC = "schemas/decomposed/"
TOOLS = [nat.prepare_tool_entry("srv", "t", "T.", {"properties": {"p": {"enum": ["v"]}}})]
BUILT = nat.build_catalog_index(TOOLS, ["v"])


def files_of(index_arg):
    """The file map a function that takes a catalog index reads from the argument."""
    d = nat.catalog_index_to_catalog_dict(index_arg)
    return d["tools"], sorted(i["file_path"] for i in d["json"] + d["md"])


def test_class_shape():
    C = nat.NativeCatalogIndex
    assert C.__name__ == "NativeCatalogIndex" and C.__module__ == "tavik_indexer._native"
    assert C.__doc__ == ("Native in-memory catalog index (avoids re-serializing large file maps across "
                         "pipeline calls).")
    assert C.__text_signature__ is None
    assert str(inspect.signature(C.from_parts)) == "(tools, files)"
    assert C.from_parts.__text_signature__ == "($cls, tools, files)"
    assert C.tool_schema_metadata.__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        C()
    with pytest.raises(TypeError):
        C.__new__(C)


def test_from_parts_and_attributes():
    idx = nat.NativeCatalogIndex.from_parts(BUILT["tools"], BUILT["files"])
    assert idx.tools == TOOLS and idx.files == BUILT["files"]
    first, second = idx.files, idx.files
    assert first is not second and first == second
    first.clear()
    idx.tools.append(1)
    assert idx.files == BUILT["files"] and idx.tools == TOOLS
    assert idx.tool_schema_metadata() == nat.catalog_index_tool_schema_metadata(BUILT)
    with pytest.raises(AttributeError):
        idx.tools = []
    with pytest.raises(AttributeError):
        idx.anything = 1


@pytest.mark.parametrize("tools, files, want_tools, want_files", [
    ([], {}, [], {}),
    ({"a": 1}, {"k": "v"}, [], {"k": "v"}),
    ([1], {"k": "v", "n": 3, "l": ["x"]}, [1], {"k": "v"}),
    ([1], "not a dict", [1], {}),
])
def test_from_parts_keeps_what_it_can(tools, files, want_tools, want_files):
    idx = nat.NativeCatalogIndex.from_parts(tools, files)
    assert idx.tools == want_tools and idx.files == want_files


def test_from_parts_conversion_errors_tools_first():
    with pytest.raises(TypeError, match="dict keys"):
        nat.NativeCatalogIndex.from_parts([], {1: "x"})
    with pytest.raises(Exception, match="byte") as info:
        nat.NativeCatalogIndex.from_parts([b"t"], {1: "x"})
    assert type(info.value) is Exception
    with pytest.raises(TypeError):
        nat.NativeCatalogIndex.from_parts(tools=[])


class Handle:
    def __init__(self, inner):
        self.inner = inner

    def native_handle(self):
        return self.inner


class Broken:
    tools = TOOLS
    files = BUILT["files"]

    def native_handle(self):
        raise RuntimeError("hidden from the caller")


class Attrs:
    def __init__(self, tools, files):
        self.tools, self.files = tools, files


def test_four_readings_in_order():
    native = nat.NativeCatalogIndex.from_parts(BUILT["tools"], BUILT["files"])
    want = files_of(BUILT)
    assert files_of(native) == want                               # 1: the instance
    assert files_of(Handle(native)) == want                       # 2: native_handle()
    assert files_of(Broken()) == want                             # 3: attributes, handle error discarded
    assert files_of(Attrs(BUILT["tools"], BUILT["files"])) == want
    assert files_of(dict(BUILT)) == want                          # 4: JSON
    # A handle that gives something else falls through to the later readings.
    with pytest.raises(TypeError, match="unsupported type Handle"):
        files_of(Handle(BUILT))


@pytest.mark.parametrize("arg, tools, n_items", [
    ([1, 2], [], 0),
    ({"files": BUILT["files"]}, [], 3),
    ({"tools": TOOLS}, TOOLS, 0),
    ({"json": [{"file_path": "x"}], "md": [], "tools": TOOLS}, TOOLS, 0),  # catalog data: no files
    ("text", [], 0),
])
def test_json_reading_shapes(arg, tools, n_items):
    got_tools, items = files_of(arg)
    assert got_tools == tools and len(items) == n_items


def test_conversion_errors_reach_the_caller():
    with pytest.raises(Exception, match="byte"):
        nat.catalog_index_tool_schema_metadata({"tools": [], "files": {"k": b"raw"}})
    with pytest.raises(Exception, match="byte"):
        nat.catalog_index_tool_schema_metadata(Attrs([], {"k": b"raw"}))
    with pytest.raises(TypeError):
        nat.catalog_index_tool_schema_metadata(object())
