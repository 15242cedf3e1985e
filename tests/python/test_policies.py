"""Tool policies: PolicyContext, context arguments, classification, and the policy family's registration."""
import inspect
import json

import pytest

from native_loader import run_fresh
import tavik_indexer._native as native

POLICIES = ["always_include", "prune_optional", "prune_all", "prune_optional_descriptions", "prune_all_descriptions"]


@pytest.fixture
def restore_runtime():
    yield
    native.configure_runtime_defaults(0.5, 0.2, 0.003, 3, "prune_optional", "prune_all")


# ---- policies and PolicyContext ----


def test_policy_names_and_scoring_forms():
    assert native.tool_policies() == POLICIES
    assert [native.scoring_policy(p) for p in POLICIES] == [
        "always_include", "prune_optional", "prune_all", "prune_optional", "prune_all"]
    for bad in ["PRUNE_ALL", " prune_all", ""]:
        with pytest.raises(ValueError) as info:
            native.scoring_policy(bad)
        assert str(info.value) == f"invalid policy: {bad}"
    with pytest.raises(TypeError):
        native.scoring_policy(1)
    with pytest.raises(TypeError):
        native.tool_policies(1)


def test_policy_context_defaults_and_constructor():
    ctx = native.PolicyContext()
    assert (ctx.system_policy, ctx.mcp_policy, ctx.per_tool, ctx.tool_kind) == ("prune_optional", "prune_all", {}, None)
    ctx = native.PolicyContext("prune_all", mcp_policy="always_include")
    assert (ctx.system_policy, ctx.mcp_policy) == ("prune_all", "always_include")
    # An unknown name keeps the default without complaint.
    assert native.PolicyContext(system_policy="nope").system_policy == "prune_optional"
    with pytest.raises(TypeError) as info:
        native.PolicyContext(system_policy=1)
    assert info.value.__notes__ == ["while processing 'system_policy'"]
    assert native.PolicyContext.__text_signature__ == "(system_policy=None, mcp_policy=None)"
    assert native.PolicyContext.__doc__ == "Python-facing policy context (defaults live in [`PolicyContext::new`])."
    assert native.PolicyContext.__module__ == "tavik_indexer._native"


def test_default_context_follows_the_runtime_defaults(restore_runtime):
    old = native.PolicyContext()
    native.configure_runtime_defaults(0.5, 0.2, 0.003, 3, "prune_all_descriptions", "always_include")
    assert (native.PolicyContext().system_policy, native.PolicyContext().mcp_policy) == (
        "prune_all_descriptions", "always_include")
    assert old.system_policy == "prune_optional"  # instances keep what they hold
    native.configure_runtime_defaults(0.5, 0.2, 0.003, 3, "bogus", "Prune_All")
    assert (native.PolicyContext().system_policy, native.PolicyContext().mcp_policy) == ("prune_optional", "prune_all")
    assert native.effective_policy({}, "x") == "prune_optional"


def test_policy_setters():
    ctx = native.PolicyContext()
    ctx.system_policy = "prune_all"
    ctx.system_policy = "unknown"  # ignored
    assert ctx.system_policy == "prune_all"
    for bad in [None, 3]:
        with pytest.raises(TypeError) as info:
            ctx.mcp_policy = bad
        assert info.value.__notes__ == ["while processing 'value'"]
    assert ctx.mcp_policy == "prune_all"

    ctx.per_tool = {"a": "prune_all", "b": "unknown"}
    assert ctx.per_tool == {"a": "prune_all"}
    with pytest.raises(TypeError):
        ctx.per_tool = {"c": 1}
    with pytest.raises(TypeError):
        ctx.per_tool = {2: "prune_all"}
    ctx.per_tool = [("d", "prune_all")]  # not a dict: ignored
    assert ctx.per_tool == {"a": "prune_all"}
    ctx.per_tool["z"] = "always_include"  # the getter's dict is a copy
    assert ctx.per_tool == {"a": "prune_all"}

    class Sub(dict):
        pass

    ctx.per_tool = Sub(e="always_include")
    assert ctx.per_tool == {"e": "always_include"}

    for text, expected in [("mcp", "mcp"), ("MCP", None), ("system", "system"), ("", None), (None, None)]:
        ctx.tool_kind = "mcp"
        ctx.tool_kind = text
        assert ctx.tool_kind == expected
    with pytest.raises(TypeError):
        ctx.tool_kind = 1
    for name in ["system_policy", "mcp_policy", "per_tool", "tool_kind"]:
        with pytest.raises(AttributeError, match="property has no deleter"):
            delattr(ctx, name)


