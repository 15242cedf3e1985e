"""Writes src/tavik_indexer/_native.pyi from the built module (run by `make stub`).

Names, parameter kinds and defaults come from the module itself (the text signature of every
function, class and method), so the stub cannot drift from them without the stub test failing.
Types come from the tables below where the module's documentation fixes them: by function, then
by parameter name for the arguments that mean the same everywhere (a policy context, a catalog
index, a query). JSON-like values whose shape the caller decides stay `Any`. The typing-only
names (TypedDicts, Literals, aliases) and the docstrings of the main calls live in
cmake/native_stub_types.py and cmake/native_stub_docs.py.

Usage: python cmake/native_stub.py [output.pyi]   (imports tavik_indexer._native)
"""
import inspect
import pathlib
import sys

import tavik_indexer._native as native

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from native_stub_docs import DOCSTRINGS  # noqa: E402
from native_stub_types import PRELUDE  # noqa: E402

# Parameters that mean the same in every function that has them (unless the function's own
# table below says otherwise). A parameter whose default is None also takes None.
PARAMETER_TYPES: dict[str, str] = {
    "ctx": "PolicyContextArg",
    "scoring_ctx": "PolicyContextArg",
    "output_ctx": "PolicyContextArg",
    "catalog_index": "CatalogIndexArg",
    "query": "str",
    "tool_id": "str",
    # A chunk item of catalog data, and lists of them.
    "item": "CatalogItem",
    "items": "Sequence[CatalogItem]",
    "entries": "Sequence[CatalogItem]",
    "json_list": "Sequence[CatalogItem]",
    # Catalog data.
    "data": "CatalogData",
    "build_catalog": "CatalogData",
    # Tool definitions as they go in.
    "tool": "ToolDefinition",
    "tools": "Sequence[ToolDefinition]",
    # Skills indexes and their settings.
    "index_or_docs": "SkillsIndexArg",
    "doc_id": "str",
    "line_num_specs": "Texts | None",
    "node_id_specs": "Texts | None",
    "chunk_id_specs": "Texts | None",
    "options": "ReconstructOptionsArg | None",
    "llm_selected_paths": "Iterable[str] | None",
}
# Functions whose `config` is page-index settings (None: the defaults).
PAGE_INDEX_CONFIG = {"config": "PageIndexSettings | None"}

