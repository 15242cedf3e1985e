// The skills-registry handler, which the cache table in cache_python.cpp lists at its
// position. Interpreter lock required; held throughout.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace cache_python {

// ensure_skills_registry(source_paths, catalog_root, pageindex_config, pipeline, index_params_hash, policy)
PyObject* ensure_skills_registry_py(platform::pyapi::Args& a);

}  // namespace cache_python
