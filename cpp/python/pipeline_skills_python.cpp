#include "python/pipeline_skills_python.h"

#include "python/conversions.h"
#include "tavik_indexer/pipeline/skills/node_catalog.h"

namespace pipeline_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace skills = tavik_indexer::pipeline::skills;

PyObject* build_skill_node_catalog_py(pyapi::Args& a) {
  const json::Array entries = python::array_or_empty(a.json("entries"));
  auto items = skills::build_skill_node_catalog(entries);
  if (!items) pyapi::raise(PyExc_ValueError, items.error());
  return pyapi::to_py(json::Value(std::move(*items)));
}

}  // namespace pipeline_python
