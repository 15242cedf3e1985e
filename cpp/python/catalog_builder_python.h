// The catalog folder family of the policy wrapper file: write_catalog_index and the class
// CatalogBuilder, which policies_python::register_functions adds at their positions.
// Interpreter lock held throughout (no function here releases it). Write errors are raised
// as OSError with the system's text.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace catalog_builder_python {

// write_catalog_index(index, output_dir=None, prune=None)
PyObject* write_catalog_index_py(platform::pyapi::Args& a);

// The class object (borrowed, created on first use), or nullptr with the Python error set.
PyObject* catalog_builder_type();

}  // namespace catalog_builder_python
