"""Recompose chunk selection, description reinstatement and the empty-properties fallback, on a
catalog built by the module itself."""
import copy

import pytest

import tavik_indexer._native as native

D = "catalog/schemas/decomposed/"


def tool(name, properties, required=(), description=None):
    return {"name": name, "description": description or f"{name} tool",
            "input_schema": {"type": "object", "properties": properties, "required": list(required)}}


TOOLS = [
    # System tool with a required and two optional properties (one with an enum).
    tool("files__read", {"path": {"type": "string", "description": "file path"},
                         "encoding": {"type": "string", "enum": ["utf8", "latin1"], "description": "text encoding"},
                         "mode": {"type": "string", "description": "open mode"}}, ["path"]),
    # System tool without required properties: its root has empty properties.
    tool("files__list", {"dir": {"type": "string", "description": "folder"},
                         "recursive": {"type": "boolean", "description": "walk down"}}),
    # MCP tool whose required property is called "description".
    tool("mcp__gh__create_issue", {"title": {"type": "string", "description": "issue title"},
                                   "description": {"type": "string", "description": "issue body"},
                                   "labels": {"type": "array", "items": {"enum": ["bug", "feature"]},
                                              "description": "labels to set"}}, ["title", "description"]),
    # MCP tool with an optional property called "description" and a nested optional object.
    tool("mcp__jira__create", {"summary": {"type": "string", "description": "one line"},
                               "description": {"type": "string", "description": "long text",
                                               "default": {"description": "data, not a keyword"}},
                               "meta": {"type": "object", "description": "extra",
                                        "properties": {"team": {"type": "string", "description": "owning team"}}}},
                  ["summary"]),
    # MCP tool that never had properties.
    tool("mcp__gh__ping", {}),
]


@pytest.fixture
def restore_runtime():
    yield
    native.configure_runtime_defaults(0.5, 0.2, 0.003, 3, "prune_optional", "prune_all")


@pytest.fixture(scope="module")
def index():
    return native.build_catalog_from_tools(TOOLS)


@pytest.fixture(scope="module")
def catalog(index):
    return native.catalog_index_to_catalog_dict(index)


def paths(items):
    return [i["file_path"].removeprefix(D) for i in items]


def by_path(catalog, rel):
    return copy.deepcopy(next(i for i in catalog["json"] if i["file_path"] == D + rel))


def scored(item, score):
    item = dict(item)
    item["score"] = score
    return item


def ctx(system="prune_optional", mcp="prune_all", **per_tool):
    c = native.PolicyContext(system, mcp)
    c.per_tool = per_tool
    return c


def test_catalog_fixture_layout(catalog):
    assert paths(catalog["json"]) == [
        "files__list.json", "files__list/dir.json", "files__list/recursive.json",
        "files__read.json", "files__read/encoding.json", "files__read/mode.json",
        "mcp__gh__create_issue.json", "mcp__gh__create_issue/labels.json", "mcp__gh__ping.json",
        "mcp__jira__create.json", "mcp__jira__create/description.json", "mcp__jira__create/meta.json",
        "mcp__jira__create/meta/team.json"]


# ---- recompose selection ----


def test_json_entries_for_recompose_with_every_policy(catalog, index):
    c = ctx(**{"files__list": "always_include", "mcp__jira__create": "prune_optional_descriptions",
               "mcp__gh__ping": "prune_all_descriptions"})
    processed, pinned = native.partition_catalog(catalog, c)
    assert paths(pinned["json"]) == ["files__read.json", "mcp__jira__create.json"]
    # What BM25 scoring and cutting left of the processed part (scores as the scorer writes them).
    survivors = {
        "files__list.json": "0.90000000000000002220",
        "files__list/dir.json": "0.50000000000000000000",  # always_include: never an optional survivor
        "files__read/encoding.json": "0.12500000000000000000",
        "files__read/mode.json": "0.00100000000000000002",  # below the rerank threshold
        "mcp__gh__create_issue/labels.json": "0.00000000000000000000",  # prune_all: root cut, comes back
        "mcp__jira__create/meta/team.json": " 0.5 ",
        "mcp__jira__create/description.json": "not a number",
    }
    kept = [scored(i, survivors[p]) for i, p in zip(processed["json"], paths(processed["json"])) if p in survivors]
    processed["json"] = kept
    data = native.merge_catalog(processed, pinned)
    # The pinned root also arrives through data: it is kept once, in its pinned place.
    data["json"].insert(0, scored(pinned["json"][1], "0.1"))

    result = native.json_entries_for_recompose(data, pinned, catalog, None, c, (index, ["bm25"]))
    assert paths(result) == [
        "files__read.json", "mcp__jira__create.json",  # pinned first
        "files__list.json",
        "files__read/encoding.json",
        "mcp__gh__create_issue/labels.json",
        "mcp__jira__create/meta/team.json",
        "mcp__gh__create_issue.json",  # root put back from the build catalog
    ]
    assert result[1]["score"] == 1.0  # the pinned copy won
    assert native.RERANK_SCORE == 0.003


