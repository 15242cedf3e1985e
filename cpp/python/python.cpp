// The root functions of the module: runtime defaults, catalog keys and path settings, in the
// order the module body adds them.
#include "platform/pyapi/pyapi.h"
#include "plenko_tools/runtime_config.h"
#include "python/catalog_python.h"
#include "python/decomposed_catalog_python.h"
#include "python/native_catalog_index.h"
#include "python/registration.h"
#include "python/retrieve_python.h"
#include "python/tool_entries_python.h"
#include "tavik_indexer/paths.h"

namespace python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace paths = tavik_indexer::paths;
namespace runtime_config = plenko_tools::runtime_config;
using pyapi::Args;

// All six arguments are converted into a local RuntimeConfig first, and configure receives it once
// as a whole, so the stored record is replaced in one step rather than field by field.
PyObject* configure_runtime_defaults_py(Args& a) {
  runtime_config::RuntimeConfig cfg;
  cfg.decomposed_score = a.f64("decomposed_score");
  cfg.enum_score = a.f64("enum_score");
  cfg.rerank_score = a.f64("rerank_score");
  cfg.empty_optional_fallback_k = a.u64("empty_optional_fallback_k");
  cfg.default_system_policy = a.str("default_system_policy");
  cfg.default_mcp_policy = a.str("default_mcp_policy");
  runtime_config::configure(std::move(cfg));
  // The module attributes mirror the record; a module that cannot be imported keeps its old
  // attributes while the new record stays stored.
  PyObject* module = PyImport_ImportModule("tavik_indexer._native");
  // PyImport_ImportModule returns a new reference, or null with an import error pending; clearing
  // that error lets the call still return None after configure has already stored the record.
  if (module == nullptr) {
    PyErr_Clear();
    return pyapi::none();
  }
  // refresh_runtime_attrs reads back the values configure just stored, so it must run after
  // configure. The module reference is released before the result is checked, so neither the
  // success path nor the raising path leaks it.
  bool ok = policies_python::refresh_runtime_attrs(module);
  Py_DECREF(module);
  // A false refresh leaves a Python error pending, and raise_current turns it into the call's
  // exception. The runtime record stays configured even then, so the getters below report the new
  // values.
  if (!ok) pyapi::raise_current();
  return pyapi::none();
}

// Each getter reads the stored record at call time, so it reflects the most recent
// configure_runtime_defaults call rather than a value captured at import.
PyObject* runtime_decomposed_score_py(Args&) { return pyapi::to_py(runtime_config::decomposed_score()); }
PyObject* runtime_enum_score_py(Args&) { return pyapi::to_py(runtime_config::enum_score()); }
PyObject* runtime_rerank_score_py(Args&) { return pyapi::to_py(runtime_config::rerank_score()); }
PyObject* runtime_empty_optional_fallback_k_py(Args&) {
  return pyapi::to_py(runtime_config::empty_optional_fallback_k());
}
PyObject* runtime_default_system_policy_py(Args&) { return pyapi::to_py(runtime_config::default_system_policy()); }
PyObject* runtime_default_mcp_policy_py(Args&) { return pyapi::to_py(runtime_config::default_mcp_policy()); }

// A folder setting reaches the operating system as a C path, which a NUL byte would silently
// cut short, so it is refused instead. Texts that only take part in key arithmetic accept
// any character.
std::string folder_text(const Args& a, std::string_view name) {
  // Because std::string keeps its length, find sees embedded NULs; for example, "a\0b" has length
  // 3 and find returns 1, which raises ValueError.
  std::string text = a.str(name);
  if (text.find('\0') != std::string::npos) {
    pyapi::set_error(PyExc_ValueError, "path contains a NUL byte");
    // The argument name is added as a note so the error shows which of the two folder settings
    // held the NUL. ErrorSet is thrown because the Python error is already set.
    pyapi::add_processing_note(name);
    throw pyapi::ErrorSet{};
  }
  return text;
}

