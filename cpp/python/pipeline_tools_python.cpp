// Tools-pipeline and coordinator handlers; see pipeline_tools_python.h. Error texts raise
// ValueError.
#include "python/pipeline_tools_python.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pyapi/convert.h"
#include "python/catalog_arguments.h"
#include "python/catalog_memo.h"
#include "python/conversions.h"
#include "python/native_catalog_index.h"
#include "python/policies_python.h"
#include "python/released.h"
#include "python/skills_options.h"
#include "python/tools_options.h"
#include "tavik_indexer/bm25_search/entry_folder_sources.h"
#include "tavik_indexer/pipeline/coordinate.h"
#include "tavik_indexer/pipeline/tools/catalog_counts.h"
#include "tavik_indexer/pipeline/tools/run_settings.h"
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

// The converted catalog arguments of one request. A catalog argument (required, so given) has
// its "tools" list of full definitions, which no part of these requests reads, checked as its
// conversion would check it and not built. The build catalog is usually the very object given
// as the catalog data; it is then converted once and read by both roles. With a
// NativeCatalogIndex as the index, an unchanged catalog is the tree kept from its last request.
struct Catalogs {
  python::SharedCatalog data;
  python::SharedCatalog build_catalog;  // null: the data serves both roles
  std::vector<python::SharedCatalog> retired;  // trees the memo let go of, freed with the request

  // `index` is read only for its memo (no Python code runs for it).
  Catalogs(const Args& a, std::string_view data_name, PyObject* index) {
    python::CatalogMemo* memo = python::native_catalog_index_memo(index);
    data = python::convert_catalog(a.get(data_name), memo, retired);
    if (a.get("build_catalog") != a.get(data_name)) {
      build_catalog = python::convert_catalog(a.get("build_catalog"), memo, retired);
    }
  }
  const json::Value& build() const { return build_catalog ? build_catalog->tree : data->tree; }
  // The content texts of a kept catalog data, made on first use: call without the lock.
  const tools::ContentTexts* texts() const { return data->kept ? &data->content_texts() : nullptr; }
};

// options[key] when options is a dict and the value is a dict (or a subclass); a missing key,
// a lookup that raises and any other value give null (the defaults), without an error.
PyObject* option_part(PyObject* options, const char* key) {
  if (options == nullptr) return nullptr;
  PyObject* name = PyUnicode_FromString(key);
  if (name == nullptr) pyapi::raise_current();
  PyObject* value = PyDict_GetItemWithError(options, name);
  Py_DECREF(name);
  if (value == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  return PyDict_Check(value) ? value : nullptr;
}

// The skills options when reading them runs no Python code (null, or an exact dict whose
// values are missing or of exact built-in types), else none.
std::optional<tavik_indexer::pipeline::skills::SkillsSearchOptions> plain_skills_options(PyObject* options) {
  if (options == nullptr) return tavik_indexer::pipeline::skills::SkillsSearchOptions();
  if (!PyDict_CheckExact(options)) return std::nullopt;
  for (const char* key : {"threshold", "max_tokens", "frontmatter_upper_limit", "item_kind"}) {
    PyObject* v = PyDict_GetItemString(options, key);
    if (v != nullptr && !(PyFloat_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v) || PyUnicode_CheckExact(v) ||
                          v == Py_None)) {
      return std::nullopt;
    }
  }
  return python::search_options_from_py(options);
}

// The converted arguments of one coordinated request. The build catalog is usually the very
// object given as the catalog data; it is then converted once and read by both roles.
struct CoordinateRequest {
  json::Array skills_entries;
  std::optional<Catalogs> catalogs;
  std::shared_ptr<const plenko_tools::retrieve::SharedCatalogIndex> catalog_index;
  std::string query;
  plenko_tools::policies::PolicyContext scoring_ctx, output_ctx;
  tavik_indexer::pipeline::CoordinateBm25Options options;
};

