// Conversions between Python values and the page-index types, shared by every page-index
// function and class: skills indexes and documents maps in, skills indexes out, page-index
// settings in.
//
// Interpreter lock required. Failures raise (pyapi::ErrorSet) with the Python error set:
// conversion errors of py_to_value unchanged, ValueError for values that are not documents.
#pragma once

#include "platform/json/value.h"
#include "platform/pyapi/python_api.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/types.h"

namespace pageindex_python {

namespace pageindex = tavik_indexer::pageindex;

// A dict with a "documents" or "files" member reads in the skills-index form (members that
// are not documents or texts are skipped); any other dict is a documents map whose members
// must all be documents ("invalid document <key>"); anything else is refused ("documents
// must be an object").
pageindex::SkillsIndex skills_index_from_py(PyObject* obj);
// The documents-map form only.
pageindex::DocumentMap documents_from_py(PyObject* obj);
// {"documents": {doc id: document}, "files": {path: text}} (new reference).
PyObject* skills_index_to_py(const pageindex::SkillsIndex& index);
// nullptr or None gives the defaults; anything else goes through py_to_value.
pageindex::PageIndexConfig page_index_config_from_py(PyObject* obj);

// The skills-index form of a JSON value, member by member; other values give an empty index.
pageindex::SkillsIndex skills_index_from_index_form(const platform::json::Value& value);

}  // namespace pageindex_python
