// The class DecomposedCatalog; see decomposed_catalog_python.h.
#include "python/decomposed_catalog_python.h"

#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "python/catalog_arguments.h"

namespace python {

namespace {

namespace pyapi = platform::pyapi;
using plenko_tools::retrieve::DecomposedCatalog;

// Looks the class object up on every call and raises with the Python error set if it cannot be
// created. instance_of checks that `self` is an instance of that class and names "self" in its
// error. The returned Shared keeps the catalog alive for as long as the caller holds it.
pyapi::Shared<DecomposedCatalog> held(PyObject* self) {
  PyObject* type = decomposed_catalog_type();
  if (type == nullptr) pyapi::raise_current();
  return pyapi::Shared<DecomposedCatalog>(pyapi::instance_of<DecomposedCatalog>(self, type, "self"));
}

// Registered as a class method, so a.self() is the class. new_instance builds an instance of that
// class around the catalog that from_catalog_index makes from the converted index.
PyObject* from_catalog_index_py(pyapi::Args& a) {
  return pyapi::new_instance(a.self(), DecomposedCatalog::from_catalog_index(catalog_index_from_py(a.get("index"))));
}

PyObject* from_catalog_dict_py(pyapi::Args& a) {
  return pyapi::new_instance(a.self(), DecomposedCatalog::from_catalog_dict(a.json("data")));
}

// The key is read before `self` is checked, so a key that is not a str raises first.
PyObject* has_json_py(pyapi::Args& a) {
  std::string key = a.str("key");
  return pyapi::to_py(held(a.self())->has_json(key));
}

// get_json gives a pointer into the catalog, not a copy. A key the catalog lacks gives None rather
// than raising.
PyObject* get_json_py(pyapi::Args& a) {
  std::string key = a.str("key");
  auto catalog = held(a.self());  // kept until the value is converted
  const platform::json::Value* value = catalog->get_json(key);
  return value != nullptr ? pyapi::to_py(*value) : pyapi::none();
}

const pyapi::Function kMethods[] = {
    pyapi::class_method<"DecomposedCatalog", "from_catalog_index($cls, index)", from_catalog_index_py>(),
    pyapi::class_method<"DecomposedCatalog", "from_catalog_dict($cls, data)", from_catalog_dict_py>(),
    pyapi::method<"DecomposedCatalog", "has_json($self, key)", has_json_py>(),
    pyapi::method<"DecomposedCatalog", "get_json($self, key)", get_json_py>(),
};
// With no_constructor, the two class methods above are the only ways to create an instance.
const pyapi::ClassSpec kSpec = {
    "tavik_indexer._native.DecomposedCatalog", pyapi::no_constructor(), kMethods, {},
    "In-memory decomposed catalog JSON (backed by the native [`DecomposedCatalog`]).",
};

}  // namespace

// Built on the first call and kept in a function-local static, so later calls return the same
// borrowed object.
PyObject* decomposed_catalog_type() {
  static PyObject* type = pyapi::make_class<DecomposedCatalog, kSpec>();
  return type;
}

}  // namespace python
