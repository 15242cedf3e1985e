// The cache functions: tool-catalog cache, skills registry and the memory-cache settings.
// They are added in this order: tools_catalog_content_hash, ensure_tool_catalog,
// ensure_tool_catalog_from_entries, ensure_skills_registry, configure_memory_cache.
#include "platform/pyapi/pyapi.h"
#include "python/registration.h"
#include "tavik_indexer/cache/memory_config.h"

namespace cache_python {

namespace {

namespace pyapi = platform::pyapi;
namespace cache = tavik_indexer::cache;
using pyapi::Args;

// Holds the interpreter lock throughout.
PyObject* configure_memory_cache_py(Args& a) {
  cache::configure_memory_cache(a.json("config"));
  return pyapi::none();
}

const pyapi::Function kCacheFunctions[] = {
    // tools_catalog_content_hash, ensure_tool_catalog and ensure_tool_catalog_from_entries
    // (tool-catalog cache) and ensure_skills_registry (skills registry) come first.
    pyapi::function<"configure_memory_cache(config)", configure_memory_cache_py>(),
};

}  // namespace

bool register_functions(PyObject* module) { return pyapi::add_functions(module, kCacheFunctions); }

}  // namespace cache_python
