// The page-index functions: building, storage, lookups and id-spec parsing of the skills
// page index, registered in their fixed order. Page-index errors become ValueError.
#include "platform/pyapi/pyapi.h"
#include "python/pageindex_python.h"
#include "python/pageindex_conversions.h"
#include "python/registration.h"
#include "tavik_indexer/pageindex/build.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/id_specs.h"
#include "tavik_indexer/pageindex/index.h"
#include "tavik_indexer/pageindex/retrieve.h"
#include "tavik_indexer/skills_io.h"
#include "tavik_indexer/skills_repair.h"
#include "tavik_indexer/skills_variant.h"

namespace pageindex_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace build = pageindex::build;
namespace document_json = pageindex::document_json;
namespace skills_repair = tavik_indexer::skills_repair;
namespace skills_variant = tavik_indexer::skills_variant;
namespace skills_io = tavik_indexer::skills_io;
using pyapi::Args;

// The built or loaded index as a skills-index dict, or the error text as ValueError.
PyObject* index_or_raise(const platform::Result<pageindex::SkillsIndex>& index) {
  // The error text of the Result becomes the ValueError message as it is. Success goes through
  // skills_index_to_py.
  if (!index) pyapi::raise(PyExc_ValueError, index.error());
  return skills_index_to_py(*index);
}

// The uint32 ids are widened to uint64 before conversion to a Python list of int.
PyObject* id_list(const platform::Result<std::vector<uint32_t>>& ids) {
  if (!ids) pyapi::raise(PyExc_ValueError, ids.error());
  return pyapi::to_py(std::vector<uint64_t>(ids->begin(), ids->end()));
}

// Differs from build_page_index_only only in the `true` passed as the last argument of
// build_skills_index_with_options.
PyObject* build_skills_index_py(Args& a) {
  std::vector<std::string> skill_dirs = a.str_list("skill_dirs");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  return index_or_raise(build::build_skills_index_with_options(skill_dirs, config, true));
}

PyObject* write_skills_index_py(Args& a) {
  std::string output_dir = a.str("output_dir");
  // Only the "files" member decides what is written; any other shape writes nothing.
  pageindex::SkillsIndex index = skills_index_from_index_form(a.json("index"));
  // A failed write raises ValueError with the Result's error text. On success, ok_or_raise
  // supplies the return value.
  return pyapi::ok_or_raise(skills_io::write_skills_index(index, output_dir), PyExc_ValueError);
}

PyObject* load_skills_index_from_dir_py(Args& a) {
  return index_or_raise(skills_io::load_skills_index_from_dir(a.str("catalog_dir")));
}

// opt_str gives nullopt when chunk_dir is None.
PyObject* load_skills_index_from_entry_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  std::string doc_id = a.str("doc_id");
  std::optional<std::string> chunk_dir = a.opt_str("chunk_dir");
  return index_or_raise(skills_io::load_skills_index_from_entry(entry_dir, doc_id, chunk_dir));
}

// Fixes the variant at pipeline "bm25" and params_hash "default", the same defaults that
// build_skills_index_for_file declares.
PyObject* repair_skill_chunks_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  std::string doc_id = a.str("doc_id");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  return pyapi::ok_or_raise(skills_repair::repair_skill_variant_chunks(entry_dir, doc_id, "bm25", "default", config),
                            PyExc_ValueError);
}

// The general form of repair_skill_chunks, with the variant named by the caller and config allowed
// to be None.
PyObject* repair_skill_variant_chunks_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  std::string doc_id = a.str("doc_id");
  std::string pipeline = a.str("pipeline");
  std::string params_hash = a.str("params_hash");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  return pyapi::ok_or_raise(skills_repair::repair_skill_variant_chunks(entry_dir, doc_id, pipeline, params_hash, config),
                            PyExc_ValueError);
}

// Passes `false` where build_skills_index passes `true`. Everything else is the same.
PyObject* build_page_index_only_py(Args& a) {
  std::vector<std::string> skill_dirs = a.str_list("skill_dirs");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  return index_or_raise(build::build_skills_index_with_options(skill_dirs, config, false));
}

PyObject* build_page_index_for_file_py(Args& a) {
  std::string source_path = a.str("source_path");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  return index_or_raise(build::build_page_index_for_file(source_path, config));
}

PyObject* build_skills_index_for_file_py(Args& a) {
  std::string source_path = a.str("source_path");
  // Built from the arguments in the order pipeline, then params_hash. The signature gives them the
  // defaults "bm25" and "default".
  build::ChunkVariant variant{a.str("pipeline"), a.str("params_hash")};
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  return index_or_raise(build::build_skills_index_for_file(source_path, config, variant));
}