def test_join_and_root_rules(catalog):
    entry = {"file_path": 5, "k": 1}
    joined = native.json_entries_for_recompose(
        {"json": [{"file_path": ""}, {"id": "x"}, entry, {"file_path": "5"}, 3]}, None, {}, None,
        ctx("prune_all"), ({"tools": [], "files": {}}, []))
    assert joined == []  # non-decomposed items never survive the filter
    c = ctx("prune_all")
    # A tool whose root is missing from the build catalog too stays without one.
    orphan = {"file_path": D + "nowhere/p.json", "score": 1.0}
    assert native.ensure_root_json_for_surviving_tools([orphan], catalog) == [orphan]
    assert native.filter_recompose_json_entries([orphan], c) == [orphan]
    labels = by_path(catalog, "mcp__gh__create_issue/labels.json")
    assert paths(native.ensure_root_json_for_surviving_tools([labels], catalog)) == [
        "mcp__gh__create_issue/labels.json", "mcp__gh__create_issue.json"]
    assert native.ensure_root_json_for_surviving_tools({"not": "a list"}, catalog) == []


@pytest.mark.parametrize(
    "score,threshold,survives",
    [("0.12500000000000000000", None, True), ("junk", None, False), (None, None, False), (None, 0.0, True),
     (0.003, None, True), (0.0029, None, False), (" 1e-2\n", None, True), (True, 0.0, True), ("nan", 0.0, False)],
)
def test_rerank_survival_of_prune_optional_chunks(catalog, score, threshold, survives):
    item = by_path(catalog, "files__read/mode.json")
    item.pop("score")
    if score is not None:
        item["score"] = score
    for policy in ["prune_optional", "prune_optional_descriptions"]:
        c = ctx(policy)
        assert native.optional_leaf_survived_rerank(item, c, threshold) is survives
        assert native.filter_recompose_json_entries([item], c, rerank_score=threshold) == ([item] if survives else [])


def test_filter_by_scoring_policy(catalog):
    root = by_path(catalog, "files__read.json")
    opt = scored(by_path(catalog, "files__read/mode.json"), 0.0)
    for policy, kept in [("always_include", [root]), ("prune_all", [root, opt]), ("prune_all_descriptions", [root, opt]),
                         ("prune_optional", [root])]:
        assert native.filter_recompose_json_entries([root, opt, "x", {"a": 1}], ctx(policy)) == kept
    # Selected paths are accepted and change nothing; an int counts as none; non-str elements fail.
    c = ctx("prune_all")
    assert native.filter_recompose_json_entries([opt], c, None, [opt["file_path"]]) == [opt]
    assert native.filter_recompose_json_entries([opt], c, llm_selected_paths=5) == [opt]
    with pytest.raises(TypeError):
        native.filter_recompose_json_entries([opt], c, llm_selected_paths=["a", 1])
    with pytest.raises(TypeError) as info:
        native.filter_recompose_json_entries([opt], c, rerank_score="0.1")
    assert info.value.__notes__ == ["while processing 'rerank_score'"]
    assert native.filter_recompose_json_entries("x", c) == []
    assert native.optional_leaf_survived_rerank(root, c) is False


def test_pruned_recompose_tests_and_batch_flags(catalog):
    everything = {"system_policy": "always_include", "mcp_policy": "always_include",
                  "per_tool": {"files__read": "prune_all"}}
    assert native.needs_pruned_recompose(everything) is False
    assert native.catalog_needs_pruned_recompose(catalog, everything) is True
    assert native.catalog_needs_pruned_recompose({"json": [by_path(catalog, "files__list.json")]}, everything) is False
    assert native.catalog_needs_pruned_recompose({"json": "x"}, everything) is False
    assert native.needs_pruned_recompose(ctx()) is True

    assert native.classify_optional_chunks_batch([]) == {"mcp": [], "system": []}
    items = [by_path(catalog, "files__read.json"), by_path(catalog, "files__read/mode.json"),
             by_path(catalog, "mcp__jira__create/meta/team.json"), "x"]
    assert native.classify_optional_chunks_batch(items) == {"mcp": [False, False, True, False],
                                                            "system": [False, True, False, False]}
    assert native.classify_optional_chunks_batch({"a": 1}) == {"mcp": [], "system": []}


