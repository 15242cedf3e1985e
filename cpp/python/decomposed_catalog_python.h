// The class DecomposedCatalog: a decomposed catalog held inside the extension, built by its
// class methods from_catalog_index and from_catalog_dict and queried by key with has_json and
// get_json. Immutable from Python; calling the class raises TypeError.
//
// Interpreter lock required.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace python {

// The class object (borrowed, created on first use), or nullptr with the Python error set.
PyObject* decomposed_catalog_type();

}  // namespace python
