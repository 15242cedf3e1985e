// Retrieval root functions; see retrieve_python.h.
#include "python/retrieve_python.h"

#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/load_catalog.h"
#include "plenko_tools/retrieve/recompose.h"
#include "plenko_tools/retrieve/removed_chunks.h"
#include "plenko_tools/retrieve/request_options.h"
#include "plenko_tools/retrieve/retrieve_from_catalog.h"
#include "plenko_tools/retrieve/retrieve_options.h"
#include "python/catalog_arguments.h"
#include "python/conversions.h"
#include "python/policies_python.h"
#include "python/released.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/token_enrichment.h"

namespace retrieve_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace retrieve = plenko_tools::retrieve;
namespace policies = plenko_tools::policies;
namespace build = plenko_tools::build;

namespace {

// dict[name] as a new reference, or nullptr when missing; a failing lookup raises.
PyObject* dict_item(PyObject* dict, const char* name) {
  // PyDict_GetItemWithError returns a borrowed reference and null both for a missing key and for a
  // failure. PyErr_Occurred tells the two apart, and Py_XNewRef turns a hit into an owned
  // reference while leaving null as null.
  PyObject* key = pyapi::checked(PyUnicode_FromString(name));
  PyObject* value = PyDict_GetItemWithError(dict, key);
  Py_DECREF(key);
  if (value == nullptr && PyErr_Occurred()) pyapi::raise_current();
  return Py_XNewRef(value);
}

// The per-tool required values: "required_by_tool" when it holds a dict, else
// "required_enum_values_by_tool" when that does; other values are passed over silently.
python::RequiredByTool required_by_tool_from(PyObject* options) {
  // If the first name holds a non-dict value, the loop falls through to the second name. For
  // example, {"required_by_tool": None, "required_enum_values_by_tool": {...}} uses the second
  // dict.
  for (const char* name : {"required_by_tool", "required_enum_values_by_tool"}) {
    PyObject* value = dict_item(options, name);
    if (value == nullptr) continue;
    if (!PyDict_Check(value)) {
      Py_DECREF(value);
      continue;
    }
    try {
      python::RequiredByTool out = python::dict_to_required_by_tool(value);
      Py_DECREF(value);
      return out;
    } catch (...) {
      Py_DECREF(value);
      throw;
    }
  }
  // When neither key holds a dict, the result is an empty mapping rather than an error.
  return {};
}

retrieve::RetrieveOptions process_groups_from_policy_dict(PyObject* options, bool apply_decomposed_score_filter) {
  // A missing prune list becomes empty. The two preserve lists stay optional, so an absent key
  // remains distinguishable from an empty list.
  std::vector<std::string> prune = python::optional_string_list("prune_optional_tools", options).value_or(
      std::vector<std::string>());
  std::optional<std::vector<std::string>> system = python::optional_string_list("system_preserve", options);
  std::optional<std::vector<std::string>> mcp = python::optional_string_list("mcp_preserve", options);
  python::RequiredByTool required = required_by_tool_from(options);
  return retrieve::process_groups_options_from_fields(required, prune, system, mcp, apply_decomposed_score_filter);
}

retrieve::DecomposedCatalog decomposed_catalog_from_py(PyObject* obj) {
  retrieve::DecomposedCatalog::Map map;
  // Each converted file is moved into the map, so the JSON values are not copied a second time.
  for (auto& [key, value] : python::json_files_from_py(obj)) map.emplace(key, std::move(value));
  return retrieve::DecomposedCatalog(std::move(map));
}

}  // namespace

PyObject* resolve_build_catalog_py(pyapi::Args& a) {
  // survivor_data is converted to JSON, but catalog is passed on as the raw Python object for
  // catalog_build_dict to interpret.
  json::Value survivor_data = a.json("survivor_data");
  return pyapi::to_py(python::catalog_build_dict(a.get("catalog"), survivor_data));
}