def _ctx(system="prune_optional", mcp="prune_all", per_tool=None, kind=None):
    ctx = native.PolicyContext(system, mcp)
    ctx.per_tool = per_tool or {}
    ctx.tool_kind = kind
    return ctx


@pytest.mark.parametrize(
    "per_tool,kind,tool_id,expected",
    [
        ({}, None, "files__read", "prune_optional"),
        ({}, None, "mcp__gh__create", "prune_all"),
        ({}, None, "mcp__", "prune_all"),  # the prefix alone is an MCP id
        ({}, None, "MCP__gh", "prune_optional"),
        ({}, None, "mcp_gh", "prune_optional"),
        ({}, None, "mcp", "prune_optional"),
        ({}, "mcp", "files__read", "prune_all"),  # a set kind overrides the prefix
        ({}, "system", "mcp__gh__create", "prune_optional"),
        # A per-tool entry beats both the kind and the prefix.
        ({"mcp__gh__create": "always_include"}, None, "mcp__gh__create", "always_include"),
        ({"mcp__gh__create": "always_include"}, "mcp", "mcp__gh__create", "always_include"),
        ({"files__read": "prune_all_descriptions"}, "system", "files__read", "prune_all_descriptions"),
        ({"other": "always_include"}, None, "mcp__x", "prune_all"),
    ],
)
def test_effective_policy_order(per_tool, kind, tool_id, expected):
    ctx = _ctx(per_tool=per_tool, kind=kind)
    assert native.effective_policy(ctx, tool_id) == expected
    as_dict = {"per_tool": per_tool, "tool_kind": kind}
    assert native.effective_policy(as_dict, tool_id) == expected
    assert native.tool_pass_through(ctx, tool_id) == (expected == "always_include")


def test_context_dicts():
    ctx = {"system_policy": "always_include", "mcp_policy": None, "tool_kind": "system"}
    assert native.effective_policy(ctx, "mcp__x") == "always_include"
    ctx = {"system_policy": 5, "mcp_policy": "nope", "per_tool": None, "tool_kind": 3, "other": object()}
    assert [native.effective_policy(ctx, t) for t in ["a", "mcp__a"]] == ["prune_optional", "prune_all"]
    assert native.effective_policy({"per_tool": {"a": "nope", "b": "always_include"}}, "a") == "prune_optional"
    with pytest.raises(TypeError):
        native.effective_policy({"per_tool": {"a": 1}}, "a")
    with pytest.raises(TypeError) as info:
        native.effective_policy([("system_policy", "prune_all")], "a")
    assert info.value.__notes__ == ["while processing 'ctx'"]
    # tool_id is checked before the context is looked at.
    with pytest.raises(TypeError) as info:
        native.effective_policy([], 1)
    assert info.value.__notes__ == ["while processing 'tool_id'"]
    with pytest.raises(TypeError) as info:
        native.tool_pass_through([], 1)
    assert info.value.__notes__ == ["while processing 'tool_id'"]


