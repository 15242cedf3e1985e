"""The catalog dict and the tool schema metadata of a catalog index."""
import json

import pytest

import tavik_indexer._native as nat

DEC = "schemas/decomposed/"


def weather_index():
    schema = {"type": "object", "required": ["city"],
              "properties": {"city": {"type": "string"}, "units": {"type": "string", "enum": ["c", "f"]}}}
    e = nat.prepare_tool_entry("srv", "get_weather", "Weather.", schema)
    return nat.build_catalog_index([e], nat.collect_enums(schema))


def test_items_of_a_built_index():
    index = weather_index()
    d = nat.catalog_index_to_catalog_dict(index)
    assert list(d) == ["json", "md", "tools"]
    assert d["tools"] == index["tools"]
    files = index["files"]
    meta = {m["file_path"]: m["token_count"] for m in json.loads(files[f"{DEC}metadata.json"])}
    root_key = f"{DEC}get_weather.json"
    root = d["json"][0]
    assert list(root) == ["content", "end_line", "file_path", "id", "language", "name", "score", "start_line",
                          "token_count"]
    assert root == {"content": json.loads(files[root_key]), "end_line": files[root_key].count("\n") + 1,
                    "file_path": f"catalog/{root_key}", "id": "get_weather", "language": "json",
                    "name": "get_weather", "score": 1.0, "start_line": 1, "token_count": meta[root_key]}
    assert [i["file_path"] for i in d["json"]] == [f"catalog/{root_key}", f"catalog/{DEC}get_weather/units.json"]
    assert d["md"] == [
        {"content": v, "end_line": 1, "file_path": f"catalog/{DEC}{v}.md", "id": v, "language": "markdown",
         "score": 1.0, "start_line": 1, "token_count": meta[f"{DEC}{v}.md"]} for v in ["c", "f"]]
    assert nat.catalog_index_to_catalog_dict(index, "x/") ["md"][0]["file_path"] == f"x//{DEC}c.md"
    assert nat.catalog_index_to_catalog_dict(index, "")["md"][0]["file_path"] == f"/{DEC}c.md"


def test_counts_without_stored_values_match_enriched_counts():
    index = weather_index()
    enriched = nat.catalog_index_to_catalog_dict(index)
    files = dict(index["files"])
    meta = json.loads(files[f"{DEC}metadata.json"])
    for m, bad in zip(meta, [None, -1, 2.5, None]):
        m["token_count"] = bad
    files[f"{DEC}metadata.json"] = json.dumps(meta)
    assert nat.catalog_index_to_catalog_dict({"tools": index["tools"], "files": files}) == enriched


def test_token_count_map_rules():
    files = {
        f"{DEC}a.json": '{"id": "a"}',
        f"{DEC}b.json": '{"id": "b"}',
        f"{DEC}gone.md": "gone",
        f"{DEC}metadata.json": json.dumps({"files": [
            {"file_path": f"{DEC}a.json", "token_count": 0},
            {"file_path": f"{DEC}a.json", "token_count": 7},   # a later entry for a path wins
            {"file_path": f"{DEC}missing.json"},                # not in the map: 0 (and no item)
            {"file_path": 5}, {}, "junk",
        ]}),
    }
    d = nat.catalog_index_to_catalog_dict({"files": files})
    assert [(i["file_path"], i.get("token_count")) for i in d["json"]] == [
        (f"catalog/{DEC}a.json", 7), (f"catalog/{DEC}b.json", None), (f"catalog/{DEC}metadata.json", None)]
    assert "token_count" not in d["md"][0]
    del files[f"{DEC}metadata.json"]
    d = nat.catalog_index_to_catalog_dict({"files": files})
    assert all("token_count" not in i for i in d["json"] + d["md"])


@pytest.mark.parametrize("key, text, section, expected", [
    (f"{DEC}.md", "x", "md", {"id": ".md"}),
    (f"{DEC}sub/dir/v.tar.md", "x", "md", {"id": "v.tar"}),
    (f"{DEC}n.json", '{"id": 3}', "json", {"id": 3, "name": 3, "end_line": 1}),
    (f"{DEC}tool/p.json", '{"name": "own"}\n\n', "json", {"id": "tool", "name": "tool", "end_line": 2}),
    (f"{DEC}arr.json", "[1]", None, None),
    (f"{DEC}broken.json", "{", None, None),
    (f"{DEC}other.txt", "x", None, None),
    ("schemas/full/x.json", "{}", None, None),
    (f"{DEC}metadata.json", '{"id": "m"}', "json", {"id": "m"}),
])
def test_item_per_key(key, text, section, expected):
    d = nat.catalog_index_to_catalog_dict({"files": {key: text}})
    items = d["json"] + d["md"]
    if section is None:
        assert items == []
        return
    (item,) = d[section]
    assert {k: item[k] for k in expected} == expected


def test_object_shaped_metadata_file_is_a_chunk_item():
    d = nat.catalog_index_to_catalog_dict({"files": {f"{DEC}metadata.json": "{}"}})
    assert [i["id"] for i in d["json"]] == ["metadata"]


def test_equal_extensions_make_enum_items(restore_paths):
    nat.configure_path_constants(".json", ".json", DEC, "schemas/decomposed", "catalog", "catalog", (False, True))
    d = nat.catalog_index_to_catalog_dict({"files": {f"{DEC}a.json": "{}"}})
    assert d["json"] == [] and d["md"][0]["content"] == "{}"


@pytest.fixture
def restore_paths():
    yield
    nat.configure_path_constants(".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog",
                                 "catalog", (False, True))


def test_prefix_is_checked_before_the_index():
    with pytest.raises(TypeError) as info:
        nat.catalog_index_to_catalog_dict(b"never converted", 5)
    assert "catalog_prefix" in "".join(getattr(info.value, "__notes__", [])) + str(info.value)
    assert nat.catalog_index_to_catalog_dict([]) == {"json": [], "md": [], "tools": []}


def test_tool_schema_metadata():
    index = weather_index()
    meta = nat.catalog_index_tool_schema_metadata(index)
    assert list(meta) == ["decomposed", "full"]
    assert meta["full"] == json.loads(index["files"]["schemas/full/metadata.json"])
    assert meta["decomposed"] == json.loads(index["files"][f"{DEC}metadata.json"])
    assert nat.catalog_index_tool_schema_metadata({"files": {"schemas/full/metadata.json": "{"}}) == {
        "decomposed": None, "full": None}
