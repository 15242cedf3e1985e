"""Schema decomposition and the catalog index build: file paths, file texts, metadata, tool counts."""
import json

import pytest

import tavik_indexer._native as nat

DEC = "schemas/decomposed/"


def entry(name, schema, description="Does things."):
    return nat.prepare_tool_entry("srv", name, description, schema)


def build(*entries, enums=None):
    if enums is None:
        enums = [v for e in entries for v in nat.collect_enums(e["full_schema"]["inputSchema"])]
    return nat.build_catalog_index(list(entries), enums)["files"]


def pretty(value):
    return json.dumps(value, indent=2, ensure_ascii=False, sort_keys=True)


def chunks(files, tool):
    """{path below the tool's folder: the chunk's inputSchema}, and the root chunk's inputSchema."""
    root = json.loads(files[f"{DEC}{tool}.json"])
    out = {}
    for path, text in files.items():
        if path.startswith(f"{DEC}{tool}/"):
            chunk = json.loads(text)
            assert chunk["id"] == chunk["name"] == tool
            out[path[len(DEC) + len(tool) + 1:]] = chunk["inputSchema"]
    return root["inputSchema"], out


WEATHER = {
    "type": "object",
    "required": ["city"],
    "properties": {
        "city": {"type": "string"},
        "options": {"type": "object", "properties": {"lang": {"type": "string"}}},
        "units": {"type": "string", "enum": ["c", "f"]},
    },
}


def test_get_weather_every_path_and_text():
    e = entry("get_weather", WEATHER, "Current weather for a city.")
    files = build(e)
    full_text = pretty(e["full_schema"])
    root = {"description": "Current weather for a city.", "id": "get_weather",
            "inputSchema": {"properties": {"city": {"type": "string"}}, "required": ["city"], "type": "object"},
            "name": "get_weather"}

    def chunk(schema):
        return {"id": "get_weather", "inputSchema": schema, "name": "get_weather"}

    texts = {
        "schemas/full/get_weather.json": full_text,
        f"{DEC}c.md": "c",
        f"{DEC}f.md": "f",
        f"{DEC}get_weather.json": pretty(root),
        f"{DEC}get_weather/options/lang.json":
            pretty(chunk({"properties": {"options": {"properties": {"lang": {"type": "string"}}}}})),
        f"{DEC}get_weather/options.json":
            pretty(chunk({"properties": {"options": {"properties": {}, "type": "object"}}})),
        f"{DEC}get_weather/units.json":
            pretty(chunk({"properties": {"units": {"enum": ["c", "f"], "type": "string"}}})),
        "tools.json": pretty([e]),
    }

    def count(path):
        text = texts[path]
        return nat.count_json_tokens(json.loads(text)) if path.endswith(".json") else max(1, nat.count_tokens(text))

    full_meta = {"file_path": "schemas/full/get_weather.json", "token_count": count("schemas/full/get_weather.json")}
    dec_paths = sorted(p for p in texts if p.startswith(DEC))
    kinds = {".md": "enum"}
    dec_meta = [{"file_path": p, "token_count": count(p),
                 "type": kinds.get(p[-3:], "property" if "/" in p[len(DEC):] else "tool")} for p in dec_paths]
    texts["schemas/full/metadata.json"] = pretty(full_meta) + "\n"
    texts[f"{DEC}metadata.json"] = pretty(dec_meta) + "\n"
    assert files == texts
    assert [m["type"] for m in dec_meta] == ["enum", "enum", "tool", "property", "property", "property"]
    assert not files["tools.json"].endswith("\n")


PROP = {"type": "string"}

