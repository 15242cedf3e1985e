"""The shipped type stub names what the module has, with the same parameters.

The stub is read from the package folder the tests import (the installed wheel, or the source
tree under an editable install), so a wheel without its stub or py.typed fails here too.
"""
import ast
import importlib.util
import inspect
import pathlib
import re

import pytest

import tavik_indexer
from native_loader import load_native

native = load_native()
PACKAGE = pathlib.Path(tavik_indexer.__file__).parent
STUB = ast.parse((PACKAGE / "_native.pyi").read_text())

KIND = {
    "posonlyargs": inspect.Parameter.POSITIONAL_ONLY,
    "args": inspect.Parameter.POSITIONAL_OR_KEYWORD,
    "kwonlyargs": inspect.Parameter.KEYWORD_ONLY,
}
NO_DEFAULT = "<none>"


def stub_params(fn: ast.FunctionDef, drop_first: bool) -> list[tuple]:
    a = fn.args
    assert a.vararg is None and a.kwarg is None, fn.name
    positional = [(p.arg, KIND["posonlyargs"]) for p in a.posonlyargs] + [(p.arg, KIND["args"]) for p in a.args]
    defaults = [NO_DEFAULT] * (len(positional) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    out = [(name, kind, d) for (name, kind), d in zip(positional, defaults)]
    out += [(p.arg, KIND["kwonlyargs"], NO_DEFAULT if d is None else ast.literal_eval(d))
            for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return out[1:] if drop_first else out


def real_params(sig: inspect.Signature, drop_self: bool = False) -> list[tuple]:
    params = list(sig.parameters.values())
    if drop_self and params and params[0].name == "self":
        params = params[1:]
    return [(p.name, p.kind, NO_DEFAULT if p.default is inspect.Parameter.empty else p.default) for p in params]


def stub_members(cls: ast.ClassDef) -> dict[str, ast.AST]:
    out = {}
    for node in cls.body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            out[node.target.id] = node
    return out


def decorators(fn: ast.FunctionDef) -> set[str]:
    return {d.id for d in fn.decorator_list if isinstance(d, ast.Name)}


TYPING_BASES = {"TypedDict", "Protocol"}


def typing_only(node: ast.AST) -> bool:
    # TypedDicts (also those extending another), protocols and type aliases: names for
    # annotations that the module does not have.
    if isinstance(node, ast.ClassDef):
        if any(ast.unparse(base) in TYPING_BASES for base in node.bases):
            TYPING_BASES.add(node.name)
            return True
        return False
    return isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) == "TypeAlias"


stub_functions = {n.name: n for n in STUB.body if isinstance(n, ast.FunctionDef)}
stub_classes = {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef) and not typing_only(n)}
stub_attributes = {n.target.id: n for n in STUB.body
                   if isinstance(n, ast.AnnAssign) and n.target.id != "__all__" and not typing_only(n)}
stub_typing_names = {n.name if isinstance(n, ast.ClassDef) else n.target.id: n for n in STUB.body if typing_only(n)}
real_functions = {n: getattr(native, n) for n in native.__all__
                  if callable(getattr(native, n)) and not isinstance(getattr(native, n), type)}
real_classes = {n: getattr(native, n) for n in native.__all__ if isinstance(getattr(native, n), type)}
real_attributes = {n: getattr(native, n) for n in native.__all__ if not callable(getattr(native, n))}


def test_stub_ships_with_the_package_and_names_everything():
    assert (PACKAGE / "py.typed").is_file()
    assert set(stub_functions) == set(real_functions)
    assert len(stub_functions) == 149
    assert set(stub_classes) == set(real_classes)
    assert len(stub_classes) == 6
    assert {n: ast.unparse(a.annotation) for n, a in stub_attributes.items()} == {
        n: type(v).__name__ for n, v in real_attributes.items()}
    declared_all = next(n for n in STUB.body if isinstance(n, ast.AnnAssign) and n.target.id == "__all__")
    # The module lists its runtime-default attributes again each time it refreshes them.
    assert ast.literal_eval(declared_all.value) == list(dict.fromkeys(native.__all__))
    # Names for annotations only: none of them may pass for something the module has.
    assert not {n for n in stub_typing_names if hasattr(native, n)}


README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