PyObject* to_decomposed_key_py(Args& a) { return pyapi::to_py(paths::to_decomposed_key(a.str("file_path"))); }
PyObject* tool_id_from_decomposed_rel_py(Args& a) {
  return pyapi::to_py(paths::tool_id_from_decomposed_rel(a.str("rel_path")));
}
PyObject* get_root_tool_key_py(Args& a) { return pyapi::to_py(paths::get_root_tool_key(a.str("file_path"))); }
PyObject* collect_enums_py(Args& a) { return pyapi::to_py(json::Value(paths::collect_enums(a.json("schema")))); }

// Every setting is gathered into a local PathConfig before configure runs. Any argument that fails
// on the way leaves the previously configured paths untouched.
PyObject* configure_path_constants_py(Args& a) {
  paths::PathConfig cfg;
  cfg.md_ext = a.str("md_ext");
  cfg.json_ext = a.str("json_ext");
  cfg.decomposed_prefix = a.str("decomposed_prefix");
  // Only decomposed_root and default_catalog_dir go through folder_text. The prefixes and
  // extensions are taken as any text.
  cfg.decomposed_root = folder_text(a, "decomposed_root");
  cfg.catalog_prefix = a.str("catalog_prefix");
  cfg.default_catalog_dir = folder_text(a, "default_catalog_dir");
  // builder_flags is one argument holding two booleans, assigned in order. For example, (True,
  // False) sets builder_memory_only to true and write_catalog_prune to false.
  std::tie(cfg.builder_memory_only, cfg.write_catalog_prune) = a.bool_pair("builder_flags");
  paths::configure(std::move(cfg));
  return pyapi::none();
}

PyObject* path_md_ext_py(Args&) { return pyapi::to_py(paths::md_ext()); }
PyObject* path_json_ext_py(Args&) { return pyapi::to_py(paths::json_ext()); }
PyObject* path_decomposed_prefix_py(Args&) { return pyapi::to_py(paths::decomposed_prefix()); }
// These two settings have a .string() form, and Python receives that plain text rather than a path
// object. The other path getters return their values directly.
PyObject* path_decomposed_root_py(Args&) { return pyapi::to_py(paths::decomposed_root().string()); }
PyObject* path_catalog_prefix_py(Args&) { return pyapi::to_py(paths::catalog_prefix()); }
PyObject* path_builder_memory_only_py(Args&) { return pyapi::to_py(paths::builder_memory_only()); }
PyObject* path_default_catalog_dir_py(Args&) { return pyapi::to_py(paths::default_catalog_dir().string()); }
PyObject* path_write_catalog_prune_py(Args&) { return pyapi::to_py(paths::write_catalog_prune()); }

