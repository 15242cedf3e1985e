// Catalog arguments from Python: whatever shape a caller hands in as a catalog index or a
// build catalog, as native values.
//
// catalog_index_from_py accepts, tried in this order: a NativeCatalogIndex (copied); an object
// whose native_handle() returns one (any failure of that call is ignored); an object with
// `tools` and `files` attributes; any value that converts to JSON (a dict with "tools" and
// "files"). The result is an independent copy that shares nothing with the Python object.
//
// Interpreter lock required. Failures raise (pyapi::ErrorSet) with the conversion error set.
#pragma once

#include "platform/json/value.h"
#include "platform/pyapi/python_api.h"
#include <memory>

#include "plenko_tools/build_index.h"
#include "plenko_tools/retrieve/shared_catalog_index.h"

namespace python {

plenko_tools::build::CatalogIndex catalog_index_from_py(PyObject* obj);
// The same readings for a request that only reads the index: a NativeCatalogIndex (directly or
// through native_handle()) is shared as it is, with the retrieval store it keeps; any other
// reading is converted into an index of the request's own.
std::shared_ptr<const plenko_tools::retrieve::SharedCatalogIndex> shared_catalog_index_from_py(PyObject* obj);

// The token-enriched catalog dict of a build-catalog argument under the configured catalog
// prefix; an object that cannot be read as a catalog index but converts to JSON goes through
// retrieve::resolve_build_catalog with the survivor data.
platform::json::Value catalog_build_dict(PyObject* obj, const platform::json::Value& survivor_data);

}  // namespace python