# ---- description reinstatement ----


def no_descriptions(value):
    """True when no schema keyword "description" is left (property names may be "description")."""
    if isinstance(value, list):
        return all(no_descriptions(v) for v in value)
    if not isinstance(value, dict):
        return True
    if "description" in value and not isinstance(value["description"], dict):
        return False
    return all(no_descriptions(v) for k, v in value.items() if k not in ("enum", "default", "const", "examples"))


def test_reinstatement_is_a_copy_without_description_policies(catalog, index):
    entries = [by_path(catalog, "files__read.json")]
    for c in [ctx(), ctx("always_include", "prune_all", a="prune_optional")]:
        assert native.needs_description_reinstate(c) is False
        assert native.append_description_reinstate_entries(entries, catalog, index, c) == entries
    assert native.needs_description_reinstate(ctx(x="prune_all_descriptions")) is True


def test_prune_optional_descriptions_with_and_without_root(catalog, index):
    c = ctx("prune_all", "prune_all", mcp__jira__create="prune_optional_descriptions")
    root = by_path(catalog, "mcp__jira__create.json")
    kept = by_path(catalog, "mcp__jira__create/meta.json")
    # Same chunk under another folder prefix: the same survivor key, so not appended again.
    team = by_path(catalog, "mcp__jira__create/meta/team.json")
    team["file_path"] = "elsewhere/schemas/decomposed/mcp__jira__create/meta/team.json"

    out = native.append_description_reinstate_entries([root, kept, team], catalog, index, c)
    assert paths(out[:3]) == paths([root, kept]) + ["elsewhere/schemas/decomposed/mcp__jira__create/meta/team.json"]
    assert out[:3] == [root, kept, team]  # survivors keep their descriptions
    assert paths(out[3:]) == ["mcp__jira__create/description.json"]
    # The optional property named "description" comes back with its own keyword stripped.
    assert out[3]["content"]["inputSchema"] == {"properties": {"description": {
        "type": "string", "default": {"description": "data, not a keyword"}}}}

    out = native.append_description_reinstate_entries([kept], catalog, index, c)
    assert paths(out) == ["mcp__jira__create/meta.json", "mcp__jira__create.json",
                          "mcp__jira__create/description.json", "mcp__jira__create/meta/team.json"]
    assert out[1] == root  # a reinstated root keeps its descriptions under this policy
    assert all(no_descriptions(i["content"]) for i in out[2:])


def test_prune_all_descriptions_with_and_without_root(catalog, index):
    c = ctx("prune_all", "prune_all", mcp__gh__create_issue="prune_all_descriptions")
    root = by_path(catalog, "mcp__gh__create_issue.json")
    labels = by_path(catalog, "mcp__gh__create_issue/labels.json")

    # Root survived: like prune_optional_descriptions.
    out = native.append_description_reinstate_entries([root], catalog, index, c)
    assert paths(out) == ["mcp__gh__create_issue.json", "mcp__gh__create_issue/labels.json"]
    assert no_descriptions(out[1]["content"]) and out[0] == root

    # Root lost: the root comes back stripped and the tool's optional chunks leave.
    other = by_path(catalog, "files__read/mode.json")
    out = native.append_description_reinstate_entries([labels, other, labels], catalog, index, c)
    assert paths(out) == ["files__read/mode.json", "mcp__gh__create_issue.json"]
    content = out[1]["content"]
    assert "description" not in content  # the tool's own description
    # The required property named "description" stays, only its keyword goes.
    assert content["inputSchema"]["properties"] == {"description": {"type": "string"}, "title": {"type": "string"}}
    assert content["inputSchema"]["required"] == ["title", "description"]


def test_reinstatement_leaves_tools_without_catalog_root(catalog, index):
    c = ctx("prune_all_descriptions", "prune_all_descriptions")
    orphan = {"file_path": D + "ghost/p.json", "content": {"description": "x"}}
    build = {"json": [i for i in catalog["json"] if not i["file_path"].startswith(D + "files__")]}
    out = native.append_description_reinstate_entries([orphan], build, index, c)
    assert out[0] == orphan
    assert native.append_description_reinstate_entries([orphan], build, {"tools": [], "files": {}}, c) == out
    assert native.append_description_reinstate_entries({"x": 1}, {}, index, c) == []


def test_description_policy_names():
    assert [native.is_description_policy(p) for p in native.tool_policies()] == [False, False, False, True, True]
    assert native.is_description_policy("unknown") is False
    with pytest.raises(TypeError):
        native.is_description_policy(3)


# ---- empty-properties fallback ----


