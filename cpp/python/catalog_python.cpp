// Catalog root functions; see catalog_python.h.
#include "python/catalog_python.h"

#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <string>
#include <type_traits>

#include "plenko_tools/build_metadata.h"
#include "python/catalog_arguments.h"
#include "python/released.h"
#include "tavik_indexer/request_settings.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/token_enrichment.h"
#include "tavik_indexer/tool_entries.h"

namespace catalog_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace build = plenko_tools::build;
namespace token_enrichment = tavik_indexer::token_enrichment;

namespace {

// The argument as a list; any other JSON value counts as the empty list.
json::Array list_or_empty(json::Value v) {
  json::Array* a = v.if_array();
  return a != nullptr ? std::move(*a) : json::Array();
}

}  // namespace

namespace {

// `Map` is a FileMap, const (texts kept) or not (each text freed once copied).
template <class Map>
PyObject* files_dict(Map& files) {
  PyObject* d = pyapi::checked(PyDict_New());
  try {
    for (auto& [path, text] : files) {
      pyapi::set_text_item(d, path, text);
      if constexpr (!std::is_const_v<Map>) std::string().swap(text);
    }
  } catch (...) {
    Py_DECREF(d);
    throw;
  }
  return d;
}

template <class Index>
PyObject* index_dict(Index& index) {
  PyObject* d = pyapi::checked(PyDict_New());
  try {
    pyapi::set_item(d, "tools", pyapi::to_py(index.tools));
    pyapi::set_item(d, "files", files_dict(index.files));
  } catch (...) {
    Py_DECREF(d);
    throw;
  }
  return d;
}

}  // namespace

PyObject* files_to_py(const build::FileMap& files) { return files_dict(files); }

PyObject* catalog_index_to_py(const build::CatalogIndex& index) { return index_dict(index); }

PyObject* catalog_index_to_py(build::CatalogIndex&& index) {
  PyObject* out = index_dict(index);
  index = build::CatalogIndex();
  return out;
}

PyObject* catalog_index_to_sorted_py(const build::CatalogIndex& index) {
  std::vector<json::Member> files;
  files.reserve(index.files.size());
  for (const auto& [path, text] : index.files) files.emplace_back(path, json::Value(text));
  json::Object out;
  out.push_back_sorted("files", json::Value(json::Object::from_unsorted(std::move(files))));
  out.push_back_sorted("tools", json::Value(index.tools));
  return pyapi::to_py(json::Value(std::move(out)));
}

PyObject* retrieve_catalog_tool_count_py(pyapi::Args& a) {
  uint64_t n = build::catalog_tool_count(a.json("data"));
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    pyapi::raise(PyExc_OverflowError, "catalog tool count overflow");
  }
  return pyapi::to_py(n);
}

PyObject* catalog_tool_count_py(pyapi::Args& a) { return pyapi::to_py(build::catalog_tool_count(a.json("data"))); }

PyObject* build_catalog_index_py(pyapi::Args& a) {
  json::Array tools = list_or_empty(a.json("tools"));
  json::Array enums = list_or_empty(a.json("all_enums"));
  // Refused before the build thread starts, so nothing is made of a catalog that could not
  // keep its tools apart.
  if (auto ok = build::check_tool_ids(tools); !ok) pyapi::raise(PyExc_ValueError, ok.error());
  // Another thread builds, without the interpreter lock, from the (read-only) entries, while
  // this one makes the result's tool list from them; it then hands each file over as soon as
  // every file is made, while the other thread still writes the listing and the metadata.
  tavik_indexer::RequestSettings settings = tavik_indexer::RequestSettings::read();
  std::optional<token_enrichment::EnrichedCatalogBuild> built;
  std::promise<void> made;
  std::future<void> all_made = made.get_future();
  std::exception_ptr finish_error;
  auto run = [&] {
    const tavik_indexer::PinnedRequestSettings pin(settings);
    try {
      built.emplace(tools, enums);
    } catch (...) {
      made.set_exception(std::current_exception());
      return;
    }
    made.set_value();
    try {
      built->finish();
    } catch (...) {
      finish_error = std::current_exception();
    }
  };
  std::optional<std::thread> builder;
  try {
    builder.emplace(run);
  } catch (const std::system_error&) {
    pyapi::without_gil(run);  // no thread to be had: built here, before the tool list
  }
  // Joined on every way out: the builder reads the entries and the promise.
  struct Join {
    std::optional<std::thread>& t;
    ~Join() {
      if (t && t->joinable()) pyapi::without_gil([&] { t->join(); });
    }
  } join{builder};

  PyObject* out = pyapi::checked(PyDict_New());
  try {
    pyapi::set_item(out, "tools", pyapi::to_py(tools));
    pyapi::without_gil([&] { all_made.wait(); });
    all_made.get();  // the build's failure, if any
    PyObject* files = pyapi::checked(PyDict_New());
    pyapi::set_item(out, "files", files);  // borrowed below: `out` keeps it alive
    auto put = [&](const std::string& path, const std::string& text) { pyapi::set_text_item(files, path, text); };
    // Each text is given up once copied, so that the copies reuse its memory.
    built->visit_files([&](const std::string& path, std::string& text) {
      put(path, text);
      std::string().swap(text);
    });
    pyapi::without_gil([&] {
      if (builder) builder->join();
    });
    if (finish_error) std::rethrow_exception(finish_error);
    built->report_replaced_files();
    for (const auto& [path, text] : built->closing_files()) put(path, text);
  } catch (...) {
    Py_DECREF(out);
    throw;
  }
  pyapi::without_gil([&] {
    built.reset();
    tools = json::Array();
  });
  return out;
}

PyObject* build_catalog_from_tools_py(pyapi::Args& a) {
  json::Array tools = list_or_empty(a.json("tools"));
  platform::Result<build::CatalogIndex> index = python::released([&] {
    auto built = tavik_indexer::tool_entries::build_catalog_from_tools(tools);
    tools = json::Array();
    return built;
  });
  if (!index) pyapi::raise(PyExc_ValueError, index.error());
  return catalog_index_to_py(std::move(*index));
}

PyObject* catalog_index_to_catalog_dict_py(pyapi::Args& a) {
  std::optional<std::string> prefix = a.opt_str("catalog_prefix");  // checked before the index
  build::CatalogIndex index = python::catalog_index_from_py(a.get("index"));
  std::string catalog_prefix = prefix ? std::move(*prefix) : tavik_indexer::paths::catalog_prefix();
  json::Value dict = python::released([&] {
    json::Value out = token_enrichment::catalog_dict_with_tokens(index.files, index.tools, catalog_prefix);
    index = build::CatalogIndex();
    return out;
  });
  PyObject* out = pyapi::to_py(dict);
  pyapi::without_gil([&] { dict = json::Value(); });
  return out;
}

PyObject* catalog_index_tool_schema_metadata_py(pyapi::Args& a) {
  build::CatalogIndex index = python::catalog_index_from_py(a.get("index"));
  json::Value metadata = python::released([&] {
    json::Value parsed = build::tool_schema_metadata_from_files(index.files);
    index = build::CatalogIndex();
    return parsed;
  });
  PyObject* out = pyapi::to_py(metadata);
  pyapi::without_gil([&] { metadata = json::Value(); });
  return out;
}

}  // namespace catalog_python