// The Python value of a result, or its error raised as ValueError; the native result, which may
// be large, is freed with the interpreter lock released.
PyObject* to_py_then_free(platform::Result<json::Value> result) {
  if (!result) pyapi::raise(PyExc_ValueError, result.error());
  PyObject* out = pyapi::to_py(*result);
  pyapi::without_gil([&] { result = json::Value(); });
  return out;
}

// The converted arguments of one tools request.
struct PruneRequest {
  std::string query;
  std::optional<Catalogs> catalogs;
  std::shared_ptr<const plenko_tools::retrieve::SharedCatalogIndex> catalog_index;
  plenko_tools::policies::PolicyContext scoring_ctx, output_ctx;
  tools::PruneBm25Options options;
};

// The converted arguments of one recomposition.
struct RecomposeRequest {
  std::vector<std::string> pipeline;
  std::optional<Catalogs> catalogs;
  std::shared_ptr<const plenko_tools::retrieve::SharedCatalogIndex> catalog_index;
  std::optional<json::Value> post_rerank_scored, pinned;
  plenko_tools::policies::PolicyContext scoring_ctx, output_ctx;
};

}  // namespace

PyObject* prune_catalog_bm25_and_retrieve_py(Args& a) {
  auto request = std::make_unique<PruneRequest>();
  request->query = a.str("query");
  PyObject* options_dict = dict_or_none(a, "options");
  request->catalogs.emplace(a, "catalog_data", a.get("catalog_index"));
  request->catalog_index = python::shared_catalog_index_from_py(a.get("catalog_index"));
  request->scoring_ctx = policies_python::ctx_from_py_any(a.get("scoring_ctx"), "scoring_ctx");
  request->output_ctx = policies_python::ctx_from_py_any(a.get("output_ctx"), "output_ctx");
  request->options = python::options_from_py(options_dict);
  tools::RunSettings settings = tools::RunSettings::read();
  auto result = pyapi::without_gil([&]() -> platform::Result<json::Value> {
    const tools::PinnedRunSettings pinned(std::move(settings));
    const PruneRequest& r = *request;
    auto out = tools::prune_catalog_bm25_and_retrieve(r.catalogs->data->tree, r.catalogs->build(),
                                                      tools::IndexRef(r.catalog_index), r.query, r.scoring_ctx,
                                                      r.output_ctx, r.options, nullptr, r.catalogs->texts());
    request.reset();  // the converted catalogs are large: freed before the lock is taken back
    if (!out) return platform::fail(std::move(out.error()));
    return tools::prune_tools_result_to_json(std::move(*out));
  });
  return to_py_then_free(std::move(result));
}

PyObject* recompose_and_retrieve_tools_py(Args& a) {
  auto request = std::make_unique<RecomposeRequest>();
  request->pipeline = a.str_list("pipeline");
  request->catalogs.emplace(a, "data", a.get("catalog_index"));
  request->catalog_index = python::shared_catalog_index_from_py(a.get("catalog_index"));
  optional_json(a, "post_rerank");  // converted (so a bad value raises) and not used
  request->post_rerank_scored = optional_json(a, "post_rerank_scored");
  request->pinned = optional_json(a, "pinned");
  request->scoring_ctx = policies_python::ctx_from_py_any(a.get("scoring_ctx"), "scoring_ctx");
  request->output_ctx = policies_python::ctx_from_py_any(a.get("output_ctx"), "output_ctx");
  tools::RunSettings settings = tools::RunSettings::read();
  json::Value tools_out = pyapi::without_gil([&] {
    const tools::PinnedRunSettings pinned(std::move(settings));
    const RecomposeRequest& r = *request;
    json::Array out = tools::recompose_and_retrieve_tools(r.catalogs->data->tree, r.catalogs->build(), tools::IndexRef(r.catalog_index),
                                                          ptr(r.post_rerank_scored), ptr(r.pinned), r.pipeline,
                                                          r.scoring_ctx, r.output_ctx);
    request.reset();
    return json::Value(std::move(out));
  });
  return to_py_then_free(std::move(tools_out));
}

