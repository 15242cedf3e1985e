// The page-index functions: building, storage, lookups and id-spec parsing of the skills
// page index, registered in their fixed order. Page-index errors become ValueError.
#include "platform/pyapi/pyapi.h"
#include "python/pageindex_conversions.h"
#include "python/registration.h"
#include "tavik_indexer/pageindex/id_specs.h"
#include "tavik_indexer/pageindex/index.h"
#include "tavik_indexer/pageindex/retrieve.h"

namespace pageindex_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
using pyapi::Args;

PyObject* id_list(const platform::Result<std::vector<uint32_t>>& ids) {
  if (!ids) pyapi::raise(PyExc_ValueError, ids.error());
  return pyapi::to_py(std::vector<uint64_t>(ids->begin(), ids->end()));
}

PyObject* md_to_tree_py(Args& a) {
  std::string markdown = a.str("markdown_content");
  std::string source_path = a.str("source_path");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  pageindex::index::MdIndexResult r = pageindex::index::md_to_tree(markdown, source_path, config);
  json::Object out;
  out.push_back_sorted("doc_name", std::move(r.doc_name));
  out.push_back_sorted("line_count", r.line_count);
  out.push_back_sorted("structure", std::move(r.structure));
  return pyapi::to_py(json::Value(std::move(out)));
}

PyObject* get_skill_document_py(Args& a) {
  std::string doc_id = a.str("doc_id");
  pageindex::DocumentMap docs = documents_from_py(a.get("documents"));
  return pyapi::to_py(pageindex::retrieve::get_document(docs, doc_id));
}

PyObject* get_skill_structure_py(Args& a) {
  std::string doc_id = a.str("doc_id");
  pageindex::DocumentMap docs = documents_from_py(a.get("documents"));
  return pyapi::to_py(pageindex::retrieve::get_document_structure(docs, doc_id));
}

PyObject* parse_skill_chunk_ids_py(Args& a) { return id_list(pageindex::chunk_id::parse_chunk_ids(a.str("spec"))); }
PyObject* parse_skill_node_ids_py(Args& a) { return id_list(pageindex::retrieve::parse_node_ids(a.str("spec"))); }

const pyapi::Function kPageIndexFunctions[] = {
    pyapi::function<"md_to_tree(markdown_content, source_path, config)", md_to_tree_py>(),
    pyapi::function<"get_skill_document(documents, doc_id)", get_skill_document_py>(),
    pyapi::function<"get_skill_structure(documents, doc_id)", get_skill_structure_py>(),
    pyapi::function<"parse_skill_chunk_ids(spec)", parse_skill_chunk_ids_py>(),
    pyapi::function<"parse_skill_node_ids(spec)", parse_skill_node_ids_py>(),
};

}  // namespace

bool register_functions(PyObject* module) { return pyapi::add_functions(module, kPageIndexFunctions); }

}  // namespace pageindex_python