# Result type, then the types of named parameters (the rest are Any).
J = "dict[str, Any]"
FUNCTION_TYPES: dict[str, tuple[str, dict[str, str]]] = {
    "get_version": ("str", {}),
    "configure_runtime_defaults": ("None", {
        "decomposed_score": "float", "enum_score": "float", "rerank_score": "float",
        "empty_optional_fallback_k": "int", "default_system_policy": "ToolPolicyName", "default_mcp_policy": "ToolPolicyName"}),
    "runtime_decomposed_score": ("float", {}),
    "runtime_enum_score": ("float", {}),
    "runtime_rerank_score": ("float", {}),
    "runtime_empty_optional_fallback_k": ("int", {}),
    "runtime_default_system_policy": ("str", {}),
    "runtime_default_mcp_policy": ("str", {}),
    "retrieve_catalog_tool_count": ("int", {}),
    "catalog_tool_count": ("int", {}),
    "build_catalog_index": ("CatalogIndexDict", {"tools": "Sequence[CatalogEntry]", "all_enums": "Sequence[Any]"}),
    "anthropic_tools_to_catalog_entries": ("ToolEntries", {}),
    "build_catalog_from_tools": ("CatalogIndexDict", {}),
    "anthropic_tool_to_catalog_entry": ("CatalogEntry | None", {}),
    "prepare_tool_entry": ("CatalogEntry", {"server_name": "str", "name": "str", "description": "str",
                                           "input_schema": "Mapping[str, Any]"}),
    "truncate_description": ("str", {"description": "str", "max_tokens": "int"}),
    "retrieve_core": ("list[RecomposedTool]", {
        "data": "CatalogData | Sequence[CatalogItem]", "store_json_files": "Mapping[str, Any]",
        "survivor_json_files": "Mapping[str, Any]", "apply_decomposed_score_filter": "bool",
        "policy_options": "RetrievePolicyOptions | None"}),
    "load_catalog": ("CatalogData", {"dir_path": "str"}),
    "chunk_survivor_key": ("str | None", {"section": "str"}),
    "removed_chunks": ("CatalogData", {"full_catalog": "CatalogData", "surviving": "CatalogData",
                                      "apply_decomposed_score_filter": "bool"}),
    "resolve_build_catalog": ("CatalogData", {"catalog": "CatalogIndexArg | CatalogData", "survivor_data": "CatalogData"}),
    "to_decomposed_key": ("str | None", {"file_path": "str"}),
    "tool_id_from_decomposed_rel": ("str", {"rel_path": "str"}),
    "get_root_tool_key": ("str | None", {"file_path": "str"}),
    "collect_enums": ("list[Any]", {"schema": "Any"}),
    "configure_path_constants": ("None", {
        "md_ext": "str", "json_ext": "str", "decomposed_prefix": "str", "decomposed_root": "str",
        "catalog_prefix": "str", "default_catalog_dir": "str", "builder_flags": "tuple[bool, bool]"}),
    "path_md_ext": ("str", {}),
    "path_json_ext": ("str", {}),
    "path_decomposed_prefix": ("str", {}),
    "path_decomposed_root": ("str", {}),
    "path_catalog_prefix": ("str", {}),
    "path_builder_memory_only": ("bool", {}),
    "path_default_catalog_dir": ("str", {}),
    "path_write_catalog_prune": ("bool", {}),
    "catalog_index_to_catalog_dict": ("CatalogData", {"index": "CatalogIndexArg", "catalog_prefix": "str | None"}),
    "catalog_index_tool_schema_metadata": (J, {"index": "CatalogIndexArg"}),
    "retrieve_tools": ("list[RecomposedTool]", {"catalog": "CatalogIndexArg", "apply_decomposed_score_filter": "bool",
                                                "preserve_values": "Texts | None"}),
    # Tool policies.
    "tool_policies": ("list[ToolPolicyName]", {}),
    "scoring_policy": ('Literal["always_include", "prune_optional", "prune_all"]', {"policy": "str"}),
    "effective_policy": ("ToolPolicyName", {}),
    "policy_context_from_values": ("PolicyContext", {"config": "PolicyConfig | None"}),
    "chunk_tool_id": ("str", {}),
    "root_tool_id_from_chunk": ("str", {}),
    "is_system_tool_id": ("bool", {"tool_id": "str"}),
    "is_non_system_tool_id": ("bool", {"tool_id": "str"}),
    **{name: ("bool", {}) for name in (
        "is_system_chunk", "is_non_system_chunk", "is_system_root_chunk", "is_mcp_root_chunk",
        "is_system_optional_chunk", "is_mcp_optional_chunk", "is_decomposed_tool_root_chunk",
        "is_decomposed_optional_property_chunk", "is_direct_root_optional_property_chunk",
        "anthropic_tool_is_system", "anthropic_tool_is_mcp", "request_pass_through", "full_pass_through",
        "system_tools_pass_through", "mcp_tools_pass_through", "catalog_needs_partition", "needs_partition",
        "needs_pruned_recompose", "catalog_needs_pruned_recompose", "needs_description_reinstate",
        "root_chunk_properties_empty")},
    "tool_pass_through": ("bool", {"tool_id": "str"}),
    "batch_tool_pass_through": ("list[bool]", {"tool_ids": "Texts"}),
    "partition_catalog": ("tuple[CatalogData, CatalogData]", {}),
    "merge_catalog": ("CatalogData", {"processed": "CatalogData", "pinned": "CatalogData"}),
    "system_required_enum_values": ("list[str]", {}),
    "mcp_required_enum_values": ("list[str]", {}),
    "required_enum_values_by_tool": ("dict[str, list[str]]", {}),
    "stash_mcp_tools": ("list[ToolDefinition]", {}),
    "stash_system_tools": ("list[ToolDefinition]", {}),
    "restore_mcp_tools": ("list[ToolDefinition]", {"stash": "Sequence[ToolDefinition]"}),
    "restore_system_tools": ("list[ToolDefinition]", {"stash": "Sequence[ToolDefinition]"}),
    "split_anthropic_tools": ("tuple[list[ToolDefinition], list[ToolDefinition]]", {}),
    "tools_for_catalog": ("list[ToolDefinition]", {}),
    "entries_for_policy": ("list[CatalogEntry]", {"all_entries": "Sequence[CatalogEntry]"}),
    "merge_tools_preserving_order": ("list[ToolDefinition | RecomposedTool]", {
        "original": "Sequence[ToolDefinition]", "pruned_by_name": "Mapping[str, ToolDefinition | RecomposedTool]",
        "stashed_by_name": "Mapping[str, ToolDefinition | RecomposedTool]"}),
    "filter_recompose_json_entries": ("list[CatalogItem]", {"rerank_score": "float | None"}),
    "optional_leaf_survived_rerank": ("bool", {"rerank_score": "float | None"}),
    "classify_optional_chunks_batch": ("OptionalChunkFlags", {}),
    "ensure_root_json_for_surviving_tools": ("list[CatalogItem]", {}),
    "json_entries_for_recompose": ("list[CatalogItem]", {
        "pinned": "CatalogData | None", "post_rerank_scored": "CatalogData | None",
        "catalog_and_pipeline": "tuple[CatalogIndexArg, Texts]"}),
    "is_description_policy": ("bool", {"policy": "str"}),
    "append_description_reinstate_entries": ("list[CatalogItem]", {}),
    "mitigate_empty_optional_properties": ("list[CatalogItem]", {"post_rerank_scored": "CatalogData | None",
                                                                 "pipeline": "Texts"}),
    "tool_id_has_empty_decomposed_root": ("bool", {"tool_id": "str"}),
    "tool_id_had_empty_original_root_properties": ("bool", {"tool_id": "str"}),
    "direct_root_optional_chunks_for_tool": ("list[CatalogItem]", {"tool_id": "str"}),
    "drop_recomposed_tools_with_empty_properties": ("list[RecomposedTool]", {"tools": "Sequence[RecomposedTool]"}),
    # A schema document: any JSON value.
    "extract_level_info": ("list[str]", {"item": "Any"}),
    "extract_document_text": ("str | None", {"item": "Any"}),
    "extract_md_catalog_document": ("str | None", {}),
    "extract_json_catalog_document": ("str | None", {}),
    "write_catalog_index": ("None", {"index": "CatalogIndexArg", "output_dir": "str | None", "prune": "bool | None"}),
    # Tokens.
    "count_tokens": ("int", {"text": "str"}),
    "count_tokens_batch": ("list[int]", {"texts": "Texts"}),
    "count_json_tokens": ("int", {"obj": "Any"}),
    "configure_tokenizer_defaults": ("None", {"encoding": "str | None", "allowed_special": "str | None"}),
    # Skills page index.
    "md_to_tree": ("MdTree", {"markdown_content": "str", "source_path": "str", **PAGE_INDEX_CONFIG}),
    "build_skills_index": ("SkillsIndexDict", {"skill_dirs": "Texts", **PAGE_INDEX_CONFIG}),
    "build_page_index_only": ("SkillsIndexDict", {"skill_dirs": "Texts", **PAGE_INDEX_CONFIG}),
    "build_page_index_for_file": ("SkillsIndexDict", {"source_path": "str", **PAGE_INDEX_CONFIG}),
    "build_skills_index_for_file": ("SkillsIndexDict", {"source_path": "str", "pipeline": "str", "params_hash": "str",
                                                        **PAGE_INDEX_CONFIG}),
    "build_chunk_variant": ("SkillsIndexDict", {"entry_dir": "str", "doc_id": "str", "pipeline": "str",
                                                "params_hash": "str", **PAGE_INDEX_CONFIG}),
    "repair_skill_variant_chunks": ("None", {"entry_dir": "str", "doc_id": "str", "pipeline": "str",
                                             "params_hash": "str", **PAGE_INDEX_CONFIG}),
    "repair_skill_chunks": ("None", {"entry_dir": "str", "doc_id": "str", **PAGE_INDEX_CONFIG}),
    "page_index_valid": ("bool", {"entry_dir": "str", "content_sha256": "str"}),
    "chunk_variant_valid": ("bool", {"entry_dir": "str", "doc_id": "str", "pipeline": "str", "params_hash": "str"}),
    # index_params: stored as given (any JSON value).
    "finalize_skill_document_json": ("SkillDocument", {"entry_dir": "str", "doc_id": "str", "pipeline": "str",
                                                       "index_params": "Any", "source_path": "str",
                                                       "content_sha256": "str | None", "built_at": "str | None"}),
    "load_merged_skill_document_json": ("SkillDocument", {"entry_dir": "str", "doc_id": "str", "chunk_dir": "str | None"}),
    "update_skill_document_source_path": ("SkillDocument", {"entry_dir": "str", "doc_id": "str", "source_path": "str"}),
    "load_skills_index_from_entry": ("SkillsIndexDict", {"entry_dir": "str", "doc_id": "str", "chunk_dir": "str | None"}),
    "load_skills_index_from_dir": ("SkillsIndexDict", {"catalog_dir": "str"}),
    "skills_index_from_decomposed_dir": ("SkillsIndexDict", {"dir": "str"}),
    "write_skills_index": ("None", {"index": "SkillsIndexDict", "output_dir": "str"}),
    "get_skill_document": ("Any", {"documents": "Mapping[str, SkillDocument]"}),
    "get_skill_structure": ("Any", {"documents": "Mapping[str, SkillDocument]"}),
    "get_skill_line_content_from_spec": ("Any", {"line_num_spec": "str"}),
    "reconstruct_skill_markdown": ("ReconstructedSkill", {}),
    "write_reconstructed_skill": ("str", {"catalog_dir": "str"}),
    "parse_skill_node_ids": ("list[int]", {"spec": "str"}),
    "parse_skill_chunk_ids": ("list[int]", {"spec": "str"}),
    "token_count_from_decomposed_frontmatter": ("int | None", {"content": "str"}),
    # BM25 scoring, cohesion chunking, skills search.
    "bm25_cohesion_chunk": ("list[Any]", {"text": "str", "config": "CohesionSettings | None"}),
    "bm25_catalog_fingerprint": ("str", {}),
    "exp_similarity": ("float", {"raw": "float"}),
    "classify_and_count_catalog": (J, {"catalog_data": "CatalogData"}),
    "bm25_score_catalog": ("CatalogData", {"query": "str", "prune_json_threshold": "float | None",
                                   "prune_md_threshold": "float | None", "prune_enums": "bool",
                                   "json_normalize": "str"}),
    "bm25_frontmatter_gate": (J, {"entries": "SkillEntries", "query": "str", "upper_limit": "float"}),
    "bm25_search_skill_chunks": (J, {"entries": "SkillEntries", "query": "str", "threshold": "float",
                                     "excluded": "SkillEntries | None"}),
    "batch_reconstruct_skill_matches": ("list[SkillMatch]", {"groups": "Sequence[SkillMatchGroup]"}),
    "greedy_select_skill_items": (J, {"survivors": "Sequence[SkillCandidate]", "item_kind": "str", "max_tokens": "int"}),
    # Caches.
    "tools_catalog_content_hash": ("str", {"tools": "Sequence[ToolDefinition] | ToolDefinition", "policy_fingerprint": "str"}),
    "ensure_tool_catalog": ("ToolCatalogResult", {"policy_fingerprint": "str", "tools_root": "str",
                                                  "policy": "CachePolicyName | None"}),
    # enums: read and not used.
    "ensure_tool_catalog_from_entries": ("ToolCatalogResult", {
        "entries": "Sequence[CatalogEntry]", "enums": "Sequence[Any]", "policy_fingerprint": "str", "tools_root": "str",
        "policy": "CachePolicyName | None"}),
    "ensure_skills_registry": ("list[SkillEntryRef]", {
        "source_paths": "SkillSources", "catalog_root": "str",
        "pageindex_config": "PageIndexSettings | None", "pipeline": "str", "index_params_hash": "str",
        "policy": "CachePolicyName | None"}),
    "configure_memory_cache": ("None", {"config": "MemoryCacheSettings | None"}),
    # Request pipelines.
    "prune_catalog_bm25_and_retrieve": ("ToolsResult", {"catalog_data": "CatalogData", "options": "ToolsOptions | None"}),
    "search_skills_and_select": ("SkillsResult", {"entries": "SkillEntries", "options": "SkillsOptions | None"}),
    # post_rerank: read and not used.
    "recompose_and_retrieve_tools": ("list[RecomposedTool]", {
        "post_rerank": "CatalogData | None", "post_rerank_scored": "CatalogData | None", "pinned": "CatalogData | None",
        "pipeline": "Texts"}),
    "build_skill_node_catalog": ("list[dict[str, Any]]", {"entries": "SkillEntries"}),
    "coordinate_bm25_prune": ("CoordinateResult", {
        "skills_entries": "SkillEntries", "catalog_data": "CatalogData", "options": "CoordinateOptions | None"}),
    "configure_bm25_defaults": ("None", {
        "index_dir": "str | None", "stem_language": "str | None", "stopwords": "str | None",
        "use_stopwords": "bool | None", "k1": "float | None", "b": "float | None", "mmap": "bool | None"}),
}

