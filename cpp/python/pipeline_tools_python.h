// Handlers of the tools half of the request pipelines and of the coordinated request, which
// the pipeline table in pipeline_python.cpp lists at their positions. Interpreter lock
// required on entry; coordinate_bm25_prune releases it around the request.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace pipeline_python {

// classify_and_count_catalog(catalog_data, tools=None)
PyObject* classify_and_count_catalog_py(platform::pyapi::Args& a);

}  // namespace pipeline_python
