// Policy wrapper file: the runtime-default attributes, the policy family's handlers for
// classification, partition and tool lists, and the family's registration in its fixed order.
#include "python/policies_python.h"

#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/partition.h"
#include "plenko_tools/policies/tool_lists.h"
#include "plenko_tools/runtime_config.h"
#include "python/catalog_builder_python.h"
#include "python/documents_python.h"
#include "python/released.h"
#include "python/registration.h"

namespace policies_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace policies = plenko_tools::policies;
using pyapi::Args;
using policies::PolicyContext;

// Builds a Python 2-tuple from two JSON values. If converting the second value throws, the first
// value's new reference is dropped before rethrowing, so nothing leaks.
PyObject* pair_to_py(const json::Value& first, const json::Value& second) {
  PyObject* a = pyapi::to_py(first);
  PyObject* b = nullptr;
  try {
    b = pyapi::to_py(second);
  } catch (...) {
    Py_DECREF(a);
    throw;
  }
  // PyTuple_Pack takes its own references to a and b. Both locals are therefore released here
  // whether or not packing worked, and a null tuple is left to pyapi::checked.
  PyObject* tuple = PyTuple_Pack(2, a, b);
  Py_DECREF(a);
  Py_DECREF(b);
  return pyapi::checked(tuple);
}

// Copies the set's texts into a vector in the set's iteration order and converts that, so Python
// receives a list rather than a set.
PyObject* texts_to_py(const policies::TextSet& set) {
  return pyapi::to_py(std::vector<std::string>(set.begin(), set.end()));
}

// A dict argument of {tool name: tool}; keys must be str, values become JSON values.
policies::ToolsByName tools_by_name(PyObject* dict, std::string_view arg) {
  policies::ToolsByName out;
  Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // A non-str key raises with `arg` named, and the partly built map is discarded with the
    // exception.
    std::string name = pyapi::extract_str(key, arg);
    // Converting a value may run Python code (custom sequences), which could drop it.
    Py_INCREF(value);
    json::Value tool;
    try {
      tool = pyapi::py_to_value_or_raise(value);
    } catch (...) {
      Py_DECREF(value);
      throw;
    }
    Py_DECREF(value);
    // Uses the same message Python itself raises for a dict that changes during iteration. Any
    // entries gathered so far are dropped.
    if (PyDict_Size(dict) != size) pyapi::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
    // Dict keys are unique str objects, so each name is inserted once and the map gets one entry
    // per dict key.
    out.insert_or_assign(std::move(name), std::move(tool));
  }
  return out;
}

// Returns the argument object itself, unconverted, once PyDict_Check accepts it (dict subclasses
// pass). Anything else raises a conversion error naming the argument.
PyObject* dict_arg(const Args& a, std::string_view name) {
  PyObject* obj = a.get(name);
  if (!PyDict_Check(obj)) pyapi::raise_conversion(obj, "PyDict", name);
  return obj;
}

// ---- pass-through ----

PyObject* tool_pass_through_py(Args& a) {
  // tool_id is read before ctx, so when both are bad, the tool_id error is the one reported.
  std::string tool_id = a.str("tool_id");
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  return pyapi::to_py(policies::tool_pass_through(ctx, tool_id));
}

PyObject* batch_tool_pass_through_py(Args& a) {
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  std::vector<std::string> ids;
  // Entries of tool_ids that are not strings are skipped without error; for example ["a", 3, "b"]
  // gives the ids a and b. A tool_ids that is not a list becomes an empty batch.
  for (const json::Value& v : list_arg(a, "tool_ids")) {
    if (const std::string* s = v.if_string()) ids.push_back(*s);
  }
  return pyapi::to_py(policies::batch_tool_pass_through(ctx, ids));
}

PyObject* request_pass_through_py(Args& a) {
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  // ctx is converted first, then tools. A tools value that is not a list reaches the policy as an
  // empty list.
  return pyapi::to_py(policies::request_pass_through(ctx, list_arg(a, "tools")));
}