// Root functions in registration order (only those built are listed).
const pyapi::Function kRootFunctions[] = {
    pyapi::function<"configure_runtime_defaults(decomposed_score, enum_score, rerank_score, "
                    "empty_optional_fallback_k, default_system_policy, default_mcp_policy)",
                    configure_runtime_defaults_py>(),
    pyapi::function<"runtime_decomposed_score()", runtime_decomposed_score_py>(),
    pyapi::function<"runtime_enum_score()", runtime_enum_score_py>(),
    pyapi::function<"runtime_rerank_score()", runtime_rerank_score_py>(),
    pyapi::function<"runtime_empty_optional_fallback_k()", runtime_empty_optional_fallback_k_py>(),
    pyapi::function<"runtime_default_system_policy()", runtime_default_system_policy_py>(),
    pyapi::function<"runtime_default_mcp_policy()", runtime_default_mcp_policy_py>(),
    pyapi::function<"resolve_build_catalog(catalog, survivor_data)", retrieve_python::resolve_build_catalog_py>(),
    pyapi::function<"retrieve_catalog_tool_count(data)", catalog_python::retrieve_catalog_tool_count_py>(),
    pyapi::function<"catalog_tool_count(data)", catalog_python::catalog_tool_count_py>(),
    pyapi::function<"build_catalog_index(tools, all_enums)", catalog_python::build_catalog_index_py>(),
    pyapi::function<"anthropic_tools_to_catalog_entries(tools)",
                    tool_entries_python::anthropic_tools_to_catalog_entries_py>(),
    pyapi::function<"build_catalog_from_tools(tools)", catalog_python::build_catalog_from_tools_py>(),
    pyapi::function<"prepare_tool_entry(server_name, name, description, input_schema)",
                    tool_entries_python::prepare_tool_entry_py>(),
    pyapi::function<"anthropic_tool_to_catalog_entry(tool)", tool_entries_python::anthropic_tool_to_catalog_entry_py>(),
    pyapi::function<"truncate_description(description, max_tokens=60)", tool_entries_python::truncate_description_py>(),
    pyapi::function<"retrieve_core(data, store_json_files, survivor_json_files, apply_decomposed_score_filter=False, "
                    "policy_options=None)",
                    retrieve_python::retrieve_core_py>(),
    pyapi::function<"load_catalog(dir_path)", retrieve_python::load_catalog_py>(),
    pyapi::function<"chunk_survivor_key(item, section)", retrieve_python::chunk_survivor_key_py>(),
    pyapi::function<"removed_chunks(full_catalog, surviving, apply_decomposed_score_filter=False)",
                    retrieve_python::removed_chunks_py>(),
    pyapi::function<"to_decomposed_key(file_path)", to_decomposed_key_py>(),
    pyapi::function<"tool_id_from_decomposed_rel(rel_path)", tool_id_from_decomposed_rel_py>(),
    pyapi::function<"get_root_tool_key(file_path)", get_root_tool_key_py>(),
    pyapi::function<"collect_enums(schema)", collect_enums_py>(),
    pyapi::function<"configure_path_constants(md_ext, json_ext, decomposed_prefix, decomposed_root, "
                    "catalog_prefix, default_catalog_dir, builder_flags)",
                    configure_path_constants_py>(),
    pyapi::function<"path_md_ext()", path_md_ext_py>(),
    pyapi::function<"path_json_ext()", path_json_ext_py>(),
    pyapi::function<"path_decomposed_prefix()", path_decomposed_prefix_py>(),
    pyapi::function<"path_decomposed_root()", path_decomposed_root_py>(),
    pyapi::function<"path_catalog_prefix()", path_catalog_prefix_py>(),
    pyapi::function<"path_builder_memory_only()", path_builder_memory_only_py>(),
    pyapi::function<"path_default_catalog_dir()", path_default_catalog_dir_py>(),
    pyapi::function<"path_write_catalog_prune()", path_write_catalog_prune_py>(),
    pyapi::function<"catalog_index_to_catalog_dict(index, catalog_prefix=None)",
                    catalog_python::catalog_index_to_catalog_dict_py>(),
    pyapi::function<"catalog_index_tool_schema_metadata(index)",
                    catalog_python::catalog_index_tool_schema_metadata_py>(),
};

// Added after the two classes.
const pyapi::Function kAfterClasses[] = {
    pyapi::function<"retrieve_tools(data, catalog, apply_decomposed_score_filter=False, preserve_values=None, ctx=None)",
                    retrieve_python::retrieve_tools_py>(),
};

}  // namespace

// The table's order is the order in which names are added. The module body is expected to call
// this before add_root_classes and add_retrieve_tools.
bool add_root_functions(PyObject* module) { return pyapi::add_functions(module, kRootFunctions); }

// Py_NewRef creates a fresh strong reference to each type for module_add, so the reference the
// type getter holds is not handed over. A null type short-circuits before any add.
bool add_root_classes(PyObject* module) {
  PyObject* decomposed_type = decomposed_catalog_type();
  // DecomposedCatalog is added first. If it fails, NativeCatalogIndex is never attempted and the
  // caller sees false with the error from the first failure.
  if (decomposed_type == nullptr || !pyapi::module_add(module, "DecomposedCatalog", Py_NewRef(decomposed_type))) {
    return false;
  }
  PyObject* index_type = native_catalog_index_type();
  return index_type != nullptr && pyapi::module_add(module, "NativeCatalogIndex", Py_NewRef(index_type));
}

// This table holds only retrieve_tools, which is kept separate so the body can add it after both
// classes exist.
bool add_retrieve_tools(PyObject* module) { return pyapi::add_functions(module, kAfterClasses); }

}  // namespace python
