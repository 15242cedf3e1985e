// Handlers of the skills half of the request pipelines, which the pipeline table in
// pipeline_python.cpp lists at their positions. Interpreter lock required; both hold it
// throughout.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace pipeline_python {

// search_skills_and_select(entries, query, options=None)
PyObject* search_skills_and_select_py(platform::pyapi::Args& a);

// build_skill_node_catalog(entries)
PyObject* build_skill_node_catalog_py(platform::pyapi::Args& a);

}  // namespace pipeline_python
