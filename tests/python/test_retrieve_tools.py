"""retrieve_tools: tool definitions through the catalog and back, pruned to the chunks kept."""
import pytest

import tavik_indexer._native as native

DEC = "catalog/schemas/decomposed/"
WEATHER = {
    "name": "get_weather",
    "description": "Current weather for a city.",
    "input_schema": {
        "type": "object",
        "required": ["city"],
        "properties": {
            "city": {"type": "string", "description": "City name."},
            "units": {"type": "string", "enum": ["celsius", "fahrenheit", "kelvin", "rankine", "delisle"]},
            "options": {"type": "object", "description": "Extras.",
                        "properties": {"lang": {"type": "string", "enum": ["en", "de", "fr"]},
                                       "detail": {"type": "integer"}}},
            "days": {"type": "integer"},
        },
    },
}
SEARCH = {
    "name": "mcp__docs__search",
    "description": "Search the docs.",
    "input_schema": {"type": "object", "required": ["query"],
                     "properties": {"query": {"type": "string"}, "limit": {"type": "integer"}}},
}


@pytest.fixture(scope="module")
def index():
    return native.build_catalog_from_tools([WEATHER, SEARCH])


@pytest.fixture(scope="module")
def catalog(index):
    return native.catalog_index_to_catalog_dict(index)


def keep(catalog, json_paths, md_scores):
    """Catalog data holding only the given chunks, scored as a request would score them."""
    items = {i["file_path"]: i for i in catalog["json"]}
    md = [dict(i, score=f"{md_scores[i['content']]:.20f}") for i in catalog["md"] if i["content"] in md_scores]
    return {"json": [dict(items[DEC + p], score="0.90000000000000002220") for p in json_paths], "md": md,
            "tools": catalog["tools"]}


def by_name(tools):
    return {t["name"]: t for t in tools}


def test_round_trip_keeps_surviving_chunks_with_ordered_enums(index, catalog):
    kept = ["get_weather.json", "get_weather/options/lang.json", "get_weather/units.json",
            "mcp__docs__search.json"]
    scores = {"kelvin": 0.9, "celsius": 0.5, "fahrenheit": 0.3, "rankine": 0.25, "delisle": 0.01, "de": 0.4}
    data = keep(catalog, kept, scores)
    for catalog_arg in (index, native.NativeCatalogIndex.from_parts(index["tools"], index["files"])):
        tools = by_name(native.retrieve_tools(data, catalog_arg))
        assert sorted(tools) == ["get_weather", "mcp__docs__search"]
        weather = tools["get_weather"]
        assert weather["description"] == "Current weather for a city."
        schema = weather["inputSchema"]
        assert schema["required"] == ["city"]
        assert sorted(schema["properties"]) == ["city", "options", "units"]
        # The enclosing property comes back with lang, without its other optional member.
        assert schema["properties"]["options"] == {
            "type": "object", "description": "Extras.", "properties": {"lang": {"type": "string", "enum": ["de", "en", "fr"]}}}
        # Highest score first; the first three whatever their score, then only from enum_score 0.2 on.
        assert schema["properties"]["units"]["enum"] == ["kelvin", "celsius", "fahrenheit", "rankine"]
        assert "id" not in weather
        assert tools["mcp__docs__search"]["inputSchema"]["properties"] == {"query": {"type": "string"}}

    removed = native.removed_chunks(catalog, data)
    assert sorted(i["file_path"] for i in removed["json"]) == [
        DEC + "get_weather/days.json", DEC + "get_weather/options.json", DEC + "get_weather/options/detail.json",
        DEC + "mcp__docs__search/limit.json"]
    assert sorted(i["content"] for i in removed["md"]) == ["en", "fr"]


def test_preserved_values_lead_for_tools_pruned_optionally(index, catalog):
    data = keep(catalog, ["get_weather/units.json"], {"kelvin": 0.9})
    (weather,) = native.retrieve_tools(data, index, preserve_values=["delisle"])
    assert weather["inputSchema"]["properties"]["units"]["enum"] == ["delisle", "kelvin", "celsius", "fahrenheit"]
    # Under "prune_all" the tool takes no required values.
    (weather,) = native.retrieve_tools(data, index, preserve_values=["delisle"],
                                       ctx={"system_policy": "prune_all"})
    assert weather["inputSchema"]["properties"]["units"]["enum"] == ["kelvin", "celsius", "fahrenheit"]


def test_score_filter(index, catalog):
    data = keep(catalog, ["get_weather.json", "get_weather/days.json"], {})
    data["json"][1]["score"] = "0.40000000000000002220"
    (weather,) = native.retrieve_tools(data, index, apply_decomposed_score_filter=True)
    assert sorted(weather["inputSchema"]["properties"]) == ["city"]
    (weather,) = native.retrieve_tools(data, index)
    assert sorted(weather["inputSchema"]["properties"]) == ["city", "days"]


def test_argument_errors(index, catalog):
    data = keep(catalog, ["get_weather.json"], {})
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        native.retrieve_tools(data, index, preserve_values="celsius")
    with pytest.raises(TypeError):
        native.retrieve_tools(data, index, ctx=["prune_all"])
    with pytest.raises(TypeError):
        native.retrieve_tools(data, index, apply_decomposed_score_filter=None)
    with pytest.raises(TypeError):
        native.retrieve_tools(data, native.DecomposedCatalog.from_catalog_dict(data))


def test_description_policies_reinstate_before_recomposing(index, catalog):
    data = keep(catalog, ["get_weather.json", "get_weather/units.json"], {})
    (weather,) = native.retrieve_tools(data, index, ctx={"system_policy": "prune_optional_descriptions"})
    props = weather["inputSchema"]["properties"]
    # What pruning took comes back without descriptions; what survived keeps them.
    assert sorted(props) == ["city", "days", "options", "units"]
    assert props["options"] == {"type": "object", "properties": {"lang": {"type": "string", "enum": ["en", "de", "fr"]},
                                                                 "detail": {"type": "integer"}}}
    assert props["city"] == {"type": "string", "description": "City name."}
    assert weather["description"] == "Current weather for a city."

    # Under prune_all_descriptions a tool that lost its root comes back as the bare root.
    data = keep(catalog, ["get_weather/units.json"], {})
    (weather,) = native.retrieve_tools(data, index, ctx={"per_tool": {"get_weather": "prune_all_descriptions"}})
    assert "description" not in weather
    assert weather["inputSchema"] == {"type": "object", "required": ["city"], "properties": {"city": {"type": "string"}}}