# (schema, root inputSchema, {chunk path below the tool: chunk inputSchema})
DECOMPOSITIONS = {
    "no properties anywhere": (
        {"type": "object", "description": "x"}, {"type": "object", "description": "x"}, {}),
    "required missing: all optional, properties emptied": (
        {"properties": {"a": PROP, "b": PROP}}, {"properties": {}},
        {"a.json": {"properties": {"a": PROP}}, "b.json": {"properties": {"b": PROP}}}),
    "unknown and non-string required names change nothing": (
        {"required": ["zz", 3], "properties": {"a": PROP}}, {"required": ["zz", 3], "properties": {}},
        {"a.json": {"properties": {"a": PROP}}}),
    "required object keeps place, its optional children split": (
        {"required": ["o"], "properties": {"o": {"type": "object", "required": ["k"],
                                                 "properties": {"k": PROP, "x": PROP}}}},
        {"required": ["o"], "properties": {"o": {"type": "object", "required": ["k"], "properties": {"k": PROP}}}},
        {"o/x.json": {"properties": {"o": {"properties": {"x": PROP}}}}}),
    "optional inside optional: inner first, outer loses it": (
        {"properties": {"o": {"properties": {"i": PROP}}}}, {"properties": {}},
        {"o/i.json": {"properties": {"o": {"properties": {"i": PROP}}}},
         "o.json": {"properties": {"o": {"properties": {}}}}}),
    "anyOf branch: node's required does not reach into it": (
        {"required": ["a"], "anyOf": [{"properties": {"z": PROP}}, {"required": ["a"], "properties": {"a": PROP}}]},
        {"required": ["a"], "anyOf": [{"properties": {}}, {"required": ["a"], "properties": {"a": PROP}}]},
        {"z.json": {"anyOf": [{"properties": {"z": PROP}}]}}),
    "allOf and oneOf wrap as one-element arrays": (
        {"allOf": [{}, {"properties": {"a": PROP}}], "oneOf": [{"properties": {"b": PROP}}]},
        {"allOf": [{}, {"properties": {}}], "oneOf": [{"properties": {}}]},
        {"a.json": {"allOf": [{"properties": {"a": PROP}}]}, "b.json": {"oneOf": [{"properties": {"b": PROP}}]}}),
    "items object and items array": (
        {"properties": {"l": {"items": {"properties": {"q": PROP}}},
                        "t": {"items": [True, {"properties": {"r": PROP}}]}}},
        {"properties": {}},
        {"l/q.json": {"properties": {"l": {"items": {"properties": {"q": PROP}}}}},
         "l.json": {"properties": {"l": {"items": {"properties": {}}}}},
         "t/r.json": {"properties": {"t": {"items": [{"properties": {"r": PROP}}]}}},
         "t.json": {"properties": {"t": {"items": [True, {"properties": {}}]}}}}),
    "conditionals, not, contains, propertyNames, additionalProperties": (
        {"if": {"properties": {"i": PROP}}, "then": {"properties": {"t": PROP}}, "else": {"properties": {"e": PROP}},
         "not": {"properties": {"n": PROP}}, "contains": {"properties": {"c": PROP}},
         "propertyNames": {"properties": {"p": PROP}}, "additionalProperties": {"properties": {"ap": PROP}}},
        {"if": {"properties": {}}, "then": {"properties": {}}, "else": {"properties": {}}, "not": {"properties": {}},
         "contains": {"properties": {}}, "propertyNames": {"properties": {}},
         "additionalProperties": {"properties": {}}},
        {"i.json": {"if": {"properties": {"i": PROP}}}, "t.json": {"then": {"properties": {"t": PROP}}},
         "e.json": {"else": {"properties": {"e": PROP}}}, "n.json": {"not": {"properties": {"n": PROP}}},
         "c.json": {"contains": {"properties": {"c": PROP}}},
         "p.json": {"propertyNames": {"properties": {"p": PROP}}},
         "ap.json": {"additionalProperties": {"properties": {"ap": PROP}}}}),
    "boolean additionalProperties stays; pattern members stay, their properties split": (
        {"additionalProperties": False, "patternProperties": {"^x/": {"properties": {"v": PROP}}}},
        {"additionalProperties": False, "patternProperties": {"^x/": {"properties": {}}}},
        {"^x//v.json": {"patternProperties": {"^x/": {"properties": {"v": PROP}}}}}),
    "boolean property schema still becomes a chunk": (
        {"properties": {"b": True}}, {"properties": {}}, {"b.json": {"properties": {"b": True}}}),
    "$defs and $ref untouched": (
        {"$defs": {"D": {"properties": {"x": PROP}}}, "properties": {"r": {"$ref": "#/$defs/D"}}, "required": ["r"]},
        {"$defs": {"D": {"properties": {"x": PROP}}}, "properties": {"r": {"$ref": "#/$defs/D"}}, "required": ["r"]},
        {}),
    "empty schema": ({}, {}, {}),
}


