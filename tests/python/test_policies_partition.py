"""Partition of catalog data before scoring, merge after it, and the required-enum readers."""
import copy

import pytest

import tavik_indexer._native as native
from lock_probe import longest_stall

PREFIX = "catalog/schemas/decomposed/"


def chunk(tool, content, prop=None):
    path = PREFIX + tool + (f"/{prop}" if prop else "") + ".json"
    return {"content": content, "end_line": 3, "file_path": path, "id": tool, "language": "json", "name": tool,
            "score": 1.0, "start_line": 1, "token_count": 12}


def enum_item(value):
    return {"content": value, "end_line": 1, "file_path": f"catalog/schemas/enums/{value}.md", "id": value,
            "language": "markdown", "score": 1.0, "start_line": 1}


def root_content(tool, required):
    return {"name": tool, "description": f"{tool} tool",
            "inputSchema": {"type": "object", "properties": required, "required": sorted(required)}}


# A small catalog dict as the catalog builder shapes it: a system tool, two MCP tools, one
# tool without enums, a value shared by two roots, numbers and booleans among the enums.
CATALOG = {
    "json": [
        chunk("files__read", root_content("files__read", {"mode": {"type": "string", "enum": ["rb", "r"]}})),
        chunk("files__read", {"type": "string", "enum": ["utf8", "latin1"]}, "encoding"),
        chunk("mcp__gh__create", root_content("mcp__gh__create", {
            "kind": {"type": "string", "enum": ["bug", "r"]},
            "level": {"enum": [5, True]}})),
        chunk("mcp__gh__create", {"type": "array", "items": {"enum": ["feature"]}}, "labels"),
        chunk("mcp__gh__list", root_content("mcp__gh__list", {"repo": {"type": "string"}})),
        chunk("plain", root_content("plain", {})),
        "not an object",
    ],
    "md": [enum_item(v) for v in ["5", "bug", "feature", "latin1", "r", "rb", "true", "utf8"]] + [7],
    "tools": [{"id": "files__read"}],
    "extra": {"kept": True},
    "system_required_enum_values": ["stale"],
}


def test_partition_then_merge_of_a_catalog():
    data = copy.deepcopy(CATALOG)
    ctx = native.PolicyContext()
    ctx.per_tool = {"mcp__gh__create": "prune_optional_descriptions", "plain": "always_include"}
    processed, pinned = native.partition_catalog(data, ctx)
    assert data == CATALOG  # inputs are never changed

    assert sorted(pinned) == ["json", "mcp_required_enum_values", "md", "required_enum_values_by_tool",
                              "system_required_enum_values"]
    assert [c["file_path"] for c in pinned["json"]] == [
        PREFIX + "files__read.json", PREFIX + "mcp__gh__create.json"]
    assert pinned["system_required_enum_values"] == ["r", "rb"]
    assert pinned["mcp_required_enum_values"] == ["5", "bug", "r", "true"]
    assert pinned["required_enum_values_by_tool"] == {"files__read": ["r", "rb"], "mcp__gh__create": ["5", "bug", "r", "true"]}
    # Shared value "r" pinned once; values only in optional chunks stay to be scored.
    assert [i["content"] for i in pinned["md"]] == ["5", "bug", "r", "rb", "true"]

    assert sorted(processed) == ["extra", "json", "md", "tools"]
    assert processed["extra"] == {"kept": True} and processed["tools"] == [{"id": "files__read"}]
    assert [c["file_path"] for c in processed["json"]] == [
        PREFIX + "files__read/encoding.json", PREFIX + "mcp__gh__create/labels.json",
        PREFIX + "mcp__gh__list.json", PREFIX + "plain.json"]
    assert [i["content"] for i in processed["md"]] == ["feature", "latin1", "utf8"]

    # Scoring keeps one optional chunk; the merge appends the pinned items after the survivors.
    processed["json"] = processed["json"][:1]
    processed["json"].append(pinned["json"][0])  # an item in both parts stays twice
    merged = native.merge_catalog(processed, pinned)
    assert [c["file_path"] for c in merged["json"]] == [
        PREFIX + "files__read/encoding.json", PREFIX + "files__read.json",
        PREFIX + "files__read.json", PREFIX + "mcp__gh__create.json"]
    assert merged["md"] == processed["md"] + pinned["md"]
    for key in ["system_required_enum_values", "mcp_required_enum_values", "required_enum_values_by_tool"]:
        assert merged[key] == pinned[key]

    assert sorted(native.system_required_enum_values(merged)) == ["r", "rb"]
    assert sorted(native.mcp_required_enum_values(merged)) == ["5", "bug", "r", "true"]
    by_tool = native.required_enum_values_by_tool(merged)
    assert {k: sorted(v) for k, v in by_tool.items()} == pinned["required_enum_values_by_tool"]


