"""load_catalog: reading catalog folders from disk into catalog data."""
import json
import os

import pytest

import tavik_indexer._native as native

WARNING = "Warning: No .json or .md files found in {}\n"


@pytest.fixture
def restore_paths():
    yield
    native.configure_path_constants(".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog",
                                    "catalog", (False, True))


def write(path, data: bytes | str):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def by_path(items, root):
    return {os.path.relpath(i["file_path"], root): i for i in items}


def test_items_of_a_catalog_folder(tmp_path, capfd):
    d = tmp_path / "catalog"
    root_chunk = {"description": "Weather.", "id": "get_weather", "inputSchema": {"type": "object"},
                  "name": "get_weather"}
    pretty = json.dumps(root_chunk, indent=2) + "\n"
    assert pretty.count("\n") == 8
    write(f"{d}/schemas/decomposed/get_weather.json", pretty)
    write(f"{d}/schemas/decomposed/get_weather/units.json", '{"id": null, "inputSchema": {}}')
    write(f"{d}/schemas/decomposed/metadata.json", "[1,\n2]")
    write(f"{d}/schemas/decomposed/red.md", "red")
    write(f"{d}/schemas/decomposed/bad.md", b"\xff\xfe")
    write(f"{d}/schemas/decomposed/notes.txt", "x")
    write(f"{d}/schemas/full/get_weather.json", "{}")
    write(f"{d}/tools.json", "[]")

    out = native.load_catalog(str(d))
    assert list(out) == ["json", "md"]
    items = by_path(out["json"], d)
    assert sorted(items) == ["schemas/decomposed/get_weather.json", "schemas/decomposed/get_weather/units.json",
                             "schemas/decomposed/metadata.json"]
    root = items["schemas/decomposed/get_weather.json"]
    assert root == {"content": root_chunk, "end_line": 8, "file_path": f"{d}/schemas/decomposed/get_weather.json",
                    "id": "get_weather", "language": "json", "name": "get_weather", "score": 0.0, "start_line": 1}
    assert isinstance(root["score"], float)
    units = items["schemas/decomposed/get_weather/units.json"]
    assert units["id"] is None and units["name"] is None and units["end_line"] == 1
    meta = items["schemas/decomposed/metadata.json"]
    assert (meta["id"], meta["name"], meta["content"], meta["end_line"]) == ("metadata", "metadata", [1, 2], 2)
    # Markdown that is not UTF-8 is left out silently.
    assert out["md"] == [{"content": "red", "end_line": 1, "file_path": f"{d}/schemas/decomposed/red.md", "id": "red",
                          "language": "markdown", "score": 0.0, "start_line": 1}]
    assert capfd.readouterr().err == ""


def test_skills_trees_and_extension_rules(tmp_path, restore_paths):
    write(f"{tmp_path}/skills/decomposed/doc/intro.md", "# Intro")
    write(f"{tmp_path}/skills/decomposed/doc/page.json", "{}")
    write(f"{tmp_path}/skills/decomposed/doc/page_index.json", "{}")
    write(f"{tmp_path}/x/schemas/decomposed/T.JSON", "{}")
    write(f"{tmp_path}/x/schemas/decomposed/Up.MD", "up")
    out = native.load_catalog(str(tmp_path))
    assert sorted(i["id"] for i in out["md"]) == ["Up", "intro"]
    # The tool id drops the extension only in its configured spelling.
    assert [i["id"] for i in out["json"]] == ["T.JSON"]

    # A configured Markdown extension of ".json" (or "json") makes skills JSON files Markdown,
    # except the two index files.
    native.configure_path_constants("json", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog", "catalog",
                                    (False, True))
    out = native.load_catalog(str(tmp_path))
    assert sorted(i["id"] for i in out["md"]) == ["T", "page"]
    assert out["json"] == []


def test_broken_chunks_fail_the_whole_call(tmp_path):
    write(f"{tmp_path}/schemas/decomposed/ok.json", "{}")
    write(f"{tmp_path}/schemas/decomposed/empty.json", "")
    with pytest.raises(OSError) as e:
        native.load_catalog(str(tmp_path))
    assert e.value.args == ("EOF while parsing a value at line 1 column 0",)


def test_not_a_directory_and_empty_folders(tmp_path, capfd):
    missing = str(tmp_path / "nope")
    with pytest.raises(OSError) as e:
        native.load_catalog(missing)
    assert e.value.args == (f"Directory not found: {missing}",)
    write(f"{tmp_path}/file", "x")
    with pytest.raises(OSError, match="Directory not found"):
        native.load_catalog(str(tmp_path / "file"))

    write(f"{tmp_path}/empty/unrelated.json", "{}")
    assert native.load_catalog(str(tmp_path / "empty")) == {"json": [], "md": []}
    assert capfd.readouterr().err == WARNING.format(tmp_path / "empty")
    with pytest.raises(TypeError):
        native.load_catalog(b"path")


def test_symlink_cycles_end(tmp_path):
    d = tmp_path / "cat"
    write(f"{d}/schemas/decomposed/t.json", '{"id": "t"}')
    os.symlink(d, d / "schemas" / "decomposed" / "loop")
    os.symlink("..", d / "schemas" / "up")
    out = native.load_catalog(str(d))
    assert [i["id"] for i in out["json"]] == ["t"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every folder")
def test_unreadable_folder_fails(tmp_path):
    locked = tmp_path / "schemas" / "locked"
    locked.mkdir(parents=True)
    locked.chmod(0)
    try:
        with pytest.raises(OSError, match=r"Permission denied \(os error 13\)"):
            native.load_catalog(str(tmp_path))
    finally:
        locked.chmod(0o755)


def nested_schema(levels):
    """Objects nested `levels` deep, each holding one optional property and one required one."""
    schema = {"type": "string"}
    for i in range(levels):
        schema = {"type": "object", "required": ["r"],
                  "properties": {f"p{i}": schema, "r": {"type": "integer", "description": f"level {i}"}}}
    return schema


@pytest.mark.parametrize("levels", [40, 64, 100, 400])
def test_deep_schemas_round_trip_through_files(tmp_path, levels):
    schema = nested_schema(levels)
    tool = {"name": "deep", "description": "Deep tool.", "input_schema": schema}
    index = native.build_catalog_from_tools([tool])
    chunk_paths = {p for p in index["files"] if p.startswith("schemas/decomposed/deep")}
    assert len(chunk_paths) == 1 + min(levels, 32)  # the root chunk and one chunk per level up to the limit
    # Every file reads back, so no chunk drops out of the catalog dict or of the folder's load.
    catalog = native.catalog_index_to_catalog_dict(index)
    assert {i["file_path"].removeprefix("catalog/") for i in catalog["json"]} >= chunk_paths
    native.write_catalog_index(index, str(tmp_path / "cat"))
    loaded = native.load_catalog(str(tmp_path / "cat"))
    assert {os.path.relpath(i["file_path"], tmp_path / "cat") for i in loaded["json"]} >= chunk_paths
    # Keeping every chunk gives back the schema that went in.
    data = {"json": [dict(i, score="0.9") for i in catalog["json"]], "md": [], "tools": catalog["tools"]}
    [back] = native.retrieve_tools(data, index)
    assert back["inputSchema"] == schema
    if levels == 400:
        # The chunk at the limit holds the rest whole, so the files stay near the schema's own size.
        pretty = len(json.dumps(schema, indent=2))
        assert sum(len(t.encode()) for t in index["files"].values()) <= 3.5 * pretty
