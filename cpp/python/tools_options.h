// The tools-pipeline options of a request, read from the Python dict a caller gives: used by
// the tools pipeline's own function and by the coordinated request.
//
// Interpreter lock required. Only a failing dict lookup raises (pyapi::ErrorSet); values of
// the wrong type leave their defaults.
#pragma once

#include "platform/pyapi/python_api.h"
#include "tavik_indexer/pipeline/tools/options.h"

namespace python {

// "score_tool" and "score_tool_enum" through the interpreter's float conversion,
// "prune_enums" as a bool, "pipeline" as the str items of any iterable (a str gives its
// characters). `options` may be null or None (all defaults, the thresholds from the runtime
// defaults of this moment).
tavik_indexer::pipeline::tools::PruneBm25Options options_from_py(PyObject* options);

}  // namespace python
