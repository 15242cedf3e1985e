// The skills options of a request, read from the Python dict a caller gives: used by the
// skills pipeline's own function and by the coordinated request.
//
// Interpreter lock required. Only a failing dict lookup raises (pyapi::ErrorSet).
#pragma once

#include "platform/pyapi/python_api.h"
#include "tavik_indexer/pipeline/skills/search_and_select.h"

namespace python {

// "threshold" and "frontmatter_upper_limit" as floats (float, int, bool), "max_tokens" as a
// 64-bit int through __index__ (int, bool), "item_kind" as a str; a missing key or a value
// that does not convert leaves the default. `options` may be null (all defaults).
tavik_indexer::pipeline::skills::SkillsSearchOptions search_options_from_py(PyObject* options);

}  // namespace python
