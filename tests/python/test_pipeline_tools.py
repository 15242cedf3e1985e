"""The tools half of the request pipelines from Python: catalog classification and counts."""
import collections
import inspect
import json
import threading
import time

import numpy as np
import pytest

from lock_probe import longest_stall
from thread_stack import on_thread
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


# A system tool with a required and two optional properties (one with an enum), a tool
# without required properties, and an MCP tool.
PIPELINE_TOOLS = [
    {"name": "get_weather", "description": "Get the weather for a city",
     "input_schema": {"type": "object", "required": ["city"], "properties": {
         "city": {"type": "string", "description": "City name"},
         "units": {"type": "string", "enum": ["celsius", "fahrenheit", "kelvin"], "description": "Temperature units"},
         "days": {"type": "integer", "description": "Number of forecast days"}}}},
    {"name": "list_files", "description": "List files in a folder",
     "input_schema": {"type": "object", "properties": {
         "folder": {"type": "string", "description": "Folder path"},
         "pattern": {"type": "string", "description": "Glob pattern"}}}},
    {"name": "mcp__github__create_issue", "description": "Create a GitHub issue",
     "input_schema": {"type": "object", "required": ["title"], "properties": {
         "title": {"type": "string"},
         "body": {"type": "string", "description": "Issue body"},
         "labels": {"type": "array", "items": {"type": "string"}, "description": "Issue labels such as bug"}}}},
]
PRUNE = {"system_policy": "prune_optional", "mcp_policy": "prune_optional"}
PASS = {"system_policy": "always_include", "mcp_policy": "always_include"}
QUERY = "temperature units in celsius"


@pytest.fixture(scope="module")
def request_catalog():
    index = nat.build_catalog_from_tools(PIPELINE_TOOLS)
    return index, nat.catalog_index_to_catalog_dict(index)


def prune(request_catalog, query=QUERY, ctx=PRUNE, options=None):
    index, catalog = request_catalog
    return nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, query, ctx, ctx, options)


def properties(result):
    """Tool name -> its recomposed property names (retrieval leaves the tool order open)."""
    out = {}
    for tool in result["tools"] if isinstance(result, dict) else result:
        schema = tool.get("input_schema", tool.get("inputSchema"))
        out[tool["name"]] = sorted(schema.get("properties", {}))
    return out


def test_prune_catalog_bm25_and_retrieve(request_catalog):
    assert str(inspect.signature(nat.prune_catalog_bm25_and_retrieve)) == \
        "(catalog_data, build_catalog, catalog_index, query, scoring_ctx, output_ctx, options=None)"
    index, catalog = request_catalog
    before = json.dumps(catalog, sort_keys=True)
    out = prune(request_catalog)
    assert json.dumps(catalog, sort_keys=True) == before  # the pipeline works on its own copy
    assert list(out) == ["decomposed", "decomposed_breakdown", "optional_chunk_count_in", "optional_chunk_count_out",
                         "tools"]
    assert list(out["decomposed"]) == ["bm25", "build_index"]
    assert out["decomposed_breakdown"]["build_index"] == {"json": len(catalog["json"]), "md": len(catalog["md"])}
    assert out["decomposed"] == {stage: c["json"] + c["md"] for stage, c in out["decomposed_breakdown"].items()}
    assert out["optional_chunk_count_in"] == nat.classify_and_count_catalog(catalog)["optional_chunk_count"] == 6
    # The query names the units: they stay and the forecast days go; the tool without required
    # properties keeps its best optional properties (the fallback after a "bm25" stage).
    assert properties(out) == {"get_weather": ["city", "units"], "list_files": ["folder", "pattern"],
                               "mcp__github__create_issue": ["title"]}
    assert out["optional_chunk_count_out"] == 3
    # The enum values that scored too low leave the "md" count, not the recomposed enum.
    assert out["decomposed_breakdown"]["bm25"]["md"] < len(catalog["md"])
    weather = next(t for t in out["tools"] if t["name"] == "get_weather")
    units = weather.get("input_schema", weather.get("inputSchema"))["properties"]["units"]
    assert units["enum"] == ["celsius", "fahrenheit", "kelvin"]
    for no in (False, np.False_):  # a NumPy boolean is a boolean too
        assert prune(request_catalog, options={"prune_enums": no})["decomposed_breakdown"]["bm25"]["md"] == 3
    assert properties(prune(request_catalog, options={"prune_enums": False})) == properties(out)