PyObject* coordinate_bm25_prune_py(Args& a) {
  namespace pipeline = tavik_indexer::pipeline;
  auto request = std::make_unique<CoordinateRequest>();
  request->query = a.str("query");
  PyObject* options_dict = dict_or_none(a, "options");
  request->skills_entries = python::array_or_empty(a.skill_entries("skills_entries"));
  const CoordinateRequest& r = *request;
  // The skills half needs only its entries, its options and the settings: when its options
  // can be read without running Python code, it starts now and searches while the catalog,
  // which is usually much larger, is converted. The settings are then read here, still under
  // the interpreter lock, and both halves pin the same ones.
  std::optional<pipeline::CoordinatedRun> run;
  std::optional<pipeline::skills::SkillsSearchOptions> early = plain_skills_options(option_part(options_dict, "skills"));
  if (early) {
    request->options.skills = *early;
    request->options.settings = tavik_indexer::RequestSettings::read();
    run.emplace(r.skills_entries, r.query, r.options, tavik_indexer::bm25_search::entry_folder_sources());
  }
  std::optional<tools::IndexRef> index;  // read by the run until its result is in
  try {
    request->catalogs.emplace(a, "catalog_data", a.get("catalog_index"));
    request->catalog_index = python::shared_catalog_index_from_py(a.get("catalog_index"));
    request->scoring_ctx = policies_python::ctx_from_py_any(a.get("scoring_ctx"), "scoring_ctx");
    request->output_ctx = policies_python::ctx_from_py_any(a.get("output_ctx"), "output_ctx");
    pipeline::skills::SkillsSearchOptions skills_options;
    if (PyObject* skills = option_part(options_dict, "skills")) skills_options = python::search_options_from_py(skills);
    if (PyObject* tools_options = option_part(options_dict, "tools")) {
      request->options.tools = python::options_from_py(tools_options);
    }
    // Python code run by the conversions may have changed the skills options the early
    // start read: the skills half then starts over with the options read in their turn.
    if (run && !(skills_options == *early)) pyapi::without_gil([&] { run.reset(); });
    if (!run) {
      request->options.skills = std::move(skills_options);
      request->options.settings = tavik_indexer::RequestSettings::read();
      run.emplace(r.skills_entries, r.query, r.options, tavik_indexer::bm25_search::entry_folder_sources());
    }
    index.emplace(r.catalog_index);
  } catch (...) {
    if (run) pyapi::without_gil([&] { run.reset(); });
    throw;
  }
  auto result = pyapi::without_gil([&] {
    run->start_tools(r.catalogs->data->tree, r.catalogs->build(), *index, r.scoring_ctx, r.output_ctx,
                     r.catalogs->texts());
    return run->result();
  });
  PyObject* out = result ? pyapi::to_py(**result) : nullptr;
  // The converted arguments, which are large, are freed while the request's threads end, and
  // then the result; no one waits for that with the interpreter lock held.
  pyapi::without_gil([&] {
    run->release();
    request.reset();
    run.reset();
  });
  if (!result) pyapi::raise(PyExc_ValueError, result.error());
  return out;
}

PyObject* classify_and_count_catalog_py(Args& a) {
  json::Value data = a.json("catalog_data");
  // Only a list counts as tool definitions; None, a dict or a str means none.
  std::optional<json::Value> definitions = optional_json(a, "tools");
  auto result = python::released([&] {
    const json::Array* list = definitions ? definitions->if_array() : nullptr;
    auto out = tools::classify_and_count_catalog(data, list);
    data = json::Value();
    definitions.reset();
    return out;
  });
  return pyapi::ok_or_raise(result, PyExc_ValueError);
}

}  // namespace pipeline_python