def test_policy_context_from_values():
    config = {"pruning": {"tools": {"policy": {
        "system_tool": "prune_all", "mcp_tool": 7, "per_tool": {"a": "always_include", "b": "nope"}}}}}
    ctx = native.policy_context_from_values(config)
    assert isinstance(ctx, native.PolicyContext)
    assert (ctx.system_policy, ctx.mcp_policy, ctx.per_tool, ctx.tool_kind) == (
        "prune_all", "prune_all", {"a": "always_include"}, None)
    for config in [{"pruning": {"tools": []}}, {"pruning": {"tools": {}}}, {"pruning": {"tools": None}}, None, [], {}]:
        ctx = native.policy_context_from_values(config)
        assert (ctx.system_policy, ctx.mcp_policy, ctx.per_tool) == ("prune_optional", "prune_all", {})
    with pytest.raises(TypeError):
        native.policy_context_from_values({"x": object()})


# ---- classification ----

ROOT = "catalog/schemas/decomposed/t.json"
DIRECT = "catalog/schemas/decomposed/t/p.json"
NESTED = "catalog/schemas/decomposed/t/p/q.json"


@pytest.mark.parametrize(
    "item,tool_id",
    [({"id": None, "name": "n"}, "null"), ({"id": 7}, "7"), ({"name": "n"}, "n"), (["id"], ""), ("id", ""), ({}, "")],
)
def test_chunk_tool_id(item, tool_id):
    assert native.chunk_tool_id(item) == tool_id
    assert native.is_non_system_chunk(item) is False
    assert native.is_system_chunk(item) is True


@pytest.mark.parametrize(
    "tool_id,system", [("mcp__", False), ("mcp__gh", False), ("mcp_gh", True), ("MCP__gh", True), ("", True)]
)
def test_tool_id_sides(tool_id, system):
    assert native.is_system_tool_id(tool_id) is system
    assert native.is_non_system_tool_id(tool_id) is (not system)


@pytest.mark.parametrize(
    "file_path,root,optional,direct,root_id",
    [
        (ROOT, True, False, False, "t"),
        (DIRECT, False, True, True, "t"),
        (NESTED, False, True, False, "t"),
        ("schemas/decomposed/t.json", True, False, False, "t"),
        ("catalog/decomposed/schemas/t.json", False, False, False, "fallback"),  # components out of order
        ("", False, False, False, "fallback"),
        (None, False, False, False, "fallback"),  # display text "null"
        ("catalog/schemas/decomposed", False, False, False, "fallback"),
    ],
)
def test_chunk_kinds(file_path, root, optional, direct, root_id):
    item = {"file_path": file_path, "id": "fallback", "name": "other"}
    assert native.is_decomposed_tool_root_chunk(item) is root
    assert native.is_decomposed_optional_property_chunk(item) is optional
    assert native.is_direct_root_optional_property_chunk(item) is direct
    assert native.root_tool_id_from_chunk(item) == root_id


def test_chunk_side_comes_from_its_id_not_its_path():
    item = {"file_path": ROOT, "id": "mcp__x"}
    assert native.is_mcp_root_chunk(item) and not native.is_system_root_chunk(item)
    assert native.root_tool_id_from_chunk(item) == "t"
    opt = {"file_path": DIRECT, "name": "files"}
    assert native.is_system_optional_chunk(opt) and not native.is_mcp_optional_chunk(opt)
    assert not native.is_system_root_chunk(opt)
    assert native.root_tool_id_from_chunk({"name": "n"}) == "n"
    assert native.root_tool_id_from_chunk([1]) == ""


@pytest.mark.parametrize(
    "tool,system,mcp",
    [([], False, False), ({}, True, False), ({"name": "mcp__a"}, False, True), ({"name": 7}, True, False),
     ({"name": "files"}, True, False), ("mcp__a", False, False)],
)
def test_anthropic_tool_sides(tool, system, mcp):
    assert native.anthropic_tool_is_system(tool) is system
    assert native.anthropic_tool_is_mcp(tool) is mcp