def test_pass_through_skips_scoring(request_catalog):
    for query in ("", "   ", QUERY):
        out = prune(request_catalog, query=query, ctx=PASS)
        assert out["decomposed_breakdown"]["bm25"] == out["decomposed_breakdown"]["build_index"]
        assert out["decomposed"]["bm25"] == out["decomposed"]["build_index"]
    index, catalog = request_catalog
    # Recomposition alone on the same data gives the same tools.
    alone = nat.recompose_and_retrieve_tools(catalog, catalog, index, None, None, None, [], PASS, PASS)
    assert properties(alone) == properties(out)


@pytest.mark.parametrize("options, kept", [
    # The stage list decides whether a tool left without properties gets its best optional
    # properties back: "bm25" and "rerank" as the last stage do, "5" does not.
    (None, True),
    ({}, True),
    ({"pipeline": []}, True),
    ({"pipeline": "bm25"}, False),  # a str is read as its characters: b, m, 2, 5
    ({"pipeline": ["bm25", 7, "rerank"]}, True),
    ({"pipeline": ("bm25", "llm")}, True),
    ({"pipeline": ["bm25", "embedding"]}, False),
    ({"pipeline": None}, True),
    ({"pipeline": 5}, True),
])
def test_stage_list_option(request_catalog, options, kept):
    assert ("list_files" in properties(prune(request_catalog, options=options))) is kept


def test_thresholds_and_ignored_option_values(request_catalog):
    index, catalog = request_catalog
    everything = prune(request_catalog, options={"score_tool": 0.0, "score_tool_enum": 0})
    assert everything["decomposed_breakdown"]["bm25"] == everything["decomposed_breakdown"]["build_index"]
    default = prune(request_catalog)
    for ignored in ({"score_tool": "0.0"}, {"score_tool": None}, {"prune_enums": 0}, {"prune_enums": "false"},
                    {"unknown": 1}):
        assert prune(request_catalog, options=ignored)["decomposed"] == default["decomposed"]

    class Options(dict):
        pass
    assert prune(request_catalog, options=Options(score_tool=0.0, score_tool_enum=0.0))["decomposed"] == everything["decomposed"]


def test_argument_errors(request_catalog):
    index, catalog = request_catalog
    with pytest.raises(TypeError, match="query"):
        nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, 5, PRUNE, PRUNE)
    with pytest.raises(TypeError, match="options"):
        nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, QUERY, PRUNE, PRUNE, [("score_tool", 0.0)])
    with pytest.raises(TypeError):
        nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, QUERY, PRUNE)
    with pytest.raises(TypeError):  # a context that is neither a PolicyContext nor a dict
        nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, QUERY, PRUNE, "prune_all")

    class Collides:
        """A key that hashes like "score_tool" and fails to compare: the lookup itself raises."""
        def __hash__(self):
            return hash("score_tool")

        def __eq__(self, other):
            raise LookupError("cannot compare")
    with pytest.raises(LookupError, match="cannot compare"):
        prune(request_catalog, options={Collides(): 1})


def test_recompose_and_retrieve_tools(request_catalog):
    assert str(inspect.signature(nat.recompose_and_retrieve_tools)) == \
        "(data, build_catalog, catalog_index, post_rerank, post_rerank_scored, pinned, pipeline, scoring_ctx, output_ctx)"
    index, catalog = request_catalog
    scored = nat.bm25_score_catalog(catalog, QUERY)
    # The cut the pipeline makes under prune_optional: the roots are pinned, the rest cut at 0.5.
    kept = dict(scored, json=[i for i in scored["json"]
                              if nat.is_decomposed_tool_root_chunk(i) or float(i["score"]) >= 0.5])
    tools = nat.recompose_and_retrieve_tools(kept, catalog, index, None, scored, None, ["bm25"], PRUNE, PRUNE)
    assert properties(tools) == properties(prune(request_catalog))
    # Without a stage name no fallback runs, and the tool left without properties is dropped.
    assert "list_files" not in properties(
        nat.recompose_and_retrieve_tools(kept, catalog, index, None, scored, None, [], PRUNE, PRUNE))
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        nat.recompose_and_retrieve_tools(kept, catalog, index, None, scored, None, "bm25", PRUNE, PRUNE)
    with pytest.raises(TypeError):  # post_rerank is not used, but it is converted
        nat.recompose_and_retrieve_tools(kept, catalog, index, object(), scored, None, ["bm25"], PRUNE, PRUNE)


def _nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


class _Mapping(dict):
    pass