// Turns any bool predicate over a PolicyContext into a handler whose only argument is ctx. The
// tables instantiate it once per predicate, for example full_pass_through and needs_partition.
template <bool (*Test)(const PolicyContext&)>
PyObject* ctx_test_py(Args& a) {
  return pyapi::to_py(Test(ctx_from_py_any(a.get("ctx"))));
}

// ---- classification ----

// A predicate of one JSON argument named `Arg`.
template <pyapi::FixedString Arg, bool (*Test)(const json::Value&)>
PyObject* json_test_py(Args& a) {
  // The argument is looked up by the compile-time name Arg and converted to JSON at call time.
  // This lets one template serve both the "item" and the "tool" parameters in the tables.
  return pyapi::to_py(Test(a.json(Arg.view())));
}

// Returns the string that a chunk function derives from the "item" argument, for example
// root_tool_id_from_chunk or chunk_tool_id.
template <std::string (*Id)(const json::Value&)>
PyObject* item_text_py(Args& a) {
  return pyapi::to_py(Id(a.json("item")));
}

// Runs a string predicate on the "tool_id" argument, such as is_system_tool_id or
// is_non_system_tool_id.
template <bool (*Test)(std::string_view)>
PyObject* tool_id_test_py(Args& a) {
  return pyapi::to_py(Test(a.str("tool_id")));
}

// ---- partition and merge ----

PyObject* partition_catalog_py(Args& a) {
  // data is converted before ctx, so a bad data argument is reported first.
  json::Value data = a.json("data");
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  // ctx stays owned here and is only read inside the block. data is moved in, so the caller's copy
  // is empty once the block ends.
  policies::Partition parts = python::released([&] {
    json::Value input = std::move(data);  // freed here, without the interpreter lock
    return policies::partition_catalog(input, ctx);
  });
  // Returns the tuple (processed, pinned) in that order.
  return pair_to_py(parts.processed, parts.pinned);
}

PyObject* merge_catalog_py(Args& a) {
  json::Value processed = a.json("processed");
  json::Value pinned = a.json("pinned");
  // Both inputs are reset inside the released block, so their memory is returned without the
  // interpreter lock.
  json::Value merged = python::released([&] {
    json::Value out = policies::merge_catalog(processed, pinned);
    processed = json::Value();
    pinned = json::Value();
    return out;
  });
  PyObject* result = pyapi::to_py(merged);
  // The merged value is no longer needed once it has been converted, so it is cleared outside the
  // lock. This leaves only the Python object to return.
  pyapi::without_gil([&] { merged = json::Value(); });
  return result;
}

PyObject* catalog_needs_partition_py(Args& a) {
  json::Value data = a.json("data");
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  // Runs entirely with the lock held; only the bool result is converted back.
  return pyapi::to_py(policies::catalog_needs_partition(data, ctx));
}

// Both enum-value handlers return a Python list of the texts the policy gathers from the "data"
// argument.
PyObject* system_required_enum_values_py(Args& a) {
  return texts_to_py(policies::system_required_enum_values(a.json("data")));
}
PyObject* mcp_required_enum_values_py(Args& a) {
  return texts_to_py(policies::mcp_required_enum_values(a.json("data")));
}
PyObject* required_enum_values_by_tool_py(Args& a) {
  json::Value data = a.json("data");
  // Builds {tool_id: [values]} while the lock is released. Members are collected in the order the
  // per-tool map yields them and handed to Object::from_unsorted, and data is freed inside the
  // same block.
  json::Value by_tool = python::released([&] {
    std::vector<json::Member> members;
    for (const auto& [tool_id, values] : policies::required_enum_values_by_tool(data)) {
      members.emplace_back(tool_id, json::Array(values.begin(), values.end()));
    }
    data = json::Value();
    return json::Value(json::Object::from_unsorted(std::move(members)));
  });
  return pyapi::to_py(by_tool);
}

// ---- tool lists ----

