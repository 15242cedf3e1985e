// The schema-document functions of the policy wrapper file (extract_json_catalog_document,
// extract_md_catalog_document, extract_document_text, extract_level_info), which
// policies_python::register_functions adds at their positions. Interpreter lock held.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace documents_python {

// extract_level_info(item)
PyObject* extract_level_info_py(platform::pyapi::Args& a);
// extract_document_text(item)
PyObject* extract_document_text_py(platform::pyapi::Args& a);
// extract_md_catalog_document(item)
PyObject* extract_md_catalog_document_py(platform::pyapi::Args& a);
// extract_json_catalog_document(item)
PyObject* extract_json_catalog_document_py(platform::pyapi::Args& a);

}  // namespace documents_python