def _tools_requests(request_catalog):
    """The three requests that take a catalog, each as a function of (catalog data, build catalog)."""
    index, _ = request_catalog
    return {
        "prune": lambda data, build: nat.prune_catalog_bm25_and_retrieve(data, build, index, QUERY, PRUNE, PRUNE),
        "recompose": lambda data, build: nat.recompose_and_retrieve_tools(
            data, build, index, None, None, None, ["bm25"], PRUNE, PRUNE),
        "coordinate": lambda data, build: nat.coordinate_bm25_prune([], data, build, index, QUERY, PRUNE, PRUNE),
    }


def _raised(call, *args):
    try:
        call(*args)
    except Exception as e:  # noqa: BLE001 - the class and text are what is compared
        return type(e), str(e)
    return None


@pytest.mark.parametrize("bad, error", [
    (object(), TypeError),
    ("lone \ud800 surrogate", UnicodeEncodeError),
    ({"\udc00": 1}, UnicodeEncodeError),
    ({1: "int key"}, TypeError),
    (_nested(1100), RecursionError),
    (2 ** 64, Exception),
    (2 ** 200, OverflowError),
    (b"bytes", Exception),
])
def test_catalog_tool_definitions_raise_what_their_conversion_raises(request_catalog, bad, error):
    """The catalog's "tools" list is not read by these requests, yet a value in it that cannot
    become JSON raises exactly what converting the whole catalog raises, in the dict's order."""
    _, catalog = request_catalog
    in_tools = dict(catalog, tools=[*catalog["tools"], {"schema": bad}])
    earlier = {"aaa": bytearray(b"met first"), **in_tools}  # a bad member before "tools"
    later = {"tools": [bad], **{k: v for k, v in catalog.items() if k != "tools"}, "zzz": b"met later"}
    for data in (in_tools, earlier, later):
        want = _raised(nat.catalog_tool_count, data)  # converts the whole catalog
        assert want is not None and issubclass(want[0], error if data is not earlier else TypeError)
        for name, call in _tools_requests(request_catalog).items():
            for args in ((data, data), (catalog, data), (data, dict(catalog))):
                assert _raised(call, *args) == want, (name, bad)


def test_catalog_tool_definitions_of_other_types_still_convert(request_catalog):
    """Subclasses, mappings, tuples and sequences in "tools" take the careful conversion, and
    the results are those of the catalog as built."""
    _, catalog = request_catalog
    odd = [_Mapping(a=1), collections.OrderedDict(b=[1, 2]), (1, 2.5, None), {"s": {1, 2}}, 2 ** 63]
    data = dict(catalog, tools=[*catalog["tools"], *odd])
    for name, call in _tools_requests(request_catalog).items():
        assert json.dumps(call(data, data), sort_keys=True) == json.dumps(call(catalog, catalog), sort_keys=True), name


def large_request():
    """A 1,500-tool request whose native work takes long enough to watch."""
    tools = [{"name": f"tool_{i}", "description": f"Tool number {i} of the catalog",
              "input_schema": {"type": "object", "required": ["a"], "properties": {
                  "a": {"type": "string", "description": f"first value {i}"},
                  "b": {"type": "string", "description": f"second value {i} with more words"}}}}
             for i in range(1500)]
    built = nat.build_catalog_from_tools(tools)
    catalog = nat.catalog_index_to_catalog_dict(built)
    return nat.NativeCatalogIndex.from_parts(built["tools"], built["files"]), catalog


@pytest.mark.parametrize("call", ["prune", "recompose"])
def test_tools_requests_release_the_interpreter_lock(call):
    """Another Python thread runs while the request works: the longest pause it sees is well
    below the time of the call (the lock is held only to convert the arguments and the result)."""
    index, catalog = large_request()
    # A fresh text, so the BM25 index of this catalog is built during the call, not found.
    catalog["md"].append({"file_path": "catalog/schemas/decomposed/unique.md", "content": str(time.time_ns())})
    run = {
        "prune": lambda: nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, "second value 7", PRUNE, PRUNE),
        "recompose": lambda: nat.recompose_and_retrieve_tools(catalog, catalog, index, None, None, None, [], PRUNE,
                                                              PRUNE),
    }[call]
    stall, took = longest_stall(run)
    assert stall < took / 2, (stall, took)


def unordered(result):
    result = json.loads(json.dumps(result))
    result["tools"].sort(key=lambda t: t["name"])
    return result