@pytest.mark.parametrize("schema, root, expected", DECOMPOSITIONS.values(), ids=DECOMPOSITIONS.keys())
def test_decomposition_cases(schema, root, expected):
    got_root, got = chunks(build(entry("t", schema)), "t")
    assert got_root == root
    assert got == expected


def under_required(schema, levels):
    """`schema` as the value of a required property `levels` objects down."""
    for _ in range(levels):
        schema = {"required": ["r"], "properties": {"r": schema}}
    return schema


def wrapped(inner, levels):
    for _ in range(levels):
        inner = {"properties": {"r": inner}}
    return inner


@pytest.mark.parametrize("schema, root, expected", DECOMPOSITIONS.values(), ids=DECOMPOSITIONS.keys())
def test_decomposition_cases_at_the_depth_limit_are_unchanged(schema, root, expected):
    # No case nests more than two properties, so 30 levels down they reach the limit of 32 and
    # still decompose in full, into the same texts.
    files = build(entry("t", under_required(schema, 30)))
    assert files[f"{DEC}t.json"] == pretty({"description": "Does things.", "id": "t",
                                            "inputSchema": under_required(root, 30), "name": "t"})
    assert {p: t for p, t in files.items() if p.startswith(f"{DEC}t/")} == {
        f"{DEC}t/{'r/' * 30}{p}": pretty({"id": "t", "inputSchema": wrapped(s, 30), "name": "t"})
        for p, s in expected.items()}


def test_properties_past_the_depth_limit_stay_whole_in_the_chunk_at_the_limit():
    inner = {"anyOf": [{"properties": {"a": PROP}}], "properties": {"i": PROP, "k": PROP}, "required": ["k"]}
    schema = under_required({"properties": {"o": inner}}, 31)
    got_root, got = chunks(build(entry("t", schema)), "t")
    assert got_root == under_required({"properties": {}}, 31)
    assert got == {"r/" * 31 + "o.json": wrapped({"properties": {"o": inner}}, 31)}


@pytest.mark.parametrize("schema", ["text", [1, {"properties": {"a": PROP}}], None, 7])
def test_non_object_schema_stays_whole_without_chunks(schema):
    got_root, got = chunks(build(entry("t", schema)), "t")
    assert got_root == schema and got == {}


def test_entry_without_input_schema_and_root_keeps_full_description():
    long = "word " * 200
    e = entry("t", {}, long)
    del e["full_schema"]["inputSchema"]
    files = build(e, enums=[])
    root = json.loads(files[f"{DEC}t.json"])
    assert root == {"description": long, "id": "t", "inputSchema": None, "name": "t"}
    assert e["summary"] != long


def test_same_path_later_chunk_wins():
    # The direct property is produced after the anyOf branch's, so its text stands.
    schema = {"anyOf": [{"properties": {"a": {"type": "integer"}}}], "properties": {"a": PROP}}
    _, got = chunks(build(entry("t", schema)), "t")
    assert got == {"a.json": {"properties": {"a": PROP}}}


