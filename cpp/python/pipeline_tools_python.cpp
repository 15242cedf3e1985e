// Tools-pipeline and coordinator handlers; see pipeline_tools_python.h. Error texts raise
// ValueError.
#include "python/pipeline_tools_python.h"

#include <optional>

#include "python/catalog_arguments.h"
#include "python/policies_python.h"
#include "python/tools_options.h"
#include "tavik_indexer/pipeline/tools/catalog_counts.h"
#include "tavik_indexer/pipeline/tools/tools_pipeline.h"

namespace pipeline_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace tools = tavik_indexer::pipeline::tools;
using pyapi::Args;

namespace {

// The options argument: None (or left out) gives null; a dict, or a subclass of dict, is
// returned borrowed; anything else raises TypeError naming the argument.
PyObject* dict_or_none(const Args& a, std::string_view name) {
  PyObject* obj = a.get(name);
  if (obj == nullptr || obj == Py_None) return nullptr;
  if (!PyDict_Check(obj)) pyapi::raise_conversion(obj, "PyDict", name);
  return obj;
}

// py_to_value of an argument when it is not None.
std::optional<json::Value> optional_json(const Args& a, std::string_view name) {
  PyObject* obj = a.get(name);
  if (obj == nullptr || obj == Py_None) return std::nullopt;
  return a.json(name);
}

const json::Value* ptr(const std::optional<json::Value>& v) { return v ? &*v : nullptr; }

}  // namespace

PyObject* prune_catalog_bm25_and_retrieve_py(Args& a) {
  const std::string query = a.str("query");
  PyObject* options_dict = dict_or_none(a, "options");
  const json::Value catalog_data = a.json("catalog_data");
  const json::Value build_catalog = a.json("build_catalog");
  const auto catalog_index = python::catalog_index_from_py(a.get("catalog_index"));
  const auto scoring_ctx = policies_python::ctx_from_py_any(a.get("scoring_ctx"), "scoring_ctx");
  const auto output_ctx = policies_python::ctx_from_py_any(a.get("output_ctx"), "output_ctx");
  const tools::PruneBm25Options options = python::options_from_py(options_dict);
  auto result = tools::prune_catalog_bm25_and_retrieve(catalog_data, build_catalog, catalog_index, query, scoring_ctx,
                                                       output_ctx, options);
  if (!result) pyapi::raise(PyExc_ValueError, result.error());
  return pyapi::to_py(tools::prune_tools_result_to_json(std::move(*result)));
}

PyObject* recompose_and_retrieve_tools_py(Args& a) {
  const std::vector<std::string> pipeline = a.str_list("pipeline");
  const json::Value data = a.json("data");
  const json::Value build_catalog = a.json("build_catalog");
  const auto catalog_index = python::catalog_index_from_py(a.get("catalog_index"));
  optional_json(a, "post_rerank");  // converted (so a bad value raises) and not used
  const std::optional<json::Value> post_rerank_scored = optional_json(a, "post_rerank_scored");
  const std::optional<json::Value> pinned = optional_json(a, "pinned");
  const auto scoring_ctx = policies_python::ctx_from_py_any(a.get("scoring_ctx"), "scoring_ctx");
  const auto output_ctx = policies_python::ctx_from_py_any(a.get("output_ctx"), "output_ctx");
  json::Array tools_out = tools::recompose_and_retrieve_tools(data, build_catalog, catalog_index, ptr(post_rerank_scored),
                                                              ptr(pinned), pipeline, scoring_ctx, output_ctx);
  return pyapi::to_py(json::Value(std::move(tools_out)));
}

PyObject* classify_and_count_catalog_py(Args& a) {
  const json::Value data = a.json("catalog_data");
  // Only a list counts as tool definitions; None, a dict or a str means none.
  const std::optional<json::Value> definitions = optional_json(a, "tools");
  const json::Array* list = definitions ? definitions->if_array() : nullptr;
  auto result = tools::classify_and_count_catalog(data, list);
  return pyapi::ok_or_raise(result, PyExc_ValueError);
}

}  // namespace pipeline_python
