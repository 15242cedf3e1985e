"""The class DecomposedCatalog and resolve_build_catalog."""
import inspect

import pytest

import tavik_indexer._native as native

DEC = "schemas/decomposed/"
TOOL = {"name": "get_weather", "description": "Weather for a city.",
        "input_schema": {"type": "object", "required": ["city"],
                         "properties": {"city": {"type": "string"},
                                        "units": {"type": "string", "enum": ["c", "f"]}}}}


def test_class_shape():
    cls = native.DecomposedCatalog
    assert native.__all__.index("DecomposedCatalog") + 1 == native.__all__.index("NativeCatalogIndex")
    assert cls.__doc__ == "In-memory decomposed catalog JSON (backed by the native [`DecomposedCatalog`])."
    with pytest.raises(TypeError):
        cls()
    assert str(inspect.signature(cls.from_catalog_index)) == "(index)"
    assert str(inspect.signature(cls.from_catalog_dict)) == "(data)"
    store = cls.from_catalog_dict({})
    assert str(inspect.signature(store.get_json)) == "(key)"
    with pytest.raises(AttributeError):
        store.x = 1


def test_from_catalog_index_keeps_object_chunks():
    index = native.build_catalog_from_tools([TOOL])
    files = dict(index["files"])
    files[DEC + "broken.json"] = "{"
    for catalog in (native.DecomposedCatalog.from_catalog_index({"tools": index["tools"], "files": files}),
                    native.DecomposedCatalog.from_catalog_index(native.NativeCatalogIndex.from_parts(index["tools"],
                                                                                                  files))):
        assert catalog.has_json(DEC + "get_weather.json")
        assert catalog.get_json(DEC + "get_weather/units.json")["inputSchema"] == {
            "properties": {"units": {"enum": ["c", "f"], "type": "string"}}}
        # Arrays (metadata), Markdown enum files and broken files are not chunks.
        assert not catalog.has_json(DEC + "metadata.json")
        assert not catalog.has_json(DEC + "c.md")
        assert not catalog.has_json(DEC + "broken.json")
    with pytest.raises(Exception, match="byte array"):
        native.DecomposedCatalog.from_catalog_index(b"bytes")


def test_from_catalog_dict_and_lookups():
    catalog = native.DecomposedCatalog.from_catalog_dict({"json": [
        {"file_path": "catalog/" + DEC + "t.json", "content": {"v": 1}},
        {"file_path": "catalog/" + DEC + "t.json", "content": {"v": 2}},
        {"file_path": "catalog/" + DEC + "u.json", "content": "{}"},
        {"file_path": "other/t.json", "content": {}},
    ]})
    assert catalog.get_json(DEC + "t.json") == {"v": 2}
    assert not catalog.has_json("catalog/" + DEC + "t.json")
    assert catalog.get_json(DEC + "u.json") is None
    got = catalog.get_json(DEC + "t.json")
    got["v"] = 3
    assert catalog.get_json(DEC + "t.json") == {"v": 2}
    with pytest.raises(TypeError, match="key"):
        catalog.has_json(1)
    with pytest.raises(TypeError):
        catalog.get_json()
    with pytest.raises(Exception, match="byte array"):
        native.DecomposedCatalog.from_catalog_dict({"json": [b"x"]})


def test_resolve_build_catalog():
    index = native.build_catalog_from_tools([TOOL])
    enriched = native.catalog_index_to_catalog_dict(index)
    assert native.resolve_build_catalog(index, {"json": []}) == enriched
    assert native.resolve_build_catalog(native.NativeCatalogIndex.from_parts(index["tools"], index["files"]),
                                        None) == enriched
    # A plain catalog-data dict is read as a catalog index too: no "tools"/"files" gives an empty one.
    empty = native.resolve_build_catalog({}, None)
    assert empty == {"json": [], "md": [], "tools": []}
    with pytest.raises(Exception, match="byte array"):
        native.resolve_build_catalog({}, b"x")
