// Handlers of the skills half of the request pipelines, which the pipeline table in
// pipeline_python.cpp lists at their positions. Interpreter lock required; both hold it
// throughout.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace pipeline_python {

// build_skill_node_catalog(entries)
PyObject* build_skill_node_catalog_py(platform::pyapi::Args& a);

}  // namespace pipeline_python