# Per class: method name -> (result, parameter types); "__new__" is the constructor.
# Attributes: name -> (type, writable).
METHOD_TYPES: dict[str, dict[str, tuple[str, dict[str, str]]]] = {
    "CatalogBuilder": {
        "__new__": ("None", {"memory_only": "bool | None", "output_dir": "str | None"}),
        "add_tool": ("None", {"entry": "CatalogEntry"}),
        "build_index": ("CatalogIndexDict", {}),
        "write_catalog": ("CatalogIndexDict", {}),
        "to_catalog_dict": ("CatalogData", {"catalog_prefix": "str | None"}),
        "get_tool_info": ("CatalogEntry | None", {"server_name": "str", "tool_name": "str"}),
    },
    "DecomposedCatalog": {
        "from_catalog_index": ("DecomposedCatalog", {"index": "CatalogIndexArg"}),
        "from_catalog_dict": ("DecomposedCatalog", {"data": "CatalogData"}),
        "has_json": ("bool", {"key": "str"}),
        "get_json": ("Any", {"key": "str"}),
    },
    "NativeCatalogIndex": {
        "from_parts": ("NativeCatalogIndex", {"tools": "Sequence[CatalogEntry]", "files": "Mapping[str, str]"}),
        "tool_schema_metadata": (J, {}),
    },
    "PolicyContext": {
        "__new__": ("None", {"system_policy": "ToolPolicyName | None", "mcp_policy": "ToolPolicyName | None"}),
    },
    "ReconstructOptions": {
        "__new__": ("None", {"keep_all_headers": "bool"}),
    },
    "SkillsBuilder": {
        "__new__": ("None", {"memory_only": "bool", "output_dir": "str | None"}),
        "build_from_dirs": ("SkillsIndexDict", {"skill_dirs": "Texts", **PAGE_INDEX_CONFIG}),
        "build_from_file": ("SkillsIndexDict", {"source_path": "str", **PAGE_INDEX_CONFIG}),
        "write_catalog": ("SkillsIndexDict", {}),
        "to_skills_index_json": ("dict[str, dict[str, SkillDocument]]", {}),
        "to_skills_dict": (J, {}),
    },
}
ATTRIBUTE_TYPES: dict[str, dict[str, tuple[str, bool]]] = {
    "NativeCatalogIndex": {"tools": ("list[CatalogEntry]", False), "files": ("dict[str, str]", False)},
    "PolicyContext": {"system_policy": ("ToolPolicyName", True), "mcp_policy": ("ToolPolicyName", True),
                      "per_tool": ("dict[str, ToolPolicyName]", True), "tool_kind": ("ToolKindName | None", True)},
    "ReconstructOptions": {"keep_all_headers": ("bool", True)},
}