template <json::Array (*Op)(const json::Array&), pyapi::FixedString Arg>
PyObject* list_op_py(Args& a) {
  return pyapi::to_py(json::Value(Op(list_arg(a, Arg.view()))));
}

PyObject* split_anthropic_tools_py(Args& a) {
  auto [non_system, system] = policies::split_anthropic_tools(list_arg(a, "tools"));
  // Returns the tuple (non_system, system) in that order.
  return pair_to_py(json::Value(std::move(non_system)), json::Value(std::move(system)));
}

PyObject* tools_for_catalog_py(Args& a) {
  // ctx is read before the list in this handler and in entries_for_policy_py, so a bad ctx is
  // reported first.
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  return pyapi::to_py(json::Value(policies::tools_for_catalog(ctx, list_arg(a, "tools"))));
}

PyObject* entries_for_policy_py(Args& a) {
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  return pyapi::to_py(json::Value(policies::entries_for_policy(ctx, list_arg(a, "all_entries"))));
}

PyObject* merge_tools_preserving_order_py(Args& a) {
  // Both dicts are type-checked before anything is converted, so a non-dict fails before the
  // original list is read. Each dict's entries are then converted with the lock held.
  PyObject* pruned = dict_arg(a, "pruned_by_name");
  PyObject* stashed = dict_arg(a, "stashed_by_name");
  json::Array original = list_arg(a, "original");
  policies::ToolsByName pruned_map = tools_by_name(pruned, "pruned_by_name");
  policies::ToolsByName stashed_map = tools_by_name(stashed, "stashed_by_name");
  return pyapi::to_py(json::Value(policies::merge_tools_preserving_order(original, pruned_map, stashed_map)));
}

// Functions 1 to 25; the names of families not built yet join at their numbered places.
const pyapi::Function kBeforeCatalogBuilder[] = {
    pyapi::function<"tool_policies()", tool_policies_py>(),                            // 1
    pyapi::function<"policy_context_from_values(config)", policy_context_from_values_py>(),
    pyapi::function<"effective_policy(ctx, tool_id)", effective_policy_py>(),
    pyapi::function<"tool_pass_through(ctx, tool_id)", tool_pass_through_py>(),
    pyapi::function<"batch_tool_pass_through(ctx, tool_ids)", batch_tool_pass_through_py>(),  // 5
    pyapi::function<"partition_catalog(data, ctx)", partition_catalog_py>(),
    pyapi::function<"merge_catalog(processed, pinned)", merge_catalog_py>(),
    pyapi::function<"catalog_needs_partition(data, ctx)", catalog_needs_partition_py>(),
    pyapi::function<"catalog_needs_pruned_recompose(data, ctx)", catalog_needs_pruned_recompose_py>(),  // 9
    pyapi::function<"request_pass_through(ctx, tools)", request_pass_through_py>(),  // 10
    pyapi::function<"full_pass_through(ctx)", ctx_test_py<policies::full_pass_through>>(),
    pyapi::function<"is_decomposed_tool_root_chunk(item)",
                    json_test_py<"item", policies::is_decomposed_tool_root_chunk>>(),
    pyapi::function<"is_decomposed_optional_property_chunk(item)",
                    json_test_py<"item", policies::is_decomposed_optional_property_chunk>>(),
    pyapi::function<"filter_recompose_json_entries(json_list, ctx, rerank_score=None, llm_selected_paths=None)",
                    filter_recompose_json_entries_py>(),  // 14
    pyapi::function<"mitigate_empty_optional_properties(entries, catalog_index, ctx, post_rerank_scored, pipeline)",
                    mitigate_empty_optional_properties_py>(),
    pyapi::function<"ensure_root_json_for_surviving_tools(entries, build_catalog)",
                    ensure_root_json_for_surviving_tools_py>(),
    pyapi::function<"json_entries_for_recompose(data, pinned, build_catalog, post_rerank_scored, ctx, "
                    "catalog_and_pipeline)",
                    json_entries_for_recompose_py>(),
    pyapi::function<"append_description_reinstate_entries(entries, build_catalog, catalog_index, ctx)",
                    append_description_reinstate_entries_py>(),
    pyapi::function<"needs_description_reinstate(ctx)", needs_description_reinstate_py>(),
    pyapi::function<"is_description_policy(policy)", is_description_policy_py>(),  // 20
    pyapi::function<"scoring_policy(policy)", scoring_policy_py>(),  // 21
    pyapi::function<"drop_recomposed_tools_with_empty_properties(tools, catalog_index, ctx)",
                    drop_recomposed_tools_with_empty_properties_py>(),  // 22
    pyapi::function<"extract_json_catalog_document(item)", documents_python::extract_json_catalog_document_py>(),  // 23
    pyapi::function<"extract_md_catalog_document(item)", documents_python::extract_md_catalog_document_py>(),
    pyapi::function<"write_catalog_index(index, output_dir=None, prune=None)",
                    catalog_builder_python::write_catalog_index_py>(),  // 25
};

