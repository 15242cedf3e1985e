// Handlers of recompose selection, description reinstatement and the empty-properties
// fallback; policies_python.cpp registers them at their positions. Interpreter lock held
// throughout; arguments are converted in the order each function documents.
#include "platform/pyapi/pyapi.h"
#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/descriptions.h"
#include "plenko_tools/policies/empty_properties.h"
#include "plenko_tools/policies/recompose_selection.h"
#include "plenko_tools/runtime_config.h"
#include "python/catalog_arguments.h"
#include "python/policies_python.h"
#include "python/released.h"

namespace policies_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace policies = plenko_tools::policies;
using pyapi::Args;
using policies::PolicyContext;

// Wraps an array as a JSON value and converts it, giving Python a list.
PyObject* list_to_py(json::Array list) { return pyapi::to_py(json::Value(std::move(list))); }

// The argument's JSON value, or nullopt for None.
std::optional<json::Value> optional_json(const Args& a, std::string_view name) {
  PyObject* obj = a.get(name);
  // A missing or None argument yields nullopt, which the handlers pass on as a null pointer to the
  // policy. Any other value goes through the normal JSON conversion.
  if (obj == nullptr || obj == Py_None) return std::nullopt;
  return a.json(name);
}

// rerank_score: a float when given and not None, else the runtime default read now.
double rerank_threshold(const Args& a) {
  // opt_f64 decides what counts as given. The default is read on every call, so a change to the
  // runtime setting takes effect from the next call.
  return a.opt_f64("rerank_score").value_or(plenko_tools::runtime_config::rerank_score());
}

// llm_selected_paths: None, absent or not iterable means none; an iterable must yield str.
std::optional<policies::SelectedPaths> selected_paths(const Args& a) {
  PyObject* obj = a.get("llm_selected_paths");
  if (obj == nullptr || obj == Py_None) return std::nullopt;
  PyObject* iter = PyObject_GetIter(obj);
  // Only a TypeError means "not iterable" and is cleared so the result is nullopt. Any other error
  // from PyObject_GetIter propagates.
  if (iter == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) pyapi::raise_current();
    PyErr_Clear();
    return std::nullopt;
  }
  policies::SelectedPaths paths;
  try {
    // PyIter_Next returns null both at the end and on error. The PyErr_Occurred check after the
    // loop tells the two apart, so a failing iterator raises rather than yielding a short set.
    while (PyObject* item = PyIter_Next(iter)) {
      try {
        // A non-str item raises with llm_selected_paths named. Both the item and the iterator are
        // released on the way out.
        paths.insert(pyapi::extract_str(item, "llm_selected_paths"));
      } catch (...) {
        Py_DECREF(item);
        throw;
      }
      Py_DECREF(item);
    }
    if (PyErr_Occurred()) pyapi::raise_current();
  } catch (...) {
    Py_DECREF(iter);
    throw;
  }
  Py_DECREF(iter);
  return paths;
}

// A sequence of stage names; a str is refused with the binding layer's list message alone.
std::vector<std::string> stage_names(PyObject* obj, std::string_view arg) {
  // The empty argument name keeps the argument note off the error that a str triggers. The named
  // call is reached only for non-str values.
  if (PyUnicode_Check(obj)) pyapi::extract_str_list(obj, "");
  return pyapi::extract_str_list(obj, arg);
}

void tuple_item_pair(PyObject* obj, std::string_view name, PyObject*& first, PyObject*& second) {
  // Items are borrowed from the tuple argument. A wrong length sets a ValueError with the count,
  // for example "got tuple of length 3", adds a note naming the argument, and throws.
  if (!PyTuple_Check(obj)) pyapi::raise_conversion(obj, "PyTuple", name);
  Py_ssize_t n = PyTuple_Size(obj);
  if (n != 2) {
    pyapi::set_error(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " + std::to_string(n));
    pyapi::add_processing_note(name);
    throw pyapi::ErrorSet{};
  }
  first = PyTuple_GetItem(obj, 0);
  second = PyTuple_GetItem(obj, 1);
}

}  // namespace

PyObject* catalog_needs_pruned_recompose_py(Args& a) {
  json::Value data = a.json("data");
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  return pyapi::to_py(policies::catalog_needs_pruned_recompose(data, ctx));
}

PyObject* needs_pruned_recompose_py(Args& a) {
  return pyapi::to_py(policies::needs_pruned_recompose(ctx_from_py_any(a.get("ctx"))));
}

PyObject* filter_recompose_json_entries_py(Args& a) {
  // Arguments are read in the order rerank_score, ctx, json_list, llm_selected_paths, so the first
  // bad one in that order is reported. Only the filtering, and freeing entries, run with the lock
  // released.
  double threshold = rerank_threshold(a);
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  json::Array entries = list_arg(a, "json_list");
  std::optional<policies::SelectedPaths> selected = selected_paths(a);
  json::Array kept = python::released([&] {
    json::Array out = policies::filter_recompose_json_entries(entries, ctx, selected ? &*selected : nullptr, threshold);
    entries = json::Array();
    return out;
  });
  return list_to_py(kept);
}

PyObject* optional_leaf_survived_rerank_py(Args& a) {
  // Uses the same argument order and rules as filter_recompose_json_entries_py, but runs with the
  // lock held.
  double threshold = rerank_threshold(a);
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  json::Value item = a.json("item");
  std::optional<policies::SelectedPaths> selected = selected_paths(a);
  return pyapi::to_py(
      policies::optional_leaf_survived_rerank(ctx, item, selected ? &*selected : nullptr, threshold));
}

