// The class NativeCatalogIndex: one catalog index held inside the extension, so Python code
// can pass a built catalog from call to call without converting its file map each time.
//
// Instances are created complete by NativeCatalogIndex.from_parts and never change; every
// attribute read builds new Python objects. The index is held as a SharedCatalogIndex, so
// requests read it in place (also without the interpreter lock, through the shared pointer)
// and its retrieval store is built once per instance. Beside the index, an instance keeps the
// catalogs its requests last converted (catalog_memo.h). Interpreter lock required.
#pragma once

#include <memory>
#include <optional>

#include "platform/pyapi/pyapi.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/retrieve/shared_catalog_index.h"
#include "python/catalog_memo.h"

namespace python {

// The class object (borrowed, created on first use), or nullptr with the Python error set.
PyObject* native_catalog_index_type();

// A copy of the index held by `obj` when it is an instance that can be read now; nullopt for
// any other object.
std::optional<plenko_tools::build::CatalogIndex> native_catalog_index_copy(PyObject* obj);
// The index held by `obj` itself (no copy) when it is an instance; null for any other object.
std::shared_ptr<const plenko_tools::retrieve::SharedCatalogIndex> native_catalog_index_shared(PyObject* obj);
// The memo of the catalogs last converted for requests on `obj` when it is an instance, else
// null. Runs no Python code.
CatalogMemo* native_catalog_index_memo(PyObject* obj);

}  // namespace python