PyObject* build_chunk_variant_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  std::string doc_id = a.str("doc_id");
  std::string pipeline = a.str("pipeline");
  std::string params_hash = a.str("params_hash");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  return index_or_raise(skills_variant::build_chunk_variant(entry_dir, doc_id, pipeline, params_hash, config));
}

// The answer is converted directly. No Result is unwrapped here, so nothing raises except argument
// conversion.
PyObject* page_index_valid_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  std::string content_sha256 = a.str("content_sha256");
  return pyapi::to_py(build::page_index_valid(entry_dir, content_sha256));
}

PyObject* chunk_variant_valid_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  std::string doc_id = a.str("doc_id");
  std::string pipeline = a.str("pipeline");
  std::string params_hash = a.str("params_hash");
  // The library takes pipeline and params_hash before doc_id, which is not the order of the Python
  // signature.
  return pyapi::to_py(skills_variant::chunk_variant_valid(entry_dir, pipeline, params_hash, doc_id));
}

PyObject* load_merged_skill_document_json_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  a.str("doc_id");  // must be a str; the document is the entry's own
  std::optional<std::string> chunk_dir = a.opt_str("chunk_dir");
  return pyapi::ok_or_raise(document_json::load_merged_document_from_entry(entry_dir, chunk_dir), PyExc_ValueError);
}

// Writes the entry metadata first and raises ValueError if that fails, before anything is read. It
// then reads the merged document back with no chunk_dir. doc_id, content_sha256 and built_at are
// only checked for type.
PyObject* finalize_skill_document_json_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  a.str("doc_id");
  std::string pipeline = a.str("pipeline");
  std::string source_path = a.str("source_path");
  a.opt_str("content_sha256");  // recorded by the caller; checked for type only
  a.opt_str("built_at");
  json::Value index_params = a.json("index_params");
  // The metadata is built only from source_path, pipeline and index_params, which are moved in.
  pageindex::EntryMetadata metadata{std::move(source_path), std::move(pipeline), std::move(index_params)};
  if (auto w = skills_io::write_entry_metadata(entry_dir, metadata); !w) pyapi::raise(PyExc_ValueError, w.error());
  return pyapi::ok_or_raise(document_json::load_merged_document_from_entry(entry_dir, std::nullopt), PyExc_ValueError);
}

PyObject* update_skill_document_source_path_py(Args& a) {
  std::string entry_dir = a.str("entry_dir");
  std::string doc_id = a.str("doc_id");
  std::string source_path = a.str("source_path");
  return pyapi::ok_or_raise(skills_io::update_document_source_path(entry_dir, doc_id, source_path),
                            PyExc_ValueError);
}

// The same call as load_skills_index_from_dir, reached under another name with the argument "dir".
PyObject* skills_index_from_decomposed_dir_py(Args& a) {
  return index_or_raise(skills_io::load_skills_index_from_dir(a.str("dir")));
}

// The result is a dict with doc_name, line_count and structure. The three keys are appended
// already in ascending order.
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

// Accepts only the documents-map form. An index-form dict therefore raises ValueError on its first
// member that is not a document.
PyObject* get_skill_document_py(Args& a) {
  std::string doc_id = a.str("doc_id");
  pageindex::DocumentMap docs = documents_from_py(a.get("documents"));
  return pyapi::to_py(pageindex::retrieve::get_document(docs, doc_id));
}

// Converts the documents the same way as get_skill_document. The structure of doc_id is converted
// without any further check here.
PyObject* get_skill_structure_py(Args& a) {
  std::string doc_id = a.str("doc_id");
  pageindex::DocumentMap docs = documents_from_py(a.get("documents"));
  return pyapi::to_py(pageindex::retrieve::get_document_structure(docs, doc_id));
}

// Both parsers share id_list, so a bad spec raises ValueError with the parser's own text.
PyObject* parse_skill_chunk_ids_py(Args& a) { return id_list(pageindex::chunk_id::parse_chunk_ids(a.str("spec"))); }
PyObject* parse_skill_node_ids_py(Args& a) { return id_list(pageindex::retrieve::parse_node_ids(a.str("spec"))); }