PyObject* classify_optional_chunks_batch_py(Args& a) {
  json::Array items = list_arg(a, "items");
  policies::OptionalChunkFlags flags = python::released([&] {
    policies::OptionalChunkFlags out = policies::classify_optional_chunks_batch(items);
    items = json::Array();
    return out;
  });
  // The result is {"mcp": [...], "system": [...]}, with the keys pushed in sorted order: "mcp"
  // before "system".
  json::Object out;
  out.push_back_sorted("mcp", json::Array(flags.mcp.begin(), flags.mcp.end()));
  out.push_back_sorted("system", json::Array(flags.system.begin(), flags.system.end()));
  return pyapi::to_py(json::Value(std::move(out)));
}

PyObject* ensure_root_json_for_surviving_tools_py(Args& a) {
  json::Array entries = list_arg(a, "entries");
  json::Value build_catalog = a.json("build_catalog");
  return list_to_py(policies::ensure_root_json_for_surviving_tools(entries, build_catalog));
}

PyObject* json_entries_for_recompose_py(Args& a) {
  PyObject *catalog_arg, *pipeline_arg;
  // The tuple is unpacked first. Then come ctx, data, pinned, build_catalog and
  // post_rerank_scored, and finally the catalog half and the stage names. pinned and
  // post_rerank_scored may be None, which becomes a null pointer.
  tuple_item_pair(a.get("catalog_and_pipeline"), "catalog_and_pipeline", catalog_arg, pipeline_arg);
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  json::Value data = a.json("data");
  std::optional<json::Value> pinned = optional_json(a, "pinned");
  json::Value build_catalog = a.json("build_catalog");
  std::optional<json::Value> scored = optional_json(a, "post_rerank_scored");
  plenko_tools::build::CatalogIndex index = python::catalog_index_from_py(catalog_arg);
  std::vector<std::string> pipeline = stage_names(pipeline_arg, "catalog_and_pipeline");
  return list_to_py(policies::json_entries_for_recompose(data, pinned ? &*pinned : nullptr, build_catalog,
                                                         scored ? &*scored : nullptr, ctx, index, pipeline));
}

PyObject* needs_description_reinstate_py(Args& a) {
  return pyapi::to_py(policies::needs_description_reinstate(ctx_from_py_any(a.get("ctx"))));
}

PyObject* is_description_policy_py(Args& a) {
  std::optional<policies::ToolPolicy> policy = policies::parse_tool_policy(a.str("policy"));
  // An unknown policy name gives False here, whereas scoring_policy raises ValueError for the same
  // input.
  return pyapi::to_py(policy.has_value() && policies::is_description_policy(*policy));
}

PyObject* append_description_reinstate_entries_py(Args& a) {
  // Arguments are read in the order ctx, entries, build_catalog, catalog_index.
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  json::Array entries = list_arg(a, "entries");
  json::Value build_catalog = a.json("build_catalog");
  // Read for its errors only: reinstatement works from the build catalog.
  python::catalog_index_from_py(a.get("catalog_index"));
  return list_to_py(policies::append_description_reinstate_entries(ctx, entries, build_catalog));
}

PyObject* mitigate_empty_optional_properties_py(Args& a) {
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  json::Array entries = list_arg(a, "entries");
  plenko_tools::build::CatalogIndex index = python::catalog_index_from_py(a.get("catalog_index"));
  std::optional<json::Value> scored = optional_json(a, "post_rerank_scored");
  std::vector<std::string> pipeline = stage_names(a.get("pipeline"), "pipeline");
  // Every input the policy reads, apart from ctx and the stage names, is cleared inside the
  // released block. Their memory is therefore returned without the lock.
  json::Array mitigated = python::released([&] {
    json::Array out =
        policies::mitigate_empty_optional_properties(ctx, entries, index, scored ? &*scored : nullptr, pipeline);
    entries = json::Array();
    index = plenko_tools::build::CatalogIndex();
    scored.reset();
    return out;
  });
  return list_to_py(mitigated);
}

PyObject* drop_recomposed_tools_with_empty_properties_py(Args& a) {
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  json::Array tools = list_arg(a, "tools");
  plenko_tools::build::CatalogIndex index = python::catalog_index_from_py(a.get("catalog_index"));
  return list_to_py(policies::drop_recomposed_tools_with_empty_properties(ctx, tools, index));
}

PyObject* direct_root_optional_chunks_for_tool_py(Args& a) {
  std::string tool_id = a.str("tool_id");
  // tool_id is read before items. An items value that is not a list acts as an empty list.
  return list_to_py(policies::direct_root_optional_chunks_for_tool(list_arg(a, "items"), tool_id));
}

PyObject* root_chunk_properties_empty_py(Args& a) {
  return pyapi::to_py(policies::root_chunk_properties_empty(a.json("item")));
}

PyObject* tool_id_has_empty_decomposed_root_py(Args& a) {
  std::string tool_id = a.str("tool_id");
  // Both tool-id checks read tool_id first, then build the catalog index, then query the index
  // with the lock held.
  plenko_tools::build::CatalogIndex index = python::catalog_index_from_py(a.get("catalog_index"));
  return pyapi::to_py(policies::tool_id_has_empty_decomposed_root(index, tool_id));
}

PyObject* tool_id_had_empty_original_root_properties_py(Args& a) {
  std::string tool_id = a.str("tool_id");
  plenko_tools::build::CatalogIndex index = python::catalog_index_from_py(a.get("catalog_index"));
  return pyapi::to_py(policies::tool_id_had_empty_original_root_properties(index, tool_id));
}

}  // namespace policies_python
