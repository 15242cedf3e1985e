"""Tool-list stash, split and restore, and the lists that enter the catalog under a context."""
import pytest

import tavik_indexer._native as native

TOOLS = [
    {"name": "files__read", "description": "d"},
    {"name": "mcp__files__read"},
    {"name": "mcp_files"},  # one underscore: a system tool
    {"name": 7},
    {"description": "no name"},
    "a string",
    {"name": ""},
]


def test_stash_and_split():
    mcp = native.stash_mcp_tools(TOOLS)
    system = native.stash_system_tools(TOOLS)
    assert mcp == [{"name": "mcp__files__read"}]
    assert system == [TOOLS[0], TOOLS[2], TOOLS[3], TOOLS[4], TOOLS[6]]
    # Every object element is in exactly one stash.
    assert len(mcp) + len(system) == sum(isinstance(t, dict) for t in TOOLS)
    non_system, system_list = native.split_anthropic_tools(TOOLS)
    assert non_system == [{"name": "mcp__files__read"}, "a string"]
    assert system_list == system
    assert native.restore_system_tools(mcp) == mcp  # restore does not filter
    assert native.restore_mcp_tools([1, "x"]) == [1, "x"]


@pytest.mark.parametrize("value", [{}, {"name": "x"}, "tools", None, 5])
def test_non_list_arguments_give_empty_results(value):
    assert native.stash_mcp_tools(value) == []
    assert native.stash_system_tools(value) == []
    assert native.restore_mcp_tools(value) == []
    assert native.split_anthropic_tools(value) == ([], [])
    assert native.tools_for_catalog({}, value) == []
    assert native.entries_for_policy({}, value) == []


def test_tools_for_catalog_and_entries_for_policy():
    ctx = native.PolicyContext("prune_optional", "always_include")
    assert native.tools_for_catalog(ctx, TOOLS) == [t for t in TOOLS if t != {"name": "mcp__files__read"}]
    ctx.per_tool = {"7": "always_include", "mcp__files__read": "prune_all"}
    kept = native.tools_for_catalog(ctx, TOOLS)
    assert {"name": 7} not in kept and {"name": "mcp__files__read"} in kept
    entries = [{"id": "mcp__a"}, {"id": "7"}, {"id": "b"}, {"server": "no id"}, 3]
    assert native.entries_for_policy(ctx, entries) == [{"id": "b"}, {"server": "no id"}, 3]
    assert native.tools_for_catalog(native.PolicyContext("always_include", "always_include"), TOOLS) == [
        {"description": "no name"}, "a string", {"name": ""}]


def test_merge_tools_preserving_order():
    original = [{"name": "a"}, {"name": "b"}, "x", {"name": "c"}, {}, {"name": "a"}, {"name": 7}]
    pruned = {"a": {"name": "a", "v": "pruned"}, "b": {"name": "b", "v": "pruned"}, "only_in_map": {}}
    stashed = {"a": {"name": "a", "v": "stashed"}, "7": {"name": 7, "v": "stashed"}}
    assert native.merge_tools_preserving_order(original, pruned, stashed) == [
        {"name": "a", "v": "stashed"}, {"name": "b", "v": "pruned"}, {"name": "a", "v": "stashed"},
        {"name": 7, "v": "stashed"}]
    assert native.merge_tools_preserving_order(original, {}, {}) == []

    class Sub(dict):
        pass

    assert native.merge_tools_preserving_order([{"name": "a"}], Sub(a=1), {}) == [1]


def test_merge_tools_argument_errors():
    bad = object()
    # The two maps are checked before `original` is converted.
    with pytest.raises(TypeError) as info:
        native.merge_tools_preserving_order(bad, None, {})
    assert info.value.__notes__ == ["while processing 'pruned_by_name'"]
    with pytest.raises(TypeError) as info:
        native.merge_tools_preserving_order([], {}, [("a", {})])
    assert info.value.__notes__ == ["while processing 'stashed_by_name'"]
    with pytest.raises(TypeError):
        native.merge_tools_preserving_order([], {1: {}}, {})
    with pytest.raises(TypeError):
        native.merge_tools_preserving_order([], {}, {"a": bad})
