// Handlers of the retrieval root functions (resolve_build_catalog, retrieve_core, load_catalog,
// chunk_survivor_key, removed_chunks); the root table in python.cpp lists them at their
// positions. Each holds the interpreter lock throughout.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace retrieve_python {

// resolve_build_catalog(catalog, survivor_data)
PyObject* resolve_build_catalog_py(platform::pyapi::Args& a);
// retrieve_core(data, store_json_files, survivor_json_files, apply_decomposed_score_filter=False,
//               policy_options=None)
PyObject* retrieve_core_py(platform::pyapi::Args& a);
// load_catalog(dir_path): OSError on failure.
PyObject* load_catalog_py(platform::pyapi::Args& a);
// chunk_survivor_key(item, section)
PyObject* chunk_survivor_key_py(platform::pyapi::Args& a);
// removed_chunks(full_catalog, surviving, apply_decomposed_score_filter=False)
PyObject* removed_chunks_py(platform::pyapi::Args& a);

// retrieve_tools(data, catalog, apply_decomposed_score_filter=False, preserve_values=None, ctx=None):
// releases the interpreter lock around the retrieval itself.
PyObject* retrieve_tools_py(platform::pyapi::Args& a);

}  // namespace retrieve_python