def parameters(sig: inspect.Signature, types: dict[str, str], first: str | None) -> str:
    out = []
    if first:
        out.append(first)
    seen_star = False
    for p in sig.parameters.values():
        if p.kind is inspect.Parameter.KEYWORD_ONLY and not seen_star:
            out.append("*")
            seen_star = True
        t = types.get(p.name) or PARAMETER_TYPES.get(p.name, "Any")
        if p.default is None and t != "Any" and "None" not in t.split(" | "):
            t += " | None"
        text = f"{p.name}: {t}"
        if p.default is not inspect.Parameter.empty:
            text += f" = {p.default!r}"
        out.append(text)
    return ", ".join(out)


def function_line(name: str, sig: inspect.Signature, result: str, types: dict[str, str], first: str | None = None,
                  indent: str = "", doc: str | None = None) -> str:
    head = f"{indent}def {name}({parameters(sig, types, first)}) -> {result}:"
    if not doc:
        return head + " ..."
    return "\n".join([head, *doc_lines(doc, indent + "    ")])


def doc_lines(doc: str, indent: str) -> list[str]:
    lines = doc.strip("\n").splitlines()
    if len(lines) == 1:
        return [f'{indent}"""{lines[0]}"""']
    return [f'{indent}"""{lines[0]}', *(indent + line if line else "" for line in lines[1:]), f'{indent}"""']


