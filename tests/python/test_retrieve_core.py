"""retrieve_core, removed_chunks and chunk_survivor_key through the module."""
import copy

import pytest

import tavik_indexer._native as native

ROOT = "schemas/decomposed/get_weather.json"
STORE = {
    ROOT: {"description": "Weather.", "id": "get_weather", "name": "get_weather",
           "inputSchema": {"type": "object", "required": ["city"], "properties": {"city": {"type": "string"}}}},
    "schemas/decomposed/get_weather/units.json": {
        "id": "get_weather", "name": "get_weather",
        "inputSchema": {"properties": {"units": {"type": "string", "enum": ["c", "f", "k", "r"]}}}},
}


def data(units_score=1.0, md=None):
    return {"json": [{"file_path": "catalog/schemas/decomposed/get_weather/units.json", "score": units_score}],
            "md": md if md is not None else [{"content": v, "score": 0.0} for v in "cfkr"]}


def units_enum(tools):
    (tool,) = tools
    return tool["inputSchema"]["properties"]["units"]["enum"]


def test_recomposes_with_root_and_surviving_chunk():
    store = copy.deepcopy(STORE)
    (tool,) = native.retrieve_core(data(), store, {})
    assert tool == {"description": "Weather.", "name": "get_weather", "inputSchema": {
        "type": "object", "required": ["city"],
        "properties": {"city": {"type": "string"}, "units": {"type": "string", "enum": ["c", "f", "k"]}}}}
    assert store == STORE


@pytest.mark.parametrize("policy_options, expected", [
    (None, ["c", "f", "k"]),
    ({}, ["c", "f", "k"]),
    # A tool listed as pruned keeps its required values in front.
    ({"prune_optional_tools": ["get_weather"], "required_by_tool": {"get_weather": ["r"]}}, ["r", "c", "f", "k"]),
    # A non-dict "required_by_tool" passes the lookup on to the other key.
    ({"prune_optional_tools": ["get_weather"], "required_by_tool": ["x"],
      "required_enum_values_by_tool": {"get_weather": ["k", "r"]}}, ["k", "r", "c", "f"]),
    ({"prune_optional_tools": ["get_weather"], "required_by_tool": {"other": ["r"]},
      "required_enum_values_by_tool": {"get_weather": ["r"]}, "mcp_preserve": ["k"]}, ["k", "c", "f", "r"]),
    # An empty system set is present and shadows the MCP set.
    ({"prune_optional_tools": ["get_weather"], "system_preserve": [], "mcp_preserve": ["r"]}, ["c", "f", "k"]),
    ({"prune_optional_tools": ["get_weather"], "system_preserve": None, "mcp_preserve": ["r"]}, ["r", "c", "f", "k"]),
    # Required values apply only to tools listed as pruned.
    ({"required_by_tool": {"get_weather": ["r"]}, "system_preserve": ["r"]}, ["c", "f", "k"]),
])
def test_policy_options(policy_options, expected):
    assert units_enum(native.retrieve_core(data(), STORE, {}, policy_options=policy_options)) == expected


@pytest.mark.parametrize("policy_options, arg", [
    ({"prune_optional_tools": "get_weather"}, "prune_optional_tools"),
    ({"system_preserve": "abc"}, "system_preserve"),
    ({"required_by_tool": {"get_weather": "r"}}, None),
])
def test_policy_options_refuse_a_str_for_a_list(policy_options, arg):
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        native.retrieve_core(data(), STORE, {}, policy_options=policy_options)


def test_argument_errors():
    with pytest.raises(TypeError, match="policy_options"):
        native.retrieve_core(data(), STORE, {}, policy_options=[("a", 1)])
    with pytest.raises(TypeError):
        native.retrieve_core(data(), STORE, {}, apply_decomposed_score_filter=1)
    with pytest.raises(TypeError):
        native.retrieve_core(data(), {1: {}}, {})
    with pytest.raises(TypeError):
        native.removed_chunks({}, {}, apply_decomposed_score_filter=None)
    with pytest.raises(TypeError):
        native.chunk_survivor_key({}, 1)


def test_stores_that_are_not_dicts_are_empty(capfd):
    assert native.retrieve_core(data(), None, []) == []
    assert capfd.readouterr().err == "Warning: File not found: catalog/schemas/decomposed/get_weather/units.json\n"
    # Survivors join the store for the call only; the caller's dicts stay as they were.
    survivors = {"schemas/decomposed/get_weather/units.json": STORE["schemas/decomposed/get_weather/units.json"]}
    store = {ROOT: STORE[ROOT]}
    (tool,) = native.retrieve_core(data(), store, survivors)
    assert "units" in tool["inputSchema"]["properties"]
    assert list(store) == [ROOT]


def test_score_filter_and_scored_enums():
    assert native.retrieve_core(data(units_score="0.5"), STORE, {}, True) == []
    md = [{"content": "r", "score": "0.9"}, {"content": "k", "score": 0.3}, {"content": "c", "score": 0.1}]
    assert units_enum(native.retrieve_core(data(units_score=" 0.6 ", md=md), STORE, {}, True)) == ["r", "k", "c"]


@pytest.mark.parametrize("item, section, key", [
    ({"file_path": "catalog/schemas/decomposed/red.md", "content": "x"}, "md", "schemas/decomposed/red.md"),
    ({"content": "red"}, "md", "md:content:red"),
    ({"content": "red"}, "json", None),
    ({"file_path": "elsewhere/t.json"}, "json", "elsewhere/t.json"),
    ({"file_path": 3, "content": "red"}, "json", None),
    ({"file_path": 3, "content": "red"}, "md", "md:content:red"),
    ("catalog/schemas/decomposed/t.json", "json", None),
])
def test_chunk_survivor_key(item, section, key):
    assert native.chunk_survivor_key(item, section) == key


def test_removed_chunks():
    full = {"json": [{"file_path": "catalog/schemas/decomposed/a.json", "score": 1.0},
                     {"file_path": "catalog/schemas/decomposed/b.json", "score": 1.0},
                     {"content": "no key"}],
            "md": [{"content": "red"}, {"content": "blue", "file_path": "catalog/schemas/decomposed/blue.md"}]}
    assert native.removed_chunks(full, full) == {"json": [full["json"][2]], "md": []}
    assert native.removed_chunks(full, None) == {"json": full["json"], "md": full["md"]}

    surviving = {"json": [{"file_path": "schemas/decomposed/a.json", "score": "0.5"},
                          {"file_path": "x/schemas/decomposed/b.json", "score": 0.7}],
                 "md": [{"content": "red", "score": 0.0},
                        {"file_path": "schemas/decomposed/blue.md"}]}
    assert native.removed_chunks(full, surviving, True) == {"json": [full["json"][0], full["json"][2]], "md": []}
    assert native.removed_chunks(full, surviving) == {"json": [full["json"][2]], "md": []}
    # Sections are matched only against their own survivors.
    crossed = {"md": [{"file_path": "schemas/decomposed/a.json"}]}
    assert native.removed_chunks(full, crossed)["json"] == full["json"]