def test_pass_through_family():
    ctx = native.PolicyContext()
    assert native.request_pass_through(ctx, []) is True
    assert native.request_pass_through(ctx, [{"name": ""}, {}, "mcp__x", 3]) is True
    assert native.request_pass_through(ctx, {"name": "mcp__x"}) is True  # not a list
    assert native.request_pass_through(ctx, [{"name": "mcp__gh"}]) is False
    ctx.per_tool = {"mcp__gh": "always_include"}
    assert native.request_pass_through(ctx, [{"name": "mcp__gh"}]) is True
    assert native.batch_tool_pass_through(ctx, ["mcp__gh", 5, "x"]) == [True, False]
    assert native.batch_tool_pass_through(ctx, "mcp__gh") == []
    with pytest.raises(TypeError) as info:
        native.batch_tool_pass_through(None, ["a"])
    assert info.value.__notes__ == ["while processing 'ctx'"]

    all_per_tool = {"a": "always_include"}
    ctx = {"system_policy": "prune_optional", "mcp_policy": "always_include", "per_tool": all_per_tool}
    assert native.full_pass_through(ctx) is False
    assert native.system_tools_pass_through(ctx) is False
    assert native.mcp_tools_pass_through(ctx) is True
    assert native.full_pass_through({"system_policy": "always_include", "mcp_policy": "always_include"}) is True


# ---- registration ----

# The policy family's registration in its fixed order (names of families not built yet are
# skipped below, so the check covers whatever is registered).
REGISTRATION = [
    "DECOMPOSED_SCORE", "ENUM_SCORE", "RERANK_SCORE", "EMPTY_OPTIONAL_FALLBACK_K",
    "PolicyContext",
    "tool_policies()",
    "policy_context_from_values(config)",
    "effective_policy(ctx, tool_id)",
    "tool_pass_through(ctx, tool_id)",
    "batch_tool_pass_through(ctx, tool_ids)",
    "partition_catalog(data, ctx)",
    "merge_catalog(processed, pinned)",
    "catalog_needs_partition(data, ctx)",
    "catalog_needs_pruned_recompose(data, ctx)",
    "request_pass_through(ctx, tools)",
    "full_pass_through(ctx)",
    "is_decomposed_tool_root_chunk(item)",
    "is_decomposed_optional_property_chunk(item)",
    "filter_recompose_json_entries(json_list, ctx, rerank_score=None, llm_selected_paths=None)",
    "mitigate_empty_optional_properties(entries, catalog_index, ctx, post_rerank_scored, pipeline)",
    "ensure_root_json_for_surviving_tools(entries, build_catalog)",
    "json_entries_for_recompose(data, pinned, build_catalog, post_rerank_scored, ctx, catalog_and_pipeline)",
    "append_description_reinstate_entries(entries, build_catalog, catalog_index, ctx)",
    "needs_description_reinstate(ctx)",
    "is_description_policy(policy)",
    "scoring_policy(policy)",
    "drop_recomposed_tools_with_empty_properties(tools, catalog_index, ctx)",
    "extract_json_catalog_document(item)",
    "extract_md_catalog_document(item)",
    "write_catalog_index(index, output_dir=None, prune=None)",
    "CatalogBuilder",
    "root_tool_id_from_chunk(item)",
    "is_non_system_tool_id(tool_id)",
    "is_system_tool_id(tool_id)",
    "chunk_tool_id(item)",
    "is_system_chunk(item)",
    "is_non_system_chunk(item)",
    "is_system_root_chunk(item)",
    "is_mcp_root_chunk(item)",
    "is_system_optional_chunk(item)",
    "is_mcp_optional_chunk(item)",
    "classify_optional_chunks_batch(items)",
    "stash_system_tools(tools)",
    "restore_system_tools(stash)",
    "stash_mcp_tools(tools)",
    "restore_mcp_tools(stash)",
    "merge_tools_preserving_order(original, pruned_by_name, stashed_by_name)",
    "split_anthropic_tools(tools)",
    "entries_for_policy(ctx, all_entries)",
    "tools_for_catalog(ctx, tools)",
    "system_required_enum_values(data)",
    "mcp_required_enum_values(data)",
    "required_enum_values_by_tool(data)",
    "optional_leaf_survived_rerank(item, ctx, rerank_score=None, llm_selected_paths=None)",
    "needs_partition(ctx)",
    "needs_pruned_recompose(ctx)",
    "system_tools_pass_through(ctx)",
    "mcp_tools_pass_through(ctx)",
    "anthropic_tool_is_system(tool)",
    "anthropic_tool_is_mcp(tool)",
    "direct_root_optional_chunks_for_tool(items, tool_id)",
    "root_chunk_properties_empty(item)",
    "tool_id_has_empty_decomposed_root(catalog_index, tool_id)",
    "tool_id_had_empty_original_root_properties(catalog_index, tool_id)",
    "is_direct_root_optional_property_chunk(item)",
    "extract_document_text(item)",
    "extract_level_info(item)",
]
BUILT_HERE = {
    "PolicyContext", "tool_policies", "policy_context_from_values", "effective_policy", "tool_pass_through",
    "batch_tool_pass_through", "partition_catalog", "merge_catalog", "catalog_needs_partition",
    "request_pass_through", "full_pass_through", "is_decomposed_tool_root_chunk",
    "is_decomposed_optional_property_chunk", "scoring_policy", "root_tool_id_from_chunk", "is_non_system_tool_id",
    "is_system_tool_id", "chunk_tool_id", "is_system_chunk", "is_non_system_chunk", "is_system_root_chunk",
    "is_mcp_root_chunk", "is_system_optional_chunk", "is_mcp_optional_chunk", "stash_system_tools",
    "restore_system_tools", "stash_mcp_tools", "restore_mcp_tools", "merge_tools_preserving_order",
    "split_anthropic_tools", "entries_for_policy", "tools_for_catalog", "system_required_enum_values",
    "mcp_required_enum_values", "required_enum_values_by_tool", "needs_partition", "system_tools_pass_through",
    "mcp_tools_pass_through", "anthropic_tool_is_system", "anthropic_tool_is_mcp",
    "is_direct_root_optional_property_chunk",
}


