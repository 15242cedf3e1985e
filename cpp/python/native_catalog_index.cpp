// The class NativeCatalogIndex; see native_catalog_index.h.
#include "python/native_catalog_index.h"

#include "plenko_tools/build_metadata.h"
#include "python/catalog_python.h"

namespace python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace build = plenko_tools::build;
using build::CatalogIndex;
using plenko_tools::retrieve::SharedCatalogIndex;
// What an instance holds: the index (never null, never changed) and its requests' memo.
struct Held {
  // Shared, so native_catalog_index_shared can hand the same index to requests without copying it.
  std::shared_ptr<const SharedCatalogIndex> index;
  // Each instance owns its own memo, which is freed with the instance.
  std::unique_ptr<CatalogMemo> memo;
};

PyObject* type_or_raise() {
  PyObject* type = native_catalog_index_type();
  if (type == nullptr) pyapi::raise_current();
  return type;
}

// Returns a reference into the held index. It stays valid only while the instance it came from is
// alive.
const CatalogIndex& held(PyObject* self) {
  return pyapi::instance_of<Held>(self, type_or_raise(), "self")->value->index->index();
}

// The two arguments are put into one JSON object and handed to catalog_index_from_value in a
// single step. If any conversion raises, no instance is made.
PyObject* from_parts_py(pyapi::Args& a) {
  json::Object parts;
  // Tools first: its error wins when both fail. They convert with the level the index's entries
  // add to a build's tools (see py_index_to_value_or_raise).
  parts.push_back_sorted("tools", pyapi::py_index_to_value_or_raise(a.get("tools"), 1));
  // insert_or_assign adds "files" beside "tools" without assuming anything about key order.
  parts.insert_or_assign("files", a.json("files"));
  return pyapi::new_instance(
      a.self(), Held{std::make_shared<const SharedCatalogIndex>(build::catalog_index_from_value(json::Value(std::move(parts)))),
                     std::make_unique<CatalogMemo>()});
}

// Every read copies the tools into a fresh JSON value and new Python objects, so changing the
// result leaves the index untouched.
PyObject* tools_get(PyObject* self) { return pyapi::to_py(json::Value(held(self).tools)); }

// The file map is converted again on every read. Large catalogs pay that cost on each access.
PyObject* files_get(PyObject* self) { return catalog_python::files_to_py(held(self).files); }

PyObject* tool_schema_metadata_py(pyapi::Args& a) {
  return pyapi::to_py(build::tool_schema_metadata_from_files(held(a.self()).files));
}

const pyapi::Function kMethods[] = {
    pyapi::class_method<"NativeCatalogIndex", "from_parts($cls, tools, files)", from_parts_py>(),
    pyapi::method<"NativeCatalogIndex", "tool_schema_metadata($self)", tool_schema_metadata_py>(),
};
const pyapi::Property kProperties[] = {
    pyapi::read_only<tools_get>("tools"),
    pyapi::read_only<files_get>("files"),
};
const pyapi::ClassSpec kSpec = {
    "tavik_indexer._native.NativeCatalogIndex", pyapi::no_constructor(), kMethods, kProperties,
    "Native in-memory catalog index (avoids re-serializing large file maps across pipeline calls).",
};

}  // namespace

// Created on the first call and kept in a function-local static, so every later call returns the
// same borrowed object.
PyObject* native_catalog_index_type() {
  static PyObject* type = pyapi::make_class<Held, kSpec>();
  return type;
}

namespace {

// The instance's value when `obj` is an instance, else null.
Held* held_of(PyObject* obj) {
  // Raises only when the class itself cannot be created. Objects of any other type give null
  // without setting an error.
  PyObject* type = native_catalog_index_type();
  if (type == nullptr) pyapi::raise_current();
  if (!PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type))) return nullptr;
  return reinterpret_cast<pyapi::Instance<Held>*>(obj)->value;
}

}  // namespace

std::shared_ptr<const SharedCatalogIndex> native_catalog_index_shared(PyObject* obj) {
  Held* h = held_of(obj);
  return h ? h->index : nullptr;
}

CatalogMemo* native_catalog_index_memo(PyObject* obj) {
  Held* h = held_of(obj);
  return h ? h->memo.get() : nullptr;
}

// Copies the index out of the shared holder, so the caller can change its copy without affecting
// the instance.
std::optional<CatalogIndex> native_catalog_index_copy(PyObject* obj) {
  if (auto shared = native_catalog_index_shared(obj)) return shared->index();
  return std::nullopt;
}

}  // namespace python
