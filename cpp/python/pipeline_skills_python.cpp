/*
 * Reads the Python arguments of the two skills handlers, runs the native skills search or
 * node-catalog build, and returns the result as a Python value. Errors are raised as ValueError.
 */
#include "python/pipeline_skills_python.h"

#include "python/conversions.h"
#include "python/released.h"
#include "python/skills_options.h"
#include "tavik_indexer/bm25_search/entry_folder_sources.h"
#include "tavik_indexer/pipeline/skills/node_catalog.h"
#include "tavik_indexer/pipeline/skills/search_and_select.h"

namespace pipeline_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace skills = tavik_indexer::pipeline::skills;

PyObject* search_skills_and_select_py(pyapi::Args& a) {
  const std::string query = a.str("query");
  PyObject* options = a.get("options");
  // None is treated the same as a missing options argument. Any non-dict raises a conversion error
  // naming options.
  if (options == Py_None) options = nullptr;
  if (options != nullptr && !PyDict_Check(options)) pyapi::raise_conversion(options, "PyDict", "options");
  json::Array entries = python::array_or_empty(a.skill_entries("entries"));
  const skills::SkillsSearchOptions read = python::search_options_from_py(options);
  auto result = python::released([&] {
    auto out = skills::search_skills_and_select(entries, query, read, tavik_indexer::bm25_search::entry_folder_sources());
    // The entries are emptied inside the callback, after the search, so their memory is freed
    // there rather than when the handler returns.
    entries = json::Array();
    return out;
  });
  return pyapi::ok_or_raise(result, PyExc_ValueError);
}

PyObject* build_skill_node_catalog_py(pyapi::Args& a) {
  // A failed catalog build raises ValueError; otherwise the item array is wrapped as a JSON value
  // and converted.
  const json::Array entries = python::array_or_empty(a.json("entries"));
  auto items = skills::build_skill_node_catalog(entries);
  if (!items) pyapi::raise(PyExc_ValueError, items.error());
  return pyapi::to_py(json::Value(std::move(*items)));
}

}  // namespace pipeline_python