// Names are added in the order of this table. add_functions stops at the first that fails.
const pyapi::Function kPageIndexFunctions[] = {
    pyapi::function<"build_skills_index(skill_dirs, config)", build_skills_index_py>(),
    pyapi::function<"write_skills_index(index, output_dir)", write_skills_index_py>(),
    pyapi::function<"load_skills_index_from_dir(catalog_dir)", load_skills_index_from_dir_py>(),
    pyapi::function<"load_skills_index_from_entry(entry_dir, doc_id, chunk_dir=None)",
                    load_skills_index_from_entry_py>(),
    pyapi::function<"repair_skill_chunks(entry_dir, doc_id, config)", repair_skill_chunks_py>(),
    pyapi::function<"repair_skill_variant_chunks(entry_dir, doc_id, pipeline, params_hash, config=None)",
                    repair_skill_variant_chunks_py>(),
    pyapi::function<"build_page_index_only(skill_dirs, config)", build_page_index_only_py>(),
    pyapi::function<"build_page_index_for_file(source_path, config)", build_page_index_for_file_py>(),
    pyapi::function<"build_skills_index_for_file(source_path, *, config=None, pipeline=\"bm25\", "
                    "params_hash=\"default\")",
                    build_skills_index_for_file_py>(),
    pyapi::function<"build_chunk_variant(entry_dir, doc_id, pipeline, params_hash, config=None)",
                    build_chunk_variant_py>(),
    pyapi::function<"page_index_valid(entry_dir, content_sha256)", page_index_valid_py>(),
    pyapi::function<"chunk_variant_valid(entry_dir, doc_id, pipeline, params_hash)", chunk_variant_valid_py>(),
    pyapi::function<"load_merged_skill_document_json(entry_dir, doc_id, chunk_dir=None)",
                    load_merged_skill_document_json_py>(),
    pyapi::function<"finalize_skill_document_json(entry_dir, doc_id, *, pipeline, index_params, source_path, "
                    "content_sha256=None, built_at=None)",
                    finalize_skill_document_json_py>(),
    pyapi::function<"update_skill_document_source_path(entry_dir, doc_id, source_path)",
                    update_skill_document_source_path_py>(),
    pyapi::function<"skills_index_from_decomposed_dir(dir)", skills_index_from_decomposed_dir_py>(),
    pyapi::function<"md_to_tree(markdown_content, source_path, config)", md_to_tree_py>(),
    pyapi::function<"get_skill_document(documents, doc_id)", get_skill_document_py>(),
    pyapi::function<"get_skill_structure(documents, doc_id)", get_skill_structure_py>(),
    pyapi::function<"get_skill_line_content_from_spec(index_or_docs, doc_id, line_num_spec)",
                    get_skill_line_content_from_spec_py>(),
    pyapi::function<"get_skill_line_content(index_or_docs, doc_id, *, line_num_specs=None, node_id_specs=None, "
                    "chunk_id_specs=None)",
                    get_skill_line_content_py>(),
    pyapi::function<"get_skill_content_retrieve_result(index_or_docs, doc_id, *, line_num_specs=None, "
                    "node_id_specs=None, chunk_id_specs=None, options=None)",
                    get_skill_content_retrieve_result_py>(),
    pyapi::function<"reconstruct_skill_markdown(index_or_docs, doc_id, *, line_num_specs=None, node_id_specs=None, "
                    "chunk_id_specs=None, options=None)",
                    reconstruct_skill_markdown_py>(),
    pyapi::function<"write_reconstructed_skill(catalog_dir, index_or_docs, doc_id, *, line_num_specs=None, "
                    "node_id_specs=None, chunk_id_specs=None, options=None)",
                    write_reconstructed_skill_py>(),
    pyapi::function<"parse_skill_chunk_ids(spec)", parse_skill_chunk_ids_py>(),
    pyapi::function<"parse_skill_node_ids(spec)", parse_skill_node_ids_py>(),
    pyapi::function<"token_count_from_decomposed_frontmatter(content)", token_count_from_decomposed_frontmatter_py>(),
};

}  // namespace

// Functions are added first, then the two classes. The class functions return borrowed objects, so
// Py_NewRef gives module_add a reference of its own. The first failure returns false with the
// Python error set, and nothing after it is added.
bool register_functions(PyObject* module) {
  if (!pyapi::add_functions(module, kPageIndexFunctions)) return false;
  PyObject* options = reconstruct_options_type();
  if (options == nullptr || !pyapi::module_add(module, "ReconstructOptions", Py_NewRef(options))) return false;
  PyObject* builder = skills_builder_type();
  return builder != nullptr && pyapi::module_add(module, "SkillsBuilder", Py_NewRef(builder));
}

}  // namespace pageindex_python
