/*
 * Builds Python classes from a ClassSpec and sends calls of a class to its constructor's fast-call
 * handler. make_class checks that the docstring names the class, builds method, property and slot
 * tables that stay allocated for the process, and creates the type; its tp_new (class.h) calls
 * construct. construct lays a tuple and dict of arguments out in the vectorcall layout.
 * raise_in_use gives the RuntimeError for a borrow conflict.
 */
#include "platform/pyapi/class.h"

namespace platform::pyapi {

namespace detail {

namespace {

// The tables PyType_FromSpec reads; methods and getset each end with a zeroed sentinel entry.
struct TypeTables {
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getset;
  std::vector<PyType_Slot> slots;
};

}  // namespace

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs, const PyMethodDef& ctor) {
  // Re-enter through the constructor's own fast-call trampoline, with the type as `self`.
  std::vector<PyObject*> flat;
  Py_ssize_t nargs = PyTuple_Size(args);
  for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GetItem(args, i));
  PyObject* kwnames = nullptr;
  // An empty or absent dict passes no keyword names (nullptr); names and values are appended in
  // the same dict order, so name k matches flat[nargs + k].
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    kwnames = PyTuple_New(PyDict_Size(kwargs));
    if (kwnames == nullptr) return nullptr;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_INCREF(key);
      // PyTuple_SetItem steals a reference, so the borrowed key is increfed first.
      PyTuple_SetItem(kwnames, k++, key);
      flat.push_back(value);
    }
  }
  using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
  auto fast = reinterpret_cast<Fast>(reinterpret_cast<void (*)()>(ctor.ml_meth));
  // nargs counts positionals only: for Point(1, y=2), flat is [1, 2], nargs is 1 and kwnames is
  // ("y",).
  PyObject* result = fast(reinterpret_cast<PyObject*>(type), flat.data(), nargs, kwnames);
  Py_XDECREF(kwnames);
  return result;
}

PyObject* make_class(const ClassSpec& spec, size_t basic_size, destructor dealloc, newfunc new_fn) {
  // The interpreter reads "Name(params)\n--\n\n" as the constructor's signature only when
  // Name is the class's own name.
  std::string_view qualified = spec.qualified_name;
  // With no dot, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept; "a.b.Point"
  // gives "Point".
  std::string_view name = qualified.substr(qualified.rfind('.') + 1);
  bool has_constructor = spec.constructor.def.ml_name != nullptr;
  const char* doc = spec.doc ? spec.doc : has_constructor ? spec.constructor.def.ml_doc : nullptr;
  if (has_constructor && !std::string_view(doc).starts_with(std::string(name) + "(")) {
    set_error(PyExc_SystemError, "constructor signature does not name the class " + std::string(name));
    return nullptr;
  }
  // The tables live as long as the type, which lives for the process.
  auto* t = new TypeTables();
  for (const Function& f : spec.methods) t->methods.push_back(f.def);
  t->methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  for (const Property& p : spec.properties) t->getset.push_back(PyGetSetDef{p.name, p.get, p.set, nullptr, nullptr});
  t->getset.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  if (has_constructor) t->slots.push_back({Py_tp_new, reinterpret_cast<void*>(new_fn)});
  t->slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  t->slots.push_back({Py_tp_methods, t->methods.data()});
  t->slots.push_back({Py_tp_getset, t->getset.data()});
  if (doc != nullptr) t->slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  t->slots.push_back({0, nullptr});
  // Without a constructor, calling the class raises the interpreter's TypeError.
  unsigned long flags = Py_TPFLAGS_DEFAULT | (has_constructor ? 0 : Py_TPFLAGS_DISALLOW_INSTANTIATION);
  // The item size is 0: instances are the fixed Instance<T> layout.
  PyType_Spec type_spec{spec.qualified_name, static_cast<int>(basic_size), 0, static_cast<unsigned int>(flags),
                        t->slots.data()};
  return PyType_FromSpec(&type_spec);
}

// want_exclusive is true when an exclusive borrow met any existing borrow, false when a shared one
// met an exclusive holder.
void raise_in_use(bool want_exclusive) {
  raise(PyExc_RuntimeError, want_exclusive ? "instance is already in use and cannot be changed now"
                                           : "instance is already in use by a call that changes it");
}

}  // namespace detail

}  // namespace platform::pyapi