def pool_of(catalog, scores):
    return {"json": [scored(by_path(catalog, rel), s) for rel, s in scores] + ["junk"]}


LIST_ROOT = "files__list.json"


@pytest.mark.parametrize(
    "pipeline,applies",
    [(["bm25"], True), (["rerank"], True), (["llm"], True), (["bm25", "rerank"], True), (["rerank", "x"], False),
     ([], False), (["BM25"], False), (["rerank "], False), (["bm25x"], False)],
)
def test_fallback_runs_for_the_last_stage(catalog, index, pipeline, applies):
    entries = [by_path(catalog, LIST_ROOT)]
    pool = pool_of(catalog, [("files__list/dir.json", 0.2), ("files__list/recursive.json", 0.9)])
    out = native.mitigate_empty_optional_properties(entries, index, ctx(), pool, pipeline)
    assert paths(out) == ([LIST_ROOT, "files__list/recursive.json", "files__list/dir.json"] if applies else [LIST_ROOT])


def test_fallback_order_and_k(catalog, index, restore_runtime):
    entries = [by_path(catalog, LIST_ROOT)]
    dir_, rec = "files__list/dir.json", "files__list/recursive.json"
    fake = {**by_path(catalog, dir_), "file_path": D + "files__list/fake.json"}

    def run(pool_items, k=3):
        native.configure_runtime_defaults(0.5, 0.2, 0.003, k, "prune_optional", "prune_all")
        return native.mitigate_empty_optional_properties(entries, index, ctx(), {"json": pool_items}, ["rerank"])

    a, b = by_path(catalog, dir_), by_path(catalog, rec)
    # Text scores count 0: between positive and negative numbers, ties keep pool order.
    out = run([scored(a, "0.9"), scored(fake, -1), scored(b, 0.5)])
    assert [i["file_path"] for i in out[1:]] == [b["file_path"], a["file_path"], fake["file_path"]]
    assert out[1]["score"] == 0.5
    assert paths(run([scored(a, 1), scored(b, 1)])[1:]) == [dir_, rec]
    # A duplicate path uses up one of the k places: the fourth candidate is never looked at.
    assert paths(run([scored(a, 0.9), scored(a, 0.8), scored(fake, 0.7), scored(b, 0.1)])[1:]) == [
        dir_, "files__list/fake.json"]
    # Already present among the entries: skipped too.
    assert paths(run([scored(entries[0], 2), scored(b, 0.1)])[1:]) == [rec]
    assert paths(run([scored(a, 0.9), scored(b, 0.8)], k=1)[1:]) == [dir_]
    assert run([scored(a, 0.9)], k=0) == entries


def test_fallback_conditions(catalog, index):
    root = by_path(catalog, LIST_ROOT)
    pool = pool_of(catalog, [("files__list/dir.json", 0.2)])
    fallback = [LIST_ROOT, "files__list/dir.json"]

    def run(entries, c=None, scored_data=pool, idx=index):
        return paths(native.mitigate_empty_optional_properties(entries, idx, c or ctx(), scored_data, ["bm25"]))

    for policy in ["prune_optional", "prune_all", "prune_optional_descriptions", "prune_all_descriptions"]:
        assert run([root], ctx(policy)) == fallback
    assert run([root], ctx("always_include")) == [LIST_ROOT]
    # A tool that kept an optional chunk gets nothing more.
    assert run([root, by_path(catalog, "files__list/recursive.json")]) == [LIST_ROOT, "files__list/recursive.json"]
    # No root chunk among the entries, no pool, or no "json" list: unchanged.
    assert run([by_path(catalog, "files__list/recursive.json")]) == ["files__list/recursive.json"]
    assert run([root], scored_data=None) == [LIST_ROOT]
    assert run([root], scored_data={"json": "x"}) == [LIST_ROOT]
    # A tool that never had properties gets nothing, nor does one whose root keeps properties.
    ping = by_path(catalog, "mcp__gh__ping.json")
    assert run([ping], scored_data={"json": [{"file_path": D + "mcp__gh__ping/x.json", "score": 1}]}) == [
        "mcp__gh__ping.json"]
    assert run([by_path(catalog, "files__read.json")],
               scored_data=pool_of(catalog, [("files__read/mode.json", 1)])) == ["files__read.json"]
    # Without its decomposed root file in the index the tool is not helped.
    files = {k: v for k, v in index["files"].items() if k != "schemas/decomposed/files__list.json"}
    assert run([root], idx={"tools": index["tools"], "files": files}) == [LIST_ROOT]
    assert native.mitigate_empty_optional_properties({"a": 1}, index, ctx(), pool, ["bm25"]) == []
    assert native.mitigate_empty_optional_properties([root], index, ctx(), None, ["bm25"]) == [root]


