// The page-index classes of the module, created on first use.
//
// Interpreter lock required; nullptr with the Python error set on failure.
#pragma once

#include "platform/pyapi/python_api.h"

namespace pageindex_python {

// SkillsBuilder: builds and keeps one skills index, writes it into a catalog folder.
PyObject* skills_builder_type();

}  // namespace pageindex_python