def method_signature(cls: type, name: str) -> inspect.Signature:
    # Methods report "(self, /, ...)": drop self, keep the rest as the module states it.
    sig = inspect.signature(getattr(cls, name))
    params = list(sig.parameters.values())
    if params and params[0].name == "self":
        params = params[1:]
    return sig.replace(parameters=params)


def class_lines(cls: type) -> list[str]:
    name = cls.__name__
    types = METHOD_TYPES.get(name, {})
    attrs = ATTRIBUTE_TYPES.get(name, {})
    # The classes are final (no subclassing) and built by __new__ (their __init__ is object's).
    lines = ["@final", f"class {name}:"]
    if name in DOCSTRINGS:
        lines += doc_lines(DOCSTRINGS[name], "    ")
    members = [(k, v) for k, v in vars(cls).items() if not k.startswith("__")]
    for k, v in members:
        if type(v).__name__ == "getset_descriptor":
            t, writable = attrs.get(k, ("Any", True))
            if writable:
                lines.append(f"    {k}: {t}")
            else:
                lines += ["    @property", f"    def {k}(self) -> {t}: ..."]
    if "__new__" in vars(cls):
        result, ptypes = types.get("__new__", ("None", {}))
        lines.append(function_line("__new__", inspect.signature(cls), name, ptypes, "cls", "    "))
    for k, v in members:
        kind = type(v).__name__
        result, ptypes = types.get(k, ("Any", {}))
        if kind == "classmethod_descriptor":
            lines += ["    @classmethod", function_line(k, inspect.signature(getattr(cls, k)), result, ptypes, "cls", "    ",
                                                  DOCSTRINGS.get(f"{name}.{k}"))]
        elif kind == "method_descriptor":
            lines.append(function_line(k, method_signature(cls, k), result, ptypes, "self, /", "    "))
    return lines


