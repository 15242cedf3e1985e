// The class NativeCatalogIndex: one catalog index held inside the extension, so Python code
// can pass a built catalog from call to call without converting its file map each time.
//
// Instances are created complete by NativeCatalogIndex.from_parts and never change; every
// attribute read builds new Python objects. Interpreter lock required.
#pragma once

#include <optional>

#include "platform/pyapi/pyapi.h"
#include "plenko_tools/build_index.h"

namespace python {

// The class object (borrowed, created on first use), or nullptr with the Python error set.
PyObject* native_catalog_index_type();

// A copy of the index held by `obj` when it is an instance that can be read now; nullopt for
// any other object.
std::optional<plenko_tools::build::CatalogIndex> native_catalog_index_copy(PyObject* obj);

}  // namespace python
