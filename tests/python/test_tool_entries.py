"""Catalog entries from parts and from the Anthropic tool format, and truncate_description."""
import pytest

from tavik_indexer import _native as nat

LONG = ("Searches every connected workspace for documents, messages and files that match the "
        "query, ranks them by relevance and recency, and returns the best matches with short "
        "previews, their owners, the folders that hold them and links to open each one. Results the caller may not read are "
        "left out, and a query that matches nothing returns an empty list instead of an error.")


def test_prepare_tool_entry_shape():
    schema = {"type": "object"}
    e = nat.prepare_tool_entry("files", "create_folder", "Creates a folder.", schema)
    assert list(e) == ["full_schema", "id", "server", "summary", "tool"]
    assert e == {
        "full_schema": {"description": "Creates a folder.", "id": "create_folder",
                        "inputSchema": {"type": "object"}, "name": "create_folder"},
        "id": "create_folder", "server": "files", "summary": "Creates a folder.", "tool": "create_folder",
    }
    assert list(e["full_schema"]) == ["description", "id", "inputSchema", "name"]


def test_summary_is_cut_to_sixty_tokens():
    assert nat.count_tokens(LONG) > 60
    e = nat.prepare_tool_entry("s", "t", LONG, {})
    assert e["full_schema"]["description"] == LONG
    assert e["summary"].endswith("...")
    assert e["summary"] == nat.truncate_description(LONG)
    assert nat.count_tokens(e["summary"]) <= 60
    assert LONG.startswith(e["summary"][:-3] + " ")
    assert nat.prepare_tool_entry("s", "t", "", {})["summary"] == ""


def test_prepare_tool_entry_argument_errors():
    with pytest.raises(TypeError):
        nat.prepare_tool_entry("s", 1, "d", {})
    with pytest.raises(TypeError):
        nat.prepare_tool_entry(None, "t", "d", {})
    with pytest.raises(Exception, match="byte array"):
        nat.prepare_tool_entry("s", "t", "d", {"x": b"raw"})


@pytest.mark.parametrize("tool", [
    {"description": "no name"},
    {"name": ""},
    {"name": 7},
    {"name": None},
    "not a dict",
    [1, 2],
])
def test_tools_without_usable_name(tool):
    assert nat.anthropic_tool_to_catalog_entry(tool) is None
    ok = {"name": "ok", "input_schema": {"enum": ["x"]}}
    out = nat.anthropic_tools_to_catalog_entries([tool, ok, tool])
    assert [e["id"] for e in out["entries"]] == ["ok"]
    assert out["enums"] == ["x"]


@pytest.mark.parametrize("tool, schema", [
    ({"name": "t", "input_schema": None, "inputSchema": {"type": "object"}}, None),
    ({"name": "t", "inputSchema": {"a": 1}, "parameters": {"b": 2}}, {"a": 1}),
    ({"name": "t", "parameters": [1]}, [1]),
    ({"name": "t"}, {}),
])
def test_first_schema_key_present_wins(tool, schema):
    assert nat.anthropic_tool_to_catalog_entry(tool)["full_schema"]["inputSchema"] == schema


def test_anthropic_entries():
    e = nat.anthropic_tool_to_catalog_entry({"name": "t", "description": 42, "input_schema": {}})
    assert e["server"] == ""
    assert e["full_schema"]["description"] == "" and e["summary"] == ""
    e = nat.anthropic_tool_to_catalog_entry({"name": "mcp__x__y", "description": "Does y."})
    assert e == nat.prepare_tool_entry("", "mcp__x__y", "Does y.", {})


def test_entries_and_enums_keep_repeats_in_tool_order():
    a = {"name": "a", "input_schema": {"properties": {"mode": {"enum": ["fast", "slow"]}}}}
    b = {"name": "b", "input_schema": {"properties": {"m": {"enum": ["fast", 3, None]}}}}
    out = nat.anthropic_tools_to_catalog_entries([a, b])
    assert list(out) == ["entries", "enums"]
    assert [e["tool"] for e in out["entries"]] == ["a", "b"]
    assert out["enums"] == ["fast", "slow", "fast", 3, None]
    assert nat.anthropic_tools_to_catalog_entries({"name": "a"}) == {"entries": [], "enums": []}
    assert nat.anthropic_tools_to_catalog_entries(("x",)) == {"entries": [], "enums": []}
    with pytest.raises(TypeError):
        nat.anthropic_tools_to_catalog_entries([object()])


def test_truncate_description():
    assert nat.truncate_description("") == ""
    assert nat.truncate_description("short text") == "short text"
    assert nat.truncate_description("short text", max_tokens=0) == "..."
    assert nat.truncate_description(description="short text", max_tokens=2) == "short text"
    assert nat.truncate_description("short text", 2**64 - 1) == "short text"
    # No space: cut at a character boundary.
    cjk = "漢字仮名交じり文" * 50
    cut = nat.truncate_description(cjk, 10)
    assert cut.endswith("...") and cjk.startswith(cut[:-3]) and len(cut) > 3
    # A space only at the very start is not a cut point.
    lead = " " + "x" * 300
    cut = nat.truncate_description(lead, 5)
    assert cut.startswith(" x") and cut.endswith("...")
    # Cut at the last space of the fitting prefix.
    cut = nat.truncate_description(LONG, 12)
    assert LONG.startswith(cut[:-3] + " ") and nat.count_tokens(cut[:-3]) <= 11


@pytest.mark.parametrize("args, error", [
    (("text", None), TypeError),       # None is a wrong type, not the default
    (("text", 1.5), TypeError),
    (("text", "3"), TypeError),
    (("text", -1), OverflowError),     # a count out of the unsigned 64-bit range
    (("text", 2**64), OverflowError),
    ((b"text",), TypeError),
])
def test_truncate_description_argument_errors(args, error):
    with pytest.raises(error):
        nat.truncate_description(*args)
