"""Tool ids and the catalog folders they name: an id holding "/" would put its files inside
another tool's folder (retrieval reads a tool's id from the first folder of a chunk's path),
so every build refuses one before anything is made or written; other ids stay apart."""
import os

import pytest

import tavik_indexer._native as native


def tool(name, *props):
    return {"name": name, "description": f"{name} does things.",
            "input_schema": {"type": "object",
                             "properties": {p: {"type": "string", "description": f"the {p}"} for p in props}}}


# Two tools under one folder, and a tool whose property chunk path is another tool's root chunk.
CASES = {
    "siblings": ([tool("a/x", "p"), tool("a/y", "q")], "a/x"),
    "under_a_property": ([tool("a", "opts", "units"), tool("a/opts", "lang")], "a/opts"),
}


def entries(tools):
    return native.anthropic_tools_to_catalog_entries(tools)["entries"]


def refused(name):
    return pytest.raises(ValueError, match=f"tool id must not hold \"/\": {name}$")


@pytest.mark.parametrize("tools, bad", CASES.values(), ids=CASES.keys())
def test_every_build_refuses_an_id_holding_a_slash(tools, bad, tmp_path):
    with refused(bad):
        native.build_catalog_from_tools(tools)
    with refused(bad):
        native.build_catalog_index(entries(tools), [])

    builder = native.CatalogBuilder(memory_only=True)
    for e in entries(tools):
        if "/" in e["id"]:
            with refused(e["id"]):
                builder.add_tool(e)
        else:
            builder.add_tool(e)
    # The builder keeps only what it accepted.
    kept = [e["id"] for e in entries(tools) if "/" not in e["id"]]
    assert [t["id"] for t in builder.build_index()["tools"]] == kept

    root = tmp_path / "root"
    for policy in (None, "memory"):
        with refused(bad):
            native.ensure_tool_catalog(tools, "", str(root), policy)
        with refused(bad):
            native.ensure_tool_catalog_from_entries(entries(tools), [], "", str(root), policy)
    assert not root.exists()


def test_entries_of_one_definition_cannot_name_a_nested_id(tmp_path):
    definition = {"name": f"shared_{tmp_path.name}", "description": "One definition.",
                  "inputSchema": {"type": "object", "properties": {
                      "opts": {"type": "string"}, "units": {"type": "string"}}}}
    root = str(tmp_path / "root")
    first = native.ensure_tool_catalog_from_entries([{"id": "a", "full_schema": definition}], [], "", root, "memory")
    assert [t["id"] for t in first["index"]["tools"]] == ["a"]
    for nested in ("a/opts", "a/b"):
        with refused(nested):
            native.ensure_tool_catalog_from_entries([{"id": "a", "full_schema": definition},
                                                     {"id": nested, "full_schema": definition}], [], "", root, None)
        # By "name" when the entry has no "id", as the cache names its entries.
        with refused(nested):
            native.ensure_tool_catalog_from_entries([dict(definition, name=nested)], [], "", root, None)
    assert not os.path.exists(root)


def retrieved(catalog, index):
    return {t["name"]: t for t in native.retrieve_tools(catalog, index)}


def test_ids_sharing_a_prefix_are_retrieved_as_themselves(tmp_path):
    ids = ["a", "ab", "a_b", "a.b"]
    tools = [tool(i, f"only_{n}", "shared") for n, i in enumerate(ids)]
    built = native.build_catalog_from_tools(tools)
    cached = native.ensure_tool_catalog(tools, "", str(tmp_path / "root"), None)
    for index, catalog in ((built, native.catalog_index_to_catalog_dict(built)), (cached["index"], cached["catalog"])):
        got = retrieved(catalog, index)
        assert sorted(got) == sorted(ids)
        for n, i in enumerate(ids):
            assert got[i]["description"] == f"{i} does things."
            assert sorted(got[i]["inputSchema"]["properties"]) == sorted([f"only_{n}", "shared"])