@pytest.mark.skipif(not README.is_file(),
                    reason="the README is in the source tree (and copied beside the wheel's tests) only")
def test_the_readme_calls_only_what_the_stub_declares():
    # Every call the README's text names in code (`name(...)`) is a function of the stub, so of
    # the module (the stub names exactly its 149 functions above).
    calls = set(re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)\(", README.read_text(encoding="utf-8"))) - {"help"}
    assert "search_skills_and_select" in calls
    assert calls - set(stub_functions) == set()


def test_function_parameters_match():
    # Names, kinds (positional, keyword-only) and default values, compared as one table.
    stub = {n: stub_params(stub_functions[n], drop_first=False) for n in real_functions}
    real = {n: real_params(inspect.signature(f)) for n, f in real_functions.items()}
    assert stub == real


@pytest.mark.parametrize("name", sorted(real_classes))
def test_class_members_match(name):
    cls = real_classes[name]
    members = stub_members(stub_classes[name])
    real = {k: v for k, v in vars(cls).items() if not k.startswith("__")}
    assert set(members) - {"__new__"} == set(real)
    # A constructor in the stub exactly when Python can construct the class.
    assert ("__new__" in members) == ("__new__" in vars(cls))
    if "__new__" in members:
        assert stub_params(members["__new__"], drop_first=True) == real_params(inspect.signature(cls))
    for k, v in real.items():
        kind = type(v).__name__
        stub = members[k]
        if kind == "getset_descriptor":
            assert isinstance(stub, ast.AnnAssign) or decorators(stub) == {"property"}, k
        elif kind == "classmethod_descriptor":
            assert decorators(stub) == {"classmethod"}, k
            assert stub_params(stub, drop_first=True) == real_params(inspect.signature(getattr(cls, k))), k
        else:
            assert kind == "method_descriptor" and not decorators(stub), k
            assert stub_params(stub, drop_first=True) == real_params(inspect.signature(getattr(cls, k)), True), k


# ---- The typing-only names against what the module takes and returns ----

def literal_values(alias: str) -> list[str]:
    node = stub_typing_names[alias].value
    assert isinstance(node, ast.Subscript) and ast.unparse(node.value) == "Literal", alias
    return list(ast.literal_eval(node.slice))


def test_policy_names_are_the_modules():
    assert literal_values("ToolPolicyName") == native.tool_policies()


def typed_dict_fields(name: str) -> dict[str, tuple[ast.expr, bool]]:
    """Key -> (annotation, required) of a TypedDict of the stub."""
    cls = stub_typing_names[name]
    total = all(not (k.arg == "total" and not ast.literal_eval(k.value)) for k in cls.keywords)
    fields = {}
    for node in cls.body:
        if not isinstance(node, ast.AnnAssign):
            continue
        ann, required = node.annotation, total
        if isinstance(ann, ast.Subscript) and ast.unparse(ann.value) in ("Required", "NotRequired"):
            required = ast.unparse(ann.value) == "Required"
            ann = ann.slice
        fields[node.target.id] = (ann, required)
    return fields


def check_shape(value, ann: ast.expr, where: str) -> None:
    """Asserts that `value` has the keys the annotation's TypedDicts give, all the way down
    (through list[...] and unions of one TypedDict with None)."""
    text = ast.unparse(ann)
    if text in stub_typing_names and isinstance(stub_typing_names[text], ast.ClassDef):
        fields = typed_dict_fields(text)
        assert isinstance(value, dict), where
        required = {k for k, (_, req) in fields.items() if req}
        assert required <= set(value) <= set(fields), (where, sorted(value), sorted(fields))
        for k, v in value.items():
            check_shape(v, fields[k][0], f"{where}[{k!r}]")
    elif isinstance(ann, ast.Subscript) and ast.unparse(ann.value) == "list" and isinstance(value, list):
        for i, item in enumerate(value):
            check_shape(item, ann.slice, f"{where}[{i}]")
    elif isinstance(ann, ast.Subscript) and ast.unparse(ann.value) == "dict" and isinstance(value, dict):
        for k, item in value.items():
            check_shape(item, ann.slice.elts[1], f"{where}[{k!r}]")
    elif isinstance(ann, ast.Subscript) and ast.unparse(ann.value) == "tuple" and isinstance(value, tuple):
        assert len(value) == len(ann.slice.elts), where
        for i, (item, part) in enumerate(zip(value, ann.slice.elts)):
            check_shape(item, part, f"{where}[{i}]")
    elif isinstance(ann, ast.BinOp) and value is not None:  # X | None
        parts = [p for p in (ann.left, ann.right) if ast.unparse(p) != "None"]
        if len(parts) == 1:
            check_shape(value, parts[0], where)


def returns(name: str) -> ast.expr:
    return stub_functions[name].returns


def method_returns(cls: str, name: str) -> ast.expr:
    return stub_members(stub_classes[cls])[name].returns


SKILL = pathlib.Path(__file__).parent.parent / "fixtures" / "skills" / "demo" / "SKILL.md"
TOOLS = [
    {"name": "get_weather", "description": "Get the weather forecast for a city.",
     "input_schema": {"type": "object", "required": ["city"], "properties": {
         "city": {"type": "string", "description": "City name"},
         "units": {"type": "string", "enum": ["celsius", "fahrenheit"], "description": "Temperature units"}}}},
    {"name": "mcp__github__create_issue", "description": "Create an issue in a GitHub repository.",
     "input_schema": {"type": "object", "required": ["title"], "properties": {
         "title": {"type": "string", "description": "Issue title"},
         "labels": {"type": "array", "items": {"type": "string"}, "description": "Labels such as bug"}}}},
]


def test_results_have_the_stubs_keys(tmp_path):
    built = native.build_catalog_from_tools(TOOLS)
    check_shape(built, returns("build_catalog_from_tools"), "build_catalog_from_tools")
    index = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    catalog = native.catalog_index_to_catalog_dict(index)
    check_shape(catalog, returns("catalog_index_to_catalog_dict"), "catalog_index_to_catalog_dict")
    refs = native.ensure_skills_registry([str(SKILL)], str(tmp_path), None, "bm25", "default", None)
    assert refs
    check_shape(refs, returns("ensure_skills_registry"), "ensure_skills_registry")
    entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter")) for r in refs]
    query = "install the demo on linux and open a github issue with the weather in celsius"
    ctx = {"system_policy": "prune_optional", "mcp_policy": "prune_all"}
    # Every optional key given, the gate and the budget on, so that every part of the results shows.
    skills_options = {"threshold": 0.0, "max_tokens": 2000, "frontmatter_upper_limit": 2.0, "item_kind": "chunk"}
    tools_options = {"score_tool": 0.0, "score_tool_enum": 0.0, "prune_enums": True, "pipeline": ["bm25"]}
    for key, value in {"SkillsOptions": skills_options, "ToolsOptions": tools_options}.items():
        assert set(value) == set(typed_dict_fields(key)), key
    result = native.coordinate_bm25_prune(entries, catalog, catalog, index, query, ctx, ctx,
                                          {"skills": skills_options, "tools": tools_options})
    assert result["skills"]["matches"] and result["skills"]["budget_trace"] and result["skills"]["frontmatter_trace"]["rows"]
    assert result["tools"]["tools"]
    check_shape(result, returns("coordinate_bm25_prune"), "coordinate_bm25_prune")
    check_shape(native.search_skills_and_select(entries, query, skills_options), returns("search_skills_and_select"),
                "search_skills_and_select")
    check_shape(native.prune_catalog_bm25_and_retrieve(catalog, catalog, index, query, ctx, ctx, tools_options),
                returns("prune_catalog_bm25_and_retrieve"), "prune_catalog_bm25_and_retrieve")


GENERATOR = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "native_stub.py"


@pytest.mark.skipif(not GENERATOR.is_file(), reason="the stub's generator is in the source tree only")
def test_stub_is_what_make_stub_writes():
    spec = importlib.util.spec_from_file_location("native_stub", GENERATOR)
    generator = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generator)
    assert generator.stub_text() == (PACKAGE / "_native.pyi").read_text()