OTHER_PATHS = (".md", ".json", "elsewhere/", "elsewhere", "catalog", "catalog", (False, True))
DEFAULT_PATHS = (".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog", "catalog", (False, True))


@pytest.fixture
def restore_paths():
    yield
    nat.configure_path_constants(*DEFAULT_PATHS)


def test_native_index_follows_the_path_settings(request_catalog, restore_paths):
    """A NativeCatalogIndex keeps what it parsed of its chunk files between calls; a change of
    the path settings must be seen as with a dict index, also when changed back."""
    built, catalog = request_catalog
    native = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    outs = []
    for paths in (DEFAULT_PATHS, OTHER_PATHS, DEFAULT_PATHS):
        nat.configure_path_constants(*paths)
        got = [unordered(nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, QUERY, PRUNE, PRUNE))
               for index in (native, built, native)]
        assert got[0] == got[1] == got[2]
        outs.append(got[0])
    assert outs[0] == outs[2] != outs[1]


def test_settings_changed_during_a_run_do_not_reach_it(restore_paths):
    """A thread changes the path settings back and forth while requests run: every request
    sees one set of settings from start to end, so its result is one of the two results."""
    index, catalog = large_request()
    want = []
    for paths in (DEFAULT_PATHS, OTHER_PATHS):
        nat.configure_path_constants(*paths)
        want.append(unordered(nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, "value 7", PRUNE, PRUNE)))
    assert want[0] != want[1]
    stop = False

    def toggle():
        k = 0
        while not stop:
            nat.configure_path_constants(*(DEFAULT_PATHS, OTHER_PATHS)[k % 2])
            k += 1
    thread = threading.Thread(target=toggle)
    thread.start()
    try:
        for _ in range(6):
            got = unordered(nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, "value 7", PRUNE, PRUNE))
            assert got in want
    finally:
        stop = True
        thread.join()


def _normal(result):
    """A result as text, with lists of named tools in name order (retrieval leaves it open)."""
    def walk(v):
        if isinstance(v, dict):
            return {k: walk(x) for k, x in v.items()}
        if isinstance(v, list):
            items = [walk(x) for x in v]
            if items and all(isinstance(x, dict) and "name" in x for x in items):
                items.sort(key=lambda t: t["name"])
            return items
        return v
    return json.dumps(walk(json.loads(json.dumps(result))), sort_keys=True)


def test_native_index_requests_see_each_catalog_as_passed(request_catalog):
    """An index instance keeps the catalogs its requests converted, to compare instead of
    converting them again: a catalog changed in place, another catalog, distinct data and build
    catalogs, or a bad value, must give what a dict index (which keeps nothing) gives."""
    built, catalog = request_catalog
    native = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    mine = json.loads(json.dumps(catalog))
    fewer = dict(mine, json=mine["json"][:-3])

    def outcomes(data, build):
        got = []
        for index in (native, built):
            requests = _tools_requests((index, None))
            got.append({name: _raised(call, data, build) or _normal(call(data, build))
                        for name, call in requests.items()})
        return got

    def drop_last_property():
        mine["json"].pop()

    def retitle():
        mine["json"][0]["content"]["description"] = "Temperature units: celsius or kelvin"

    def rescore():
        mine["json"][1]["score"] = 0  # an int where the tree has 1.0

    steps = [None, drop_last_property, retitle, rescore]
    for step in steps:
        if step:
            step()
        for data, build in ((mine, mine), (fewer, mine), (mine, fewer), (mine, mine)):
            by_native, by_dict = outcomes(data, build)
            assert by_native == by_dict, (step and step.__name__, data is fewer, build is fewer)
    mine["md"].append({"content": b"bytes"})
    by_native, by_dict = outcomes(mine, mine)
    assert by_native == by_dict and all(isinstance(o, tuple) for o in by_native.values())


def test_native_index_requests_keep_the_conversion_depth_limit(request_catalog):
    """A catalog nested deeper than a small thread stack lets the conversion go raises there
    as its conversion does, even after a request on a larger stack kept its tree."""
    built, catalog = request_catalog
    native = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    deep = dict(catalog, extra=_nested(120))
    assert _raised(_tools_requests((native, None))["prune"], deep, deep) is None  # kept now
    outcomes = on_thread(32 * 1024, lambda: {name: _raised(_tools_requests((index, None))["prune"], deep, deep)
                                             for name, index in (("native", native), ("dict", built))})
    assert outcomes["dict"] is not None and outcomes["dict"][0] is RecursionError
    assert outcomes["native"] == outcomes["dict"]