// Functions 26 to 61, after the class CatalogBuilder.
const pyapi::Function kAfterCatalogBuilder[] = {
    pyapi::function<"root_tool_id_from_chunk(item)", item_text_py<policies::root_tool_id_from_chunk>>(),  // 26
    pyapi::function<"is_non_system_tool_id(tool_id)", tool_id_test_py<policies::is_non_system_tool_id>>(),
    pyapi::function<"is_system_tool_id(tool_id)", tool_id_test_py<policies::is_system_tool_id>>(),
    pyapi::function<"chunk_tool_id(item)", item_text_py<policies::chunk_tool_id>>(),
    pyapi::function<"is_system_chunk(item)", json_test_py<"item", policies::is_system_chunk>>(),  // 30
    pyapi::function<"is_non_system_chunk(item)", json_test_py<"item", policies::is_non_system_chunk>>(),
    pyapi::function<"is_system_root_chunk(item)", json_test_py<"item", policies::is_system_root_chunk>>(),
    pyapi::function<"is_mcp_root_chunk(item)", json_test_py<"item", policies::is_mcp_root_chunk>>(),
    pyapi::function<"is_system_optional_chunk(item)", json_test_py<"item", policies::is_system_optional_chunk>>(),
    pyapi::function<"is_mcp_optional_chunk(item)", json_test_py<"item", policies::is_mcp_optional_chunk>>(),  // 35
    pyapi::function<"classify_optional_chunks_batch(items)", classify_optional_chunks_batch_py>(),  // 36
    pyapi::function<"stash_system_tools(tools)", list_op_py<policies::stash_system_tools, "tools">>(),  // 37
    pyapi::function<"restore_system_tools(stash)", list_op_py<policies::restore_system_tools, "stash">>(),
    pyapi::function<"stash_mcp_tools(tools)", list_op_py<policies::stash_mcp_tools, "tools">>(),
    pyapi::function<"restore_mcp_tools(stash)", list_op_py<policies::restore_mcp_tools, "stash">>(),  // 40
    pyapi::function<"merge_tools_preserving_order(original, pruned_by_name, stashed_by_name)",
                    merge_tools_preserving_order_py>(),
    pyapi::function<"split_anthropic_tools(tools)", split_anthropic_tools_py>(),
    pyapi::function<"entries_for_policy(ctx, all_entries)", entries_for_policy_py>(),
    pyapi::function<"tools_for_catalog(ctx, tools)", tools_for_catalog_py>(),
    pyapi::function<"system_required_enum_values(data)", system_required_enum_values_py>(),  // 45
    pyapi::function<"mcp_required_enum_values(data)", mcp_required_enum_values_py>(),
    pyapi::function<"required_enum_values_by_tool(data)", required_enum_values_by_tool_py>(),
    pyapi::function<"optional_leaf_survived_rerank(item, ctx, rerank_score=None, llm_selected_paths=None)",
                    optional_leaf_survived_rerank_py>(),  // 48
    pyapi::function<"needs_partition(ctx)", ctx_test_py<policies::needs_partition>>(),  // 49
    pyapi::function<"needs_pruned_recompose(ctx)", needs_pruned_recompose_py>(),  // 50
    pyapi::function<"system_tools_pass_through(ctx)", ctx_test_py<policies::system_tools_pass_through>>(),  // 51
    pyapi::function<"mcp_tools_pass_through(ctx)", ctx_test_py<policies::mcp_tools_pass_through>>(),
    pyapi::function<"anthropic_tool_is_system(tool)", json_test_py<"tool", policies::anthropic_tool_is_system>>(),
    pyapi::function<"anthropic_tool_is_mcp(tool)", json_test_py<"tool", policies::anthropic_tool_is_mcp>>(),
    pyapi::function<"direct_root_optional_chunks_for_tool(items, tool_id)",
                    direct_root_optional_chunks_for_tool_py>(),  // 55
    pyapi::function<"root_chunk_properties_empty(item)", root_chunk_properties_empty_py>(),
    pyapi::function<"tool_id_has_empty_decomposed_root(catalog_index, tool_id)",
                    tool_id_has_empty_decomposed_root_py>(),
    pyapi::function<"tool_id_had_empty_original_root_properties(catalog_index, tool_id)",
                    tool_id_had_empty_original_root_properties_py>(),
    pyapi::function<"is_direct_root_optional_property_chunk(item)",
                    json_test_py<"item", policies::is_direct_root_optional_property_chunk>>(),  // 59
    pyapi::function<"extract_document_text(item)", documents_python::extract_document_text_py>(),  // 60
    pyapi::function<"extract_level_info(item)", documents_python::extract_level_info_py>(),
};