# The whole module in registration order: the body's own names, then the seven registration
# functions (policies, page index, cohesion chunker, BM25 search, tokens, caches, pipelines).
ATTRIBUTES = ["DECOMPOSED_SCORE", "ENUM_SCORE", "RERANK_SCORE", "EMPTY_OPTIONAL_FALLBACK_K"]
BODY = ["get_version", *ATTRIBUTES, "configure_runtime_defaults", "runtime_decomposed_score", "runtime_enum_score",
        "runtime_rerank_score", "runtime_empty_optional_fallback_k", "runtime_default_system_policy",
        "runtime_default_mcp_policy", "resolve_build_catalog", "retrieve_catalog_tool_count", "catalog_tool_count",
        "build_catalog_index", "anthropic_tools_to_catalog_entries", "build_catalog_from_tools", "prepare_tool_entry",
        "anthropic_tool_to_catalog_entry", "truncate_description", "retrieve_core", "load_catalog",
        "chunk_survivor_key", "removed_chunks", "to_decomposed_key", "tool_id_from_decomposed_rel",
        "get_root_tool_key", "collect_enums", "configure_path_constants", "path_md_ext", "path_json_ext",
        "path_decomposed_prefix", "path_decomposed_root", "path_catalog_prefix", "path_builder_memory_only",
        "path_default_catalog_dir", "path_write_catalog_prune", "catalog_index_to_catalog_dict",
        "catalog_index_tool_schema_metadata", "DecomposedCatalog", "NativeCatalogIndex", "retrieve_tools"]