def stub_text() -> str:
    # Each name once: the module appends the four runtime-default attributes to __all__ again
    # whenever it refreshes them.
    names = list(dict.fromkeys(native.__all__))
    lines = [
        '"""Type information for tavik_indexer._native (generated by cmake/native_stub.py: `make stub`)."""',
        "from collections.abc import Iterable, Mapping, Sequence",
        "from typing import Any, Literal, NotRequired, Protocol, Required, TypeAlias, TypedDict, final",
        "",
        *PRELUDE.strip("\n").splitlines(),
        "",
        "# ---- The module ----",
        "",
        "__all__: list[str] = [",
        *(f"    {name!r}," for name in names),
        "]",
        "",
    ]
    for name in names:
        obj = getattr(native, name)
        if isinstance(obj, (int, float)) and not callable(obj):
            lines.append(f"{name}: {type(obj).__name__}")
    for name in names:
        obj = getattr(native, name)
        if isinstance(obj, type):
            lines += ["", *class_lines(obj)]
    lines.append("")
    for name in names:
        obj = getattr(native, name)
        if callable(obj) and not isinstance(obj, type):
            result, types = FUNCTION_TYPES.get(name, ("Any", {}))
            lines.append(function_line(name, inspect.signature(obj), result, types, doc=DOCSTRINGS.get(name)))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    default = pathlib.Path(__file__).resolve().parents[1] / "src" / "tavik_indexer" / "_native.pyi"
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    target.write_text(stub_text())
    print(f"wrote {target}")
