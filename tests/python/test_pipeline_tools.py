"""The tools half of the request pipelines from Python: catalog classification and counts."""
import inspect
import json

import pytest

from tavik_indexer import _native as nat

TOOLS = [
    {"name": "get_weather", "description": "Get the weather for a city",
     "input_schema": {"type": "object", "required": ["city"], "properties": {
         "city": {"type": "string", "description": "City name"},
         "units": {"type": "string", "enum": ["celsius", "fahrenheit"], "description": "Temperature units"}}}},
    {"name": "mcp__github__create_issue", "description": "Create a GitHub issue",
     "input_schema": {"type": "object", "required": ["title"], "properties": {
         "title": {"type": "string"},
         "body": {"type": "string", "description": "Issue body"},
         "labels": {"type": "array", "items": {"type": "string"}}}}},
]


@pytest.fixture(scope="module")
def catalog():
    return nat.catalog_index_to_catalog_dict(nat.build_catalog_from_tools(TOOLS))


def test_classify_and_count_catalog(catalog):
    assert str(inspect.signature(nat.classify_and_count_catalog)) == "(catalog_data, tools=None)"
    paths = [item["file_path"].rsplit("decomposed/", 1)[1] for item in catalog["json"]]
    assert paths == ["get_weather.json", "get_weather/units.json", "mcp__github__create_issue.json",
                     "mcp__github__create_issue/body.json", "mcp__github__create_issue/labels.json"]
    out = nat.classify_and_count_catalog(catalog)
    assert list(out) == ["catalog_tool_count", "mcp_optional", "optional_chunk_count", "system_optional"]
    assert out["system_optional"] == [False, True, False, False, False]
    assert out["mcp_optional"] == [False, False, False, True, True]
    assert out["optional_chunk_count"] == 3
    assert out["catalog_tool_count"] == 2

    # Non-object items are left out of the flags, not counted as False.
    mixed = dict(catalog, json=["not an item"] + catalog["json"])
    assert nat.classify_and_count_catalog(mixed)["system_optional"] == out["system_optional"]

    full = nat.classify_and_count_catalog(catalog, TOOLS)
    assert list(full)[-2:] == ["tokens", "tool_count"]
    assert full["tool_count"] == 2
    assert full["tokens"] == nat.count_tokens(json.dumps(TOOLS, separators=(",", ":"), sort_keys=True))
    empty = nat.classify_and_count_catalog(catalog, tools=[])
    assert (empty["tokens"], empty["tool_count"]) == (nat.count_tokens("[]"), 0)
    for not_a_list in (None, {"a": 1}, "tools", 5):
        assert "tokens" not in nat.classify_and_count_catalog(catalog, not_a_list)


def test_classify_and_count_without_lists():
    out = nat.classify_and_count_catalog({"tools": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})
    assert out == {"catalog_tool_count": 3, "mcp_optional": [], "optional_chunk_count": 0, "system_optional": []}
    assert nat.classify_and_count_catalog(7)["catalog_tool_count"] == 0
    with pytest.raises(TypeError):
        nat.classify_and_count_catalog()
    with pytest.raises(TypeError):
        nat.classify_and_count_catalog({"json": [object()]})
