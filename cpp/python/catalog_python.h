// Handlers of the catalog root functions (catalog_tool_count, retrieve_catalog_tool_count,
// build_catalog_index, build_catalog_from_tools, catalog_index_to_catalog_dict,
// catalog_index_tool_schema_metadata), which the root table in python.cpp lists at their
// positions, and the Python forms of a catalog index. Interpreter lock required (only
// build_catalog_index releases it: it builds on other threads, which never touch Python
// objects, while it makes the result's tool list, and releases the lock while it waits).
#pragma once

#include "platform/pyapi/pyapi.h"
#include "plenko_tools/build_index.h"

namespace catalog_python {

// retrieve_catalog_tool_count(data)
PyObject* retrieve_catalog_tool_count_py(platform::pyapi::Args& a);
// catalog_tool_count(data)
PyObject* catalog_tool_count_py(platform::pyapi::Args& a);
// build_catalog_index(tools, all_enums)
PyObject* build_catalog_index_py(platform::pyapi::Args& a);
// build_catalog_from_tools(tools)
PyObject* build_catalog_from_tools_py(platform::pyapi::Args& a);
// catalog_index_to_catalog_dict(index, catalog_prefix=None)
PyObject* catalog_index_to_catalog_dict_py(platform::pyapi::Args& a);
// catalog_index_tool_schema_metadata(index)
PyObject* catalog_index_tool_schema_metadata_py(platform::pyapi::Args& a);

// A new dict of path → text, in the map's own order.
PyObject* files_to_py(const plenko_tools::build::FileMap& files);
// A new dict {"tools": [...], "files": {...}} in that order ("files" in the map's own order).
PyObject* catalog_index_to_py(const plenko_tools::build::CatalogIndex& index);
// The same, giving up each text once it is copied, so that the copies reuse its memory
// instead of taking fresh pages; `index` is left empty.
PyObject* catalog_index_to_py(plenko_tools::build::CatalogIndex&& index);
// A new dict {"files": {...} in ascending path order, "tools": [...]}, in that order.
PyObject* catalog_index_to_sorted_py(const plenko_tools::build::CatalogIndex& index);

}  // namespace catalog_python