def test_tool_kind_decides_the_side_of_pinned_values():
    ctx = native.PolicyContext("prune_optional", "prune_optional")
    ctx.tool_kind = "system"
    _, pinned = native.partition_catalog(CATALOG, ctx)
    assert pinned["mcp_required_enum_values"] == []
    assert pinned["system_required_enum_values"] == ["5", "bug", "r", "rb", "true"]
    assert pinned["required_enum_values_by_tool"]["mcp__gh__list"] == []  # a root without enums


def test_partition_test_and_no_partition():
    ctx = {"system_policy": "prune_all", "mcp_policy": "prune_all", "per_tool": {"plain": "prune_optional_descriptions"}}
    assert native.needs_partition(ctx) is False
    assert native.catalog_needs_partition(CATALOG, ctx) is True
    without_plain = {"json": [c for c in CATALOG["json"] if not isinstance(c, dict) or c["id"] != "plain"]}
    assert native.catalog_needs_partition(without_plain, ctx) is False
    # With the stock defaults every request partitions, even without system tools.
    assert native.catalog_needs_partition({}, native.PolicyContext()) is True

    processed, pinned = native.partition_catalog(without_plain, ctx)
    assert processed == without_plain and "not an object" in processed["json"] and pinned == {}
    assert native.merge_catalog(processed, pinned) == without_plain
    for data in [[1, 2], "text", None]:
        assert native.partition_catalog(data, ctx) == (data, {})


@pytest.mark.parametrize("data", [[1], "text", None, {}, {"json": "x", "md": {"a": 1}, "k": 1}])
def test_partition_of_malformed_data(data):
    processed, pinned = native.partition_catalog(data, native.PolicyContext())
    expected = {"json": [], "md": []}
    if isinstance(data, dict) and "k" in data:
        expected["k"] = 1
    assert processed == expected
    assert pinned == {"json": [], "mcp_required_enum_values": [], "md": [], "required_enum_values_by_tool": {},
                      "system_required_enum_values": []}


@pytest.mark.parametrize(
    "processed,pinned,expected",
    [
        ({"json": [1]}, {"md": [2]}, {"json": [1], "md": [2]}),
        ({"json": "s"}, {"json": [2]}, {"json": "s"}),  # not a list: pinned items are lost
        ({"json": None}, {"json": [2]}, {"json": None}),
        ({"json": []}, {"json": "x", "system_required_enum_values": 3}, {"json": [], "system_required_enum_values": 3}),
        ({"mcp_required_enum_values": ["a"]}, {}, {"mcp_required_enum_values": ["a"]}),
        ([1], {"json": [2]}, [1]),
        ("x", None, "x"),
    ],
)
def test_merge_cases(processed, pinned, expected):
    assert native.merge_catalog(processed, pinned) == expected


def test_merging_twice_adds_twice():
    pinned = {"json": [{"a": 1}]}
    once = native.merge_catalog({"json": []}, pinned)
    assert native.merge_catalog(once, pinned) == {"json": [{"a": 1}, {"a": 1}]}


def test_required_enum_readers_on_odd_values():
    data = {"required_enum_values_by_tool": {"a": ["x", 1], "b": "x"}, "system_required_enum_values": {"a": 1},
            "mcp_required_enum_values": [None, "n", 2.5]}
    assert {k: sorted(v) for k, v in native.required_enum_values_by_tool(data).items()} == {"a": ["1", "x"]}
    assert native.system_required_enum_values(data) == []
    assert sorted(native.mcp_required_enum_values(data)) == ["2.5", "n", "null"]
    assert native.required_enum_values_by_tool([]) == {}


def test_argument_errors_left_to_right():
    # The data is converted first, so its own error comes out, not the context's.
    with pytest.raises(TypeError, match="^unsupported type object$") as info:
        native.partition_catalog(object(), "not a ctx")
    assert getattr(info.value, "__notes__", None) is None
    with pytest.raises(TypeError) as info:
        native.partition_catalog({}, "not a ctx")
    assert info.value.__notes__ == ["while processing 'ctx'"]


@pytest.mark.parametrize("fn, releases", [("partition_catalog", True), ("catalog_needs_partition", False)])
def test_interpreter_lock_around_partition(fn, releases):
    n = 20000
    data = {"json": [chunk(f"t{i}", root_content(f"t{i}", {"p": {"enum": [f"v{i}"]}})) for i in range(n)],
            "md": [enum_item(f"v{i}") for i in range(n)]}
    # Only per-tool entries ask for a partition, so the test walks every chunk.
    ctx = {"system_policy": "prune_all", "mcp_policy": "prune_all", "per_tool": {f"t{n - 1}": "prune_optional"}}
    stall, took = longest_stall(lambda: getattr(native, fn)(data, ctx))
    # Holding the lock stalls this thread for about the whole call; releasing it for the
    # partition leaves only the longer of the two conversions (about a third of the call).
    assert (stall < took * 0.75) is releases, (stall, took)