def test_helper_results_have_the_stubs_keys(tmp_path):
    # The helpers' results that the stub gives TypedDicts, from one small catalog and skill.
    ctx = {"system_policy": "prune_optional", "mcp_policy": "prune_all"}
    check_shape(native.anthropic_tools_to_catalog_entries(TOOLS), returns("anthropic_tools_to_catalog_entries"), "entries")
    built = native.build_catalog_from_tools(TOOLS)
    index = native.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    catalog = native.catalog_index_to_catalog_dict(index)
    scored = native.bm25_score_catalog(catalog, "weather in celsius")
    results = {
        "bm25_score_catalog": scored,
        "partition_catalog": native.partition_catalog(scored, ctx),
        "filter_recompose_json_entries": native.filter_recompose_json_entries(scored["json"], ctx),
        "ensure_root_json_for_surviving_tools": native.ensure_root_json_for_surviving_tools(scored["json"][:1], catalog),
        "json_entries_for_recompose": native.json_entries_for_recompose(scored, None, catalog, None, ctx, (index, ["bm25"])),
        "append_description_reinstate_entries": native.append_description_reinstate_entries(
            scored["json"], catalog, index, {"system_policy": "prune_optional_descriptions"}),
        "classify_optional_chunks_batch": native.classify_optional_chunks_batch(scored["json"]),
        "retrieve_tools": native.retrieve_tools(scored, index, ctx=ctx),
        "recompose_and_retrieve_tools": native.recompose_and_retrieve_tools(
            scored, catalog, index, None, None, None, ["bm25"], ctx, ctx),
        "removed_chunks": native.removed_chunks(catalog, scored),
        "resolve_build_catalog": native.resolve_build_catalog(index, scored),
        "ensure_tool_catalog": native.ensure_tool_catalog(TOOLS, "", str(tmp_path / "tools"), "memory"),
    }
    for name, value in results.items():
        check_shape(value, returns(name), name)
    # Under a "..._descriptions" policy the recomposed tools may lack "description".
    bare = {"system_policy": "prune_all_descriptions", "mcp_policy": "prune_all_descriptions"}
    pruned = native.prune_catalog_bm25_and_retrieve(catalog, catalog, index, "weather", bare, bare)
    assert any("description" not in tool for tool in pruned["tools"])
    check_shape(pruned, returns("prune_catalog_bm25_and_retrieve"), "prune_all_descriptions")

    builder = native.CatalogBuilder(memory_only=True)
    builder.add_tool(built["tools"][0])
    info = builder.get_tool_info(built["tools"][0]["server"], built["tools"][0]["tool"])
    assert info is not None
    check_shape(info, method_returns("CatalogBuilder", "get_tool_info"), "get_tool_info")
    check_shape(builder.write_catalog(), method_returns("CatalogBuilder", "write_catalog"), "CatalogBuilder.write_catalog")

    skills = native.build_page_index_for_file(str(SKILL), None)
    doc_id = next(iter(skills["documents"]))
    check_shape(skills, returns("build_page_index_for_file"), "build_page_index_for_file")
    check_shape(native.md_to_tree(SKILL.read_text(), str(SKILL), None), returns("md_to_tree"), "md_to_tree")
    check_shape(native.reconstruct_skill_markdown(skills, doc_id, node_id_specs=["1"]),
                returns("reconstruct_skill_markdown"), "reconstruct_skill_markdown")
    sb = native.SkillsBuilder(memory_only=True)
    check_shape(sb.build_from_file(str(SKILL), None), method_returns("SkillsBuilder", "build_from_file"), "build_from_file")
    check_shape(sb.write_catalog(), method_returns("SkillsBuilder", "write_catalog"), "SkillsBuilder.write_catalog")
    check_shape(sb.to_skills_index_json(), method_returns("SkillsBuilder", "to_skills_index_json"), "to_skills_index_json")
    refs = native.ensure_skills_registry([str(SKILL)], str(tmp_path / "skills"), None, "bm25", "default", "disk")
    check_shape(native.load_merged_skill_document_json(refs[0]["entry_dir"], refs[0]["doc_id"]),
                returns("load_merged_skill_document_json"), "load_merged_skill_document_json")
    groups = [{"entry_dir": refs[0]["entry_dir"], "doc_id": refs[0]["doc_id"], "item_kind": "node", "id_specs": ["1"]}]
    matches = native.batch_reconstruct_skill_matches(groups)
    assert matches
    check_shape(matches, returns("batch_reconstruct_skill_matches"), "matches")