def test_enum_values_shared_between_tools_give_one_file():
    a = entry("a", {"properties": {"u": {"enum": ["c", "f", 1]}}})
    b = entry("b", {"properties": {"v": {"enum": ["f", "1", 1.0, None, "x/y", ""]}}})
    files = build(a, b)
    md = {p: t for p, t in files.items() if p.endswith(".md")}
    # "1" and 1 share a display text and a file; 1.0 keeps its decimal point.
    assert md == {f"{DEC}c.md": "c", f"{DEC}f.md": "f", f"{DEC}1.md": "1", f"{DEC}1.0.md": "1.0",
                  f"{DEC}null.md": "null", f"{DEC}x/y.md": "x/y", f"{DEC}.md": ""}
    meta = {m["file_path"]: m for m in json.loads(files[f"{DEC}metadata.json"])}
    assert meta[f"{DEC}x/y.md"]["type"] == "enum"
    assert meta[f"{DEC}.md"]["token_count"] == 1


def test_empty_build_and_non_list_arguments():
    for tools, enums in [([], []), ({"a": 1}, "x"), (None, None)]:
        out = nat.build_catalog_index(tools, enums)
        assert list(out) == ["tools", "files"]
        assert out == {"tools": [], "files": {"tools.json": "[]"}}


def test_entries_without_full_schema_or_id():
    no_full = {"id": "plain", "tool": "plain"}
    null_full = {"id": "nul", "full_schema": None}
    no_id = {"full_schema": {"inputSchema": {"properties": {"p": PROP}}}}
    files = build(no_full, null_full, no_id, enums=[])
    assert "schemas/full/plain.json" not in files
    assert files["schemas/full/nul.json"] == "null"
    assert files["schemas/full/.json"] == pretty(no_id["full_schema"])
    assert f"{DEC}.json" in files and f"{DEC}/p.json" in files
    full_meta = json.loads(files["schemas/full/metadata.json"])
    assert [m["file_path"] for m in full_meta["files"]] == ["schemas/full/.json", "schemas/full/nul.json"]
    assert json.loads(files["tools.json"]) == [no_full, null_full, no_id]


def test_single_tool_metadata_shapes():
    files = build(entry("solo", {"type": "object"}))
    full = json.loads(files["schemas/full/metadata.json"])
    assert set(full) == {"file_path", "token_count"} and full["file_path"] == "schemas/full/solo.json"
    dec = json.loads(files[f"{DEC}metadata.json"])
    assert [(m["file_path"], m["type"]) for m in dec] == [(f"{DEC}solo.json", "tool")]
    assert files["schemas/full/metadata.json"].endswith("}\n") and files[f"{DEC}metadata.json"].endswith("]\n")


def test_two_entries_same_id():
    first = entry("t", {"properties": {"old": PROP, "both": PROP}})
    second = entry("t", {"properties": {"both": {"type": "integer"}}})
    files = build(first, second)
    _, got = chunks(files, "t")
    assert got == {"old.json": {"properties": {"old": PROP}}, "both.json": {"properties": {"both": {"type": "integer"}}}}
    assert json.loads(files["schemas/full/t.json"]) == second["full_schema"]
    assert len(json.loads(files["tools.json"])) == 2


@pytest.mark.parametrize("bad", [
    entry("..", {"properties": {"p": PROP}}),
    entry("t", {"properties": {"..": PROP}}),
    entry("t", {"patternProperties": {"..": {"properties": {"p": PROP}}}}),
])
def test_dot_dot_components_give_no_file(bad):
    files = build(bad, entry("ok", {"properties": {"q": PROP}}), enums=["..", "../x", "fine"])
    assert all(".." not in p.split("/") and not p.startswith("/") for p in files)
    assert f"{DEC}ok/q.json" in files and f"{DEC}fine.md" in files
    listed = [m["file_path"] for m in json.loads(files[f"{DEC}metadata.json"])]
    assert all(p in files for p in listed)


def test_metadata_tool_loses_its_files_with_a_warning(capfd):
    files = build(entry("metadata", {"properties": {"p": PROP}}), entry("other", {}))
    err = capfd.readouterr().err
    assert isinstance(json.loads(files["schemas/full/metadata.json"]), dict)
    assert isinstance(json.loads(files[f"{DEC}metadata.json"]), list)
    assert err.count("\n") == 1 and "metadata" in err
    assert "schemas/full/metadata.json" in err and f"{DEC}metadata.json" in err
    build(entry("quiet", {}))
    assert capfd.readouterr().err == ""


