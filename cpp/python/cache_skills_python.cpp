/*
 * Python handler for ensure_skills_registry. It reads the arguments, turns `source_paths` into
 * JSON and then into skill source specs, reads the page-index config, and asks
 * cache::ensure_skills_registry_from_specs for the entry refs. It returns a new list with one dict
 * per ref. A failure from the spec parser or the registry is raised as RuntimeError with its text.
 * Each helper drops its half-built Python object before rethrowing, so a failure leaks no
 * reference.
 */
#include "python/cache_skills_python.h"

#include <string>
#include <vector>

#include "python/pageindex_conversions.h"
#include "tavik_indexer/cache/skills_registry.h"

namespace cache_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace cache = tavik_indexer::cache;

// Sets d[key] = value, stealing `value`.
void set_item(PyObject* d, const char* key, PyObject* value) {
  // The reference to `value` is dropped whether or not the insert succeeded, so callers never
  // release it themselves.
  const int rc = PyDict_SetItemString(d, key, value);
  Py_DECREF(value);
  if (rc != 0) pyapi::raise_current();
}

// The sources a caller gives: a list of paths, or of paths and objects {"path", "content",
// "content_sha256"}; anything but a list gives none.
platform::Result<std::vector<cache::SkillSourceSpec>> source_specs(const json::Value& value) {
  const json::Array* items = value.if_array();
  // A non-list argument, such as None or a dict, yields no sources rather than an error.
  if (items == nullptr) return std::vector<cache::SkillSourceSpec>();
  for (const json::Value& item : *items) {
    // One object anywhere in the list sends the whole list, strings included, to the JSON spec
    // parser.
    if (item.is_object()) return cache::parse_skill_source_specs_json(*items);
  }
  std::vector<std::string> paths;
  for (const json::Value& item : *items) {
    // With no objects present, non-string items are skipped silently: ["a", 3, null] gives the
    // paths ["a"].
    if (item.is_string()) paths.push_back(item.as_string());
  }
  return cache::parse_skill_sources(paths);
}

// The ref as a dict whose keys keep the registry's own order.
PyObject* ref_to_py(const cache::SkillEntryRef& ref) {
  PyObject* d = pyapi::checked(PyDict_New());
  try {
    set_item(d, "entry_dir", pyapi::to_py(ref.entry_dir));
    set_item(d, "doc_id", pyapi::to_py(ref.doc_id));
    set_item(d, "content_sha256", pyapi::to_py(ref.content_sha256));
    set_item(d, "bm25_chunk_dir", pyapi::to_py(ref.bm25_chunk_dir));
    set_item(d, "disk_backed", pyapi::to_py(ref.disk_backed));
    set_item(d, "cache_status", pyapi::to_py(cache::cache_status_name(ref.cache_status)));
    set_item(d, "source_path", pyapi::to_py(ref.source_path));
    set_item(d, "nodes_dir", pyapi::to_py(ref.nodes_dir));
    // The "document" key is present only when the ref carries one; it is not set to None
    // otherwise.
    if (ref.document) set_item(d, "document", pyapi::to_py(*ref.document));
    set_item(d, "lazy_pending", pyapi::to_py(ref.lazy_pending));
  } catch (...) {
    // The partly filled dict is released before the error propagates.
    Py_DECREF(d);
    throw;
  }
  return d;
}

}  // namespace

PyObject* ensure_skills_registry_py(pyapi::Args& a) {
  PyObject* sources = a.get("source_paths");
  const std::string catalog_root = a.str("catalog_root");
  PyObject* config_arg = a.get("pageindex_config");
  const std::string pipeline = a.str("pipeline");
  const std::string index_params_hash = a.str("index_params_hash");
  const std::optional<std::string> policy = a.opt_str("policy");

  // A spec parse failure surfaces as RuntimeError with the parser's message.
  auto specs = source_specs(pyapi::py_to_value_or_raise(sources));
  if (!specs) pyapi::raise(PyExc_RuntimeError, specs.error());
  const tavik_indexer::pageindex::PageIndexConfig config = pageindex_python::page_index_config_from_py(config_arg);
  auto refs = cache::ensure_skills_registry_from_specs(*specs, catalog_root, config, pipeline, index_params_hash,
                                                       cache::cache_policy_from_str(policy));
  if (!refs) pyapi::raise(PyExc_RuntimeError, refs.error());

  // The list is sized up front; PyList_SetItem takes over each dict's reference, so the dicts are
  // not released here.
  PyObject* list = pyapi::checked(PyList_New(static_cast<Py_ssize_t>(refs->size())));
  try {
    for (size_t i = 0; i < refs->size(); ++i) PyList_SetItem(list, static_cast<Py_ssize_t>(i), ref_to_py((*refs)[i]));
  } catch (...) {
    Py_DECREF(list);
    throw;
  }
  return list;
}

}  // namespace cache_python