// A null type means creating the class already failed with the Python error set, so registration
// stops there. Otherwise a fresh strong reference is passed to module_add.
bool add_class(PyObject* module, const char* name, PyObject* type) {
  if (type == nullptr) return false;
  return pyapi::module_add(module, name, Py_NewRef(type));
}

}  // namespace

json::Array list_arg(const Args& a, std::string_view name) {
  json::Value v = a.json(name);
  // The array is moved out of the converted value instead of being copied.
  if (json::Array* list = v.if_array()) return std::move(*list);
  return {};
}

// The && chain stops at the first failed module_add, leaving the later attributes unset.
// EMPTY_OPTIONAL_FALLBACK_K is exposed as a Python int, and the three scores as floats.
bool refresh_runtime_attrs(PyObject* module) {
  namespace runtime_config = plenko_tools::runtime_config;
  // Each value through its own accessor, as the attributes are plain copies of the moment.
  return pyapi::module_add(module, "DECOMPOSED_SCORE", PyFloat_FromDouble(runtime_config::decomposed_score())) &&
         pyapi::module_add(module, "ENUM_SCORE", PyFloat_FromDouble(runtime_config::enum_score())) &&
         pyapi::module_add(module, "RERANK_SCORE", PyFloat_FromDouble(runtime_config::rerank_score())) &&
         pyapi::module_add(module, "EMPTY_OPTIONAL_FALLBACK_K",
                           PyLong_FromUnsignedLongLong(runtime_config::empty_optional_fallback_k()));
}

bool register_functions(PyObject* module) {
  // The steps run in a fixed order: runtime attributes, PolicyContext, functions 1 to 25,
  // CatalogBuilder, then functions 26 to 61. Each step runs only if the one before it succeeded,
  // so a false return leaves the module partly filled up to the failing step.
  return refresh_runtime_attrs(module) &&
         add_class(module, "PolicyContext", policy_context_type()) &&
         pyapi::add_functions(module, kBeforeCatalogBuilder) &&
         add_class(module, "CatalogBuilder", catalog_builder_python::catalog_builder_type()) &&
         pyapi::add_functions(module, kAfterCatalogBuilder);
}

}  // namespace policies_python
