// The cache functions: tool-catalog cache, skills registry and the memory-cache settings.
// They are added in this order: tools_catalog_content_hash, ensure_tool_catalog,
// ensure_tool_catalog_from_entries, ensure_skills_registry, configure_memory_cache. (The
// skills caches' figures, cache::skills_cache_stats, are not a module function: the C++ tests
// and benchmarks read them.)
// Registering them also arranges the wait for queued cache writes at interpreter exit.
#include <optional>
#include <string>

#include "platform/pyapi/pyapi.h"
#include "python/cache_skills_python.h"
#include "python/catalog_python.h"
#include "python/registration.h"
#include "tavik_indexer/cache/disk_writer.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/tool_catalog.h"

namespace cache_python {

namespace {

namespace pyapi = platform::pyapi;
namespace cache = tavik_indexer::cache;
namespace json = platform::json;
using pyapi::Args;

using cache::ToolCatalogResult;

// {"catalog", "index": {"files" (ascending paths), "tools"}, "entry_dir", "content_hash",
// "disk_backed", "cache_status"}, in that order.
PyObject* tool_catalog_result_to_py(const cache::CacheResult<cache::ToolCatalogHandle>& r) {
  const cache::ToolCatalogHandle& h = r.value;
  PyObject* d = pyapi::checked(PyDict_New());
  try {
    pyapi::set_item(d, "catalog", pyapi::to_py(h.catalog));
    pyapi::set_item(d, "index", catalog_python::catalog_index_to_sorted_py(h.index));
    pyapi::set_item(d, "entry_dir", pyapi::to_py(h.entry_dir));
    pyapi::set_item(d, "content_hash", pyapi::to_py(h.content_hash));
    pyapi::set_item(d, "disk_backed", pyapi::to_py(r.disk_backed));
    pyapi::set_item(d, "cache_status", pyapi::to_py(cache::cache_status_name(r.status)));
  } catch (...) {
    Py_DECREF(d);
    throw;
  }
  return d;
}

// The result dict, or the error text: a refused tool id as ValueError, the cache's own error
// as RuntimeError; the native result is freed without the interpreter lock.
PyObject* tool_catalog_result_or_raise(ToolCatalogResult r) {
  if (!r) pyapi::raise(r.error().refused_id ? PyExc_ValueError : PyExc_RuntimeError, r.error().text);
  PyObject* out = tool_catalog_result_to_py(*r);
  pyapi::without_gil([&] { r = ToolCatalogResult(); });
  return out;
}

// Holds the interpreter lock throughout.
PyObject* tools_catalog_content_hash_py(Args& a) {
  (void)a.str("policy_fingerprint");
  const json::Value tools = a.json("tools");
  const json::Array* list = tools.if_array();
  const json::Value& target = list != nullptr && !list->empty() ? list->front() : tools;
  const json::Value* definition = cache::original_definition_for_entry(target);
  return pyapi::to_py(definition != nullptr ? cache::tool_definition_content_hash(*definition) : std::string());
}

PyObject* ensure_tool_catalog_py(Args& a) {
  (void)a.str("policy_fingerprint");
  const std::string tools_root = a.str("tools_root");
  const std::optional<std::string> policy = a.opt_str("policy");
  const json::Value tools = a.json("tools");
  return tool_catalog_result_or_raise(pyapi::without_gil([&] {
    return cache::ensure_tool_catalog(tools, tools_root, cache::cache_policy_from_str(policy));
  }));
}

// Holds the interpreter lock throughout.
PyObject* ensure_tool_catalog_from_entries_py(Args& a) {
  (void)a.str("policy_fingerprint");
  const std::string tools_root = a.str("tools_root");
  const std::optional<std::string> policy = a.opt_str("policy");
  json::Value entries = a.json("entries");
  (void)a.json("enums");
  json::Array* list = entries.if_array();
  return tool_catalog_result_or_raise(cache::ensure_tool_catalog_from_entry_list(
      list != nullptr ? *list : json::Array(), tools_root, cache::cache_policy_from_str(policy)));
}

// Holds the interpreter lock throughout.
PyObject* configure_memory_cache_py(Args& a) {
  cache::configure_memory_cache(a.json("config"));
  return pyapi::none();
}

const pyapi::Function kCacheFunctions[] = {
    pyapi::function<"tools_catalog_content_hash(tools, policy_fingerprint)", tools_catalog_content_hash_py>(),
    pyapi::function<"ensure_tool_catalog(tools, policy_fingerprint, tools_root, policy)", ensure_tool_catalog_py>(),
    pyapi::function<"ensure_tool_catalog_from_entries(entries, enums, policy_fingerprint, tools_root, policy)",
                    ensure_tool_catalog_from_entries_py>(),
    pyapi::function<"ensure_skills_registry(source_paths, catalog_root, pageindex_config, pipeline, "
                    "index_params_hash, policy)",
                    ensure_skills_registry_py>(),
    pyapi::function<"configure_memory_cache(config)", configure_memory_cache_py>(),
};

}  // namespace

bool register_functions(PyObject* module) {
  // The interpreter calls exit hooks once it has finished, with no lock held and no Python
  // left to run, before the process's own exit handlers tear anything down. One hook per
  // process, however often the module body runs.
  static const bool hooked = Py_AtExit(&cache::wait_for_queued_writes_at_exit) == 0;
  (void)hooked;
  return pyapi::add_functions(module, kCacheFunctions);
}

}  // namespace cache_python