PyObject* retrieve_core_py(pyapi::Args& a) {
  const bool apply_filter = a.boolean("apply_decomposed_score_filter");
  PyObject* policy_options = a.get("policy_options");
  // None is treated the same as leaving policy_options out. Any other non-dict raises a conversion
  // error naming the argument, before the large data arguments are converted.
  if (policy_options == Py_None) policy_options = nullptr;
  if (policy_options != nullptr && !PyDict_Check(policy_options)) {
    pyapi::raise_conversion(policy_options, "PyDict", "policy_options");
  }
  json::Value data = a.json("data");
  retrieve::DecomposedCatalog store = decomposed_catalog_from_py(a.get("store_json_files"));
  retrieve::DecomposedCatalog survivors = decomposed_catalog_from_py(a.get("survivor_json_files"));
  retrieve::RetrieveOptions options;
  // Without policy options, RetrieveOptions stays default-constructed. The filter flag is assigned
  // afterwards in both cases, so it always matches the argument.
  if (policy_options != nullptr) options = process_groups_from_policy_dict(policy_options, apply_filter);
  options.apply_decomposed_score_filter = apply_filter;
  // data and store are emptied inside the released work, so their memory is freed on the native
  // side before the handler converts the result. survivors is moved straight into retrieve_core.
  json::Value tools = python::released([&] {
    json::Value out(retrieve::retrieve_core(data, store, std::move(survivors), options));
    data = json::Value();
    store = retrieve::DecomposedCatalog();
    return out;
  });
  return pyapi::to_py(tools);
}

PyObject* load_catalog_py(pyapi::Args& a) {
  // The path is copied into a std::string before the lock is released, because the released work
  // may touch only C++ values.
  const std::string dir_path = a.str("dir_path");
  auto loaded = python::released([&] { return retrieve::load_catalog_from_dir(dir_path); });
  // A failed load becomes OSError; a successful one is converted to a Python value.
  return pyapi::ok_or_raise(loaded, PyExc_OSError);
}

PyObject* chunk_survivor_key_py(pyapi::Args& a) {
  std::string section = a.str("section");
  return pyapi::to_py(retrieve::chunk_survivor_key(a.json("item"), section));
}

// Both catalogs are converted while the lock is held. They are then cleared inside the released
// work once removed_chunks has produced its result.
PyObject* removed_chunks_py(pyapi::Args& a) {
  const bool apply_filter = a.boolean("apply_decomposed_score_filter");
  json::Value full = a.json("full_catalog");
  json::Value surviving = a.json("surviving");
  json::Value removed = python::released([&] {
    json::Value out = retrieve::removed_chunks(full, surviving, apply_filter);
    full = json::Value();
    surviving = json::Value();
    return out;
  });
  return pyapi::to_py(removed);
}

PyObject* retrieve_tools_py(pyapi::Args& a) {
  const bool apply_filter = a.boolean("apply_decomposed_score_filter");
  std::optional<std::vector<std::string>> preserve_values = a.opt_str_list("preserve_values");
  PyObject* ctx_arg = a.get("ctx");
  // A missing or None ctx yields a context built from an empty JSON object.
  policies::PolicyContext ctx = ctx_arg != nullptr && ctx_arg != Py_None
                                    ? policies_python::ctx_from_py_any(ctx_arg)
                                    : policies::policy_context_from_values(json::Value(json::Object()));
  json::Value data = a.json("data");

  // The build catalog and the store both come from the one catalog argument; it is read as a
  // catalog index once. When it cannot be, the build catalog takes its fallback (raising the
  // argument's conversion error, or resolving it against the data) and reading the index for
  // the store then raises its own error.
  PyObject* catalog = a.get("catalog");
  std::optional<build::CatalogIndex> index;
  try {
    index = python::catalog_index_from_py(catalog);
  } catch (const pyapi::ErrorSet&) {
    // The first conversion error is discarded, so the fallback path starts with no pending Python
    // error.
    PyErr_Clear();
  }
  if (!index) {
    // The built dict is discarded; this call matters only for the error it raises or the
    // resolution it performs.
    python::catalog_build_dict(catalog, data);
    index = python::catalog_index_from_py(catalog);
  }

  // The catalog dict, the store and the retrieval are native work on converted values.
  json::Array tools = python::released([&] {
    json::Value build_catalog = tavik_indexer::token_enrichment::catalog_dict_with_tokens(
        index->files, index->tools, tavik_indexer::paths::catalog_prefix());
    retrieve::DecomposedCatalog store = retrieve::DecomposedCatalog::from_catalog_index(*index);
    // The index is not needed once the catalog dict and store are built, so its files and tools
    // are freed before retrieval.
    index.reset();
    retrieve::RetrieveOptions options =
        retrieve::build_process_groups_options(ctx, build_catalog, store, preserve_values);
    // The filter flag is set after build_process_groups_options, so it always reflects the
    // argument whatever the builder chose.
    options.apply_decomposed_score_filter = apply_filter;
    json::Array out = retrieve::retrieve_tools_from_catalog(ctx, data, build_catalog, store, options);
    data = json::Value();
    return out;
  });
  return pyapi::to_py(json::Value(std::move(tools)));
}

}  // namespace retrieve_python