def test_empty_property_predicates(catalog, index):
    files = index["files"]
    bad = {"tools": [], "files": {**files, "schemas/decomposed/files__list.json": "{not json"}}
    assert native.tool_id_has_empty_decomposed_root(index, "files__list") is True
    assert native.tool_id_has_empty_decomposed_root(index, "files__read") is False
    assert native.tool_id_has_empty_decomposed_root(index, "nowhere") is False
    assert native.tool_id_has_empty_decomposed_root(bad, "files__list") is True

    assert native.tool_id_had_empty_original_root_properties(index, "files__list") is False
    assert native.tool_id_had_empty_original_root_properties(index, "mcp__gh__ping") is True
    assert native.tool_id_had_empty_original_root_properties(index, "nowhere") is True
    # Without the full-schema file the catalog entry decides.
    no_full = {"tools": index["tools"], "files": {k: v for k, v in files.items() if not k.startswith("schemas/full/")}}
    assert native.tool_id_had_empty_original_root_properties(no_full, "files__list") is False
    no_entry = {"tools": [{"id": "files__list", "full_schema": {}}], "files": no_full["files"]}
    assert native.tool_id_had_empty_original_root_properties(no_entry, "files__list") is True

    root = by_path(catalog, LIST_ROOT)
    assert native.root_chunk_properties_empty(root) is True
    assert native.root_chunk_properties_empty(by_path(catalog, "files__read.json")) is False
    assert native.root_chunk_properties_empty(by_path(catalog, "files__list/dir.json")) is False
    for props, empty in [(None, True), ({}, True), ([], False), ("x", False), (0, False), ({"a": {}}, False)]:
        item = {"file_path": root["file_path"], "content": {"input_schema": {"type": "object", "properties": props}}}
        assert native.root_chunk_properties_empty(item) is empty
    assert native.root_chunk_properties_empty({"file_path": root["file_path"], "content": "text"}) is True

    items = [by_path(catalog, p) for p in ["mcp__jira__create.json", "mcp__jira__create/meta.json",
                                           "mcp__jira__create/meta/team.json", "files__read/mode.json"]] + [1]
    assert paths(native.direct_root_optional_chunks_for_tool(items, "mcp__jira__create")) == [
        "mcp__jira__create/meta.json"]
    with pytest.raises(TypeError) as info:
        native.direct_root_optional_chunks_for_tool(object(), 3)
    assert info.value.__notes__ == ["while processing 'tool_id'"]


def test_drop_recomposed_tools(index):
    def recomposed(name, props):
        return {"name": name, "description": "d", "input_schema": {"type": "object", "properties": props}}

    tools = [recomposed("files__list", {}), recomposed("files__read", {"path": {}}), recomposed("mcp__gh__ping", {}),
             "text", recomposed("", {}), {"input_schema": {}}, recomposed("unknown", {})]
    assert native.drop_recomposed_tools_with_empty_properties(tools, index, ctx()) == tools[1:]
    for policy, dropped in [("prune_all", True), ("always_include", False), ("prune_optional_descriptions", False),
                            ("prune_all_descriptions", False)]:
        out = native.drop_recomposed_tools_with_empty_properties(tools[:1], index, ctx(policy))
        assert out == ([] if dropped else tools[:1])
    assert native.drop_recomposed_tools_with_empty_properties({"x": 1}, index, ctx()) == []


def test_argument_conversions(catalog, index):
    with pytest.raises(TypeError):
        native.mitigate_empty_optional_properties([], index, ctx(), None, "bm25")
    with pytest.raises(TypeError):
        native.json_entries_for_recompose({}, None, {}, None, ctx(), (index, "bm25"))
    with pytest.raises(ValueError):
        native.json_entries_for_recompose({}, None, {}, None, ctx(), (index,))
    with pytest.raises(TypeError) as info:
        native.json_entries_for_recompose({}, None, {}, None, ctx(), [index, []])
    assert info.value.__notes__ == ["while processing 'catalog_and_pipeline'"]
    # The tuple is read before the context.
    with pytest.raises(TypeError) as info:
        native.json_entries_for_recompose({}, None, {}, None, "bad ctx", [index, []])
    assert info.value.__notes__ == ["while processing 'catalog_and_pipeline'"]
    native_index = native.NativeCatalogIndex.from_parts(index["tools"], index["files"])
    assert native.json_entries_for_recompose(catalog, None, catalog, None, ctx("prune_all"),
                                             (native_index, ("bm25",))) != []