PAGEINDEX = ["build_skills_index", "write_skills_index", "load_skills_index_from_dir", "load_skills_index_from_entry",
             "repair_skill_chunks", "repair_skill_variant_chunks", "build_page_index_only",
             "build_page_index_for_file", "build_skills_index_for_file", "build_chunk_variant", "page_index_valid",
             "chunk_variant_valid", "load_merged_skill_document_json", "finalize_skill_document_json",
             "update_skill_document_source_path", "skills_index_from_decomposed_dir", "md_to_tree",
             "get_skill_document", "get_skill_structure", "get_skill_line_content_from_spec",
             "get_skill_line_content", "get_skill_content_retrieve_result", "reconstruct_skill_markdown",
             "write_reconstructed_skill", "parse_skill_chunk_ids", "parse_skill_node_ids",
             "token_count_from_decomposed_frontmatter", "ReconstructOptions", "SkillsBuilder"]
REST = ["bm25_cohesion_chunk",
        "configure_bm25_defaults", "bm25_catalog_fingerprint", "bm25_score_catalog", "bm25_frontmatter_gate",
        "bm25_search_skill_chunks", "exp_similarity", "batch_reconstruct_skill_matches", "greedy_select_skill_items",
        "count_tokens", "count_tokens_batch", "count_json_tokens", "configure_tokenizer_defaults",
        "tools_catalog_content_hash", "ensure_tool_catalog", "ensure_tool_catalog_from_entries",
        "ensure_skills_registry", "configure_memory_cache",
        "prune_catalog_bm25_and_retrieve", "recompose_and_retrieve_tools", "classify_and_count_catalog",
        "search_skills_and_select", "build_skill_node_catalog", "coordinate_bm25_prune"]
CLASSES = {"DecomposedCatalog", "NativeCatalogIndex", "PolicyContext", "CatalogBuilder", "ReconstructOptions",
           "SkillsBuilder"}


def _name(entry):
    return entry.split("(")[0]


def test_registration_order_and_signatures():
    names = [_name(e) for e in REGISTRATION]
    assert len(names) == 4 + 2 + 61
    assert BUILT_HERE <= set(names) and BUILT_HERE <= set(dir(native))
    present = [n for n in names if hasattr(native, n)]
    # The block starts where the attributes are set the second time.
    start = [i for i, n in enumerate(native.__all__) if n == "DECOMPOSED_SCORE"][1]
    assert native.__all__[start:start + len(present)] == present
    for entry in REGISTRATION:
        obj = getattr(native, _name(entry), None)
        if "(" in entry and obj is not None:
            assert obj.__doc__ is None
            assert _name(entry) + str(inspect.signature(obj)) == entry


def test_module_names_follow_the_registration_tables():
    table = BODY + [_name(e) for e in REGISTRATION] + PAGEINDEX + REST
    names = [n for n in table if n not in ATTRIBUTES]
    assert len(names) == len(set(names)) == 149 + 6
    assert CLASSES <= set(names)
    # Every name at its place and nothing else (in a fresh interpreter: configure_runtime_defaults
    # appends the attributes again): 149 functions and 6 classes.
    fresh = json.loads(run_fresh("import json, tavik_indexer._native as m; print(json.dumps(m.__all__))").stdout)
    assert fresh == table
    for name in names:
        assert isinstance(getattr(native, name), type) is (name in CLASSES)
    assert sum(callable(getattr(native, n)) and not isinstance(getattr(native, n), type) for n in names) == 149
    # The same over the module's own list: 149 functions that are not classes, the 6 classes,
    # and nothing else but the attributes.
    every = set(native.__all__)
    functions = {n for n in every if callable(getattr(native, n)) and not isinstance(getattr(native, n), type)}
    classes = {n for n in every if isinstance(getattr(native, n), type)}
    assert len(functions) == 149 and classes == CLASSES
    assert every - functions - classes == set(ATTRIBUTES)


def test_functions_accept_keywords():
    ctx = native.PolicyContext()
    assert native.effective_policy(tool_id="mcp__a", ctx=ctx) == "prune_all"
    assert native.merge_catalog(pinned={}, processed={"json": []}) == {"json": []}
    assert native.tools_for_catalog(tools=[{"name": "a"}], ctx=ctx) == [{"name": "a"}]
