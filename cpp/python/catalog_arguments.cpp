// Catalog arguments from Python; see catalog_arguments.h.
#include "python/catalog_arguments.h"

#include "platform/pyapi/pyapi.h"
#include "python/native_catalog_index.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/retrieve/resolve_build_catalog.h"
#include "tavik_indexer/token_enrichment.h"

namespace python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace build = plenko_tools::build;

namespace {

// Owns one reference for the scope.
struct Ref {
  // A null pointer is allowed, so the result of a failed lookup can be wrapped directly.
  PyObject* p;
  ~Ref() { Py_XDECREF(p); }
};

// The index behind obj.native_handle(); any exception on the way is discarded.
std::shared_ptr<const plenko_tools::retrieve::SharedCatalogIndex> from_native_handle(PyObject* obj) {
  // A missing attribute and a call that raises are both cleared and yield nullptr, so the callers
  // move on to the next reading.
  Ref method{PyObject_GetAttrString(obj, "native_handle")};
  if (method.p == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  Ref handle{PyObject_CallNoArgs(method.p)};
  if (handle.p == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  // Whether the handle is a native index is decided here; Ref releases both the bound method and
  // the handle afterwards.
  return native_catalog_index_shared(handle.p);
}

bool has_attr(PyObject* obj, const char* name) {
  Ref value{PyObject_GetAttrString(obj, name)};
  // Any lookup failure, not only AttributeError, counts as absence, and its error is cleared.
  if (value.p == nullptr) PyErr_Clear();
  return value.p != nullptr;
}

// An index's tools lie deeper than the list a build took them from: they convert with the
// levels a build adds (see py_index_to_value_or_raise).
constexpr int kIndexExtraLevels = 2;
constexpr int kToolsExtraLevels = 1;

json::Value converted_attr(PyObject* obj, const char* name, int extra_levels) {
  // Unlike has_attr, a failed lookup raises here, because both attributes were just seen.
  Ref value{pyapi::checked(PyObject_GetAttrString(obj, name))};
  return pyapi::py_index_to_value_or_raise(value.p, extra_levels);
}

// The readings after the two native ones.
build::CatalogIndex converted_catalog_index(PyObject* obj) {
  // Only an object with both attributes is read this way; one with only `tools` falls through to
  // whole-object conversion.
  if (has_attr(obj, "tools") && has_attr(obj, "files")) {
    json::Object parts;
    // "files" gets no extra levels, while "tools" gets kToolsExtraLevels, matching the depth each
    // would reach inside a converted whole index.
    parts.push_back_sorted("tools", converted_attr(obj, "tools", kToolsExtraLevels));
    parts.insert_or_assign("files", converted_attr(obj, "files", 0));
    return build::catalog_index_from_value(json::Value(std::move(parts)));
  }
  // The whole object is converted with two extra levels, as a dict {"tools", "files"} would be.
  return build::catalog_index_from_value(pyapi::py_index_to_value_or_raise(obj, kIndexExtraLevels));
}

}  // namespace

build::CatalogIndex catalog_index_from_py(PyObject* obj) {
  // Both native readings copy the shared index out, so the result is independent of the Python
  // object.
  if (auto shared = native_catalog_index_shared(obj)) return shared->index();
  if (auto shared = from_native_handle(obj)) return shared->index();
  return converted_catalog_index(obj);
}

std::shared_ptr<const plenko_tools::retrieve::SharedCatalogIndex> shared_catalog_index_from_py(PyObject* obj) {
  // Both native readings hand back the caller's shared index itself, uncopied; only a converted
  // reading gets a new SharedCatalogIndex.
  if (auto shared = native_catalog_index_shared(obj)) return shared;
  if (auto shared = from_native_handle(obj)) return shared;
  return std::make_shared<const plenko_tools::retrieve::SharedCatalogIndex>(converted_catalog_index(obj));
}

json::Value catalog_build_dict(PyObject* obj, const json::Value& survivor_data) {
  std::optional<build::CatalogIndex> index;
  try {
    index = catalog_index_from_py(obj);
  } catch (const pyapi::ErrorSet&) {
    PyErr_Clear();
  }
  if (index) {
    return tavik_indexer::token_enrichment::catalog_dict_with_tokens(index->files, index->tools,
                                                                     tavik_indexer::paths::catalog_prefix());
  }
  // This fallback raises if `obj` does not convert to JSON either.
  return tavik_indexer::retrieve::resolve_build_catalog(pyapi::py_to_value_or_raise(obj), survivor_data);
}

}  // namespace python
