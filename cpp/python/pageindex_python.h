// What the page-index wrapper files share: the two classes and the retrieval handlers that
// pageindex_python.cpp registers at their places in its table.
//
// Interpreter lock required; failures raise (pyapi::ErrorSet) with the Python error set.
#pragma once

#include "platform/pyapi/args.h"
#include "platform/pyapi/python_api.h"

namespace pageindex_python {

// The class objects, created on first use (nullptr with the Python error set on failure).
PyObject* skills_builder_type();
PyObject* reconstruct_options_type();

// The keep-all-headers flag of an `options` argument (nullptr for a missing one).
bool reconstruct_options_from_py(PyObject* options);

PyObject* get_skill_line_content_from_spec_py(platform::pyapi::Args& a);
PyObject* get_skill_line_content_py(platform::pyapi::Args& a);
PyObject* get_skill_content_retrieve_result_py(platform::pyapi::Args& a);
PyObject* reconstruct_skill_markdown_py(platform::pyapi::Args& a);
PyObject* write_reconstructed_skill_py(platform::pyapi::Args& a);
PyObject* token_count_from_decomposed_frontmatter_py(platform::pyapi::Args& a);

}  // namespace pageindex_python