@pytest.fixture
def restore_paths():
    yield
    nat.configure_path_constants(".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog",
                                 "catalog", (False, True))


def test_prefix_without_trailing_slash(restore_paths):
    nat.configure_path_constants(".md", ".json", "dec", "dec", "catalog", "catalog", (False, True))
    files = build(entry("t", {"properties": {"p": PROP}}), enums=["v"])
    assert {"dect.json", "dec/t/p.json", "decv.md", f"{DEC}metadata.json"} <= set(files)


@pytest.mark.parametrize("prefix,md_ext", [(DEC, ".md"), ("schemas/", ".md"), ("", ".md"), (DEC, ".json")])
def test_one_call_build_hands_over_what_the_builder_keeps(restore_paths, capfd, prefix, md_ext):
    # build_catalog_index hands its files to Python as they are made; the builder keeps them in
    # a native map first. Colliding files (a repeated id with other content, a tool or an enum
    # value on a metadata path, tools.json under an empty prefix) must end the same in both.
    nat.configure_path_constants(md_ext, ".json", prefix, "dec", "catalog", "catalog", (False, True))
    entries = [entry(f"t{i % 45}", {"properties": {"p": {"enum": [f"v{i % 7}", "metadata"]}, "q": PROP},
                                    "required": ["q"]}, f"Tool {i}.") for i in range(50)]
    entries += [entry("metadata", {"properties": {"p": PROP}}), entry("tools", {"properties": {"p": PROP}})]
    builder = nat.CatalogBuilder(memory_only=True)
    for e in entries:
        builder.add_tool(e)
    kept = builder.build_index()
    warned = capfd.readouterr().err
    out = nat.build_catalog_index(entries, [v for e in entries for v in nat.collect_enums(e["full_schema"]["inputSchema"])])
    assert warned != "" and capfd.readouterr().err == warned
    assert out["tools"] == kept["tools"] and out["files"] == kept["files"]


COUNTS = [
    ({"tools": [{"id": "a"}, {"id": "a"}]}, 2),
    ({"tools": [], "json": [{"file_path": f"{DEC}a.json"}, {"file_path": f"{DEC}a/x.json"}, {"id": "a"}]}, 1),
    ({"json": [{"file_path": f"catalog/{DEC}a.json"}, {"file_path": f"catalog/{DEC}b/x.json"}]}, 2),
    ({"json": [{"id": ""}, {"name": "n"}, {"id": 3, "name": "m"}, {}, "x"]}, 1),
    ({"json": []}, 0),
    ([1, 2], 0),
    ("text", 0),
]


@pytest.mark.parametrize("data, n", COUNTS)
def test_catalog_tool_count(data, n):
    assert nat.catalog_tool_count(data) == n
    assert nat.retrieve_catalog_tool_count(data) == n


def test_tool_count_conversion_error():
    with pytest.raises(TypeError):
        nat.catalog_tool_count({1: 2})


def test_build_catalog_from_tools_mixes_entries_and_tools():
    finished = dict(entry("done", {"properties": {"p": {"enum": ["e1"]}}}), extra=1)
    anthropic = {"name": "raw", "description": "Raw.", "input_schema": {"properties": {"q": {"enum": ["e2"]}}}}
    empty_id = {"id": "", "full_schema": {}, "name": "named"}
    nameless = {"id": "", "full_schema": {}}
    out = nat.build_catalog_from_tools([finished, anthropic, empty_id, nameless, 5])
    assert list(out) == ["tools", "files"]
    assert out["tools"][0] == finished
    assert [t["id"] for t in out["tools"]] == ["done", "raw", "named"]
    assert {f"{DEC}e1.md", f"{DEC}e2.md", f"{DEC}raw/q.json"} <= set(out["files"])
    assert out == dict(nat.build_catalog_index(out["tools"], ["e1", "e2"]))
    assert nat.build_catalog_from_tools("nope") == {"tools": [], "files": {"tools.json": "[]"}}
