/*
 * Turns a static table of method definitions into function objects, registers each one under its
 * name, and records that name in the module's `__all__`. Each call from Python goes through
 * `call`. It parses the arguments into `Args` against the function's `Signature`, then runs the
 * handler. Failures leave a Python error pending, and reference ownership follows CPython's
 * conventions: `module_add` consumes `value` on every path.
 */
#include "platform/pyapi/function.h"

#include "platform/pyapi/errors.h"

namespace platform::pyapi {

namespace detail {

PyObject* call(const Signature& sig, Handler handler, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames) {
  Args a(sig, self, args, nargs, kwnames);
  PyObject* result = handler(a);
  // A handler that returns null must leave an error pending, or the interpreter would see a
  // failure with no exception; a SystemError is raised in its place.
  if (result == nullptr && !PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
  }
  return result;
}

}  // namespace detail

bool module_add(PyObject* module, const char* name, PyObject* value) {
  // A null `value` (a failed constructor) returns false and leaves that constructor's error
  // pending.
  if (value == nullptr) return false;
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    // Only a missing `__all__` is created afresh; any other lookup error propagates.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      Py_DECREF(value);
      return false;
    }
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyObject_SetAttrString(module, "__all__", all) < 0) {
      // `PyObject_SetAttrString` does not steal `all`; the local reference is dropped once the
      // name is appended.
      Py_XDECREF(all);
      Py_DECREF(value);
      return false;
    }
  }
  if (!PyList_Check(all)) {
    // Callers may assign anything to __all__; appending needs a list.
    PyErr_Format(PyExc_TypeError, "cannot add '%s' to the module's __all__: __all__ must be a list, not %s", name,
                 type_name(all).c_str());
    Py_DECREF(all);
    Py_DECREF(value);
    return false;
  }
  PyObject* text = PyUnicode_FromString(name);
  // A failed str conversion gives -1 here and takes the same release-and-fail path as a failed
  // append.
  int rc = text ? PyList_Append(all, text) : -1;
  Py_XDECREF(text);
  Py_DECREF(all);
  if (rc < 0) {
    Py_DECREF(value);
    return false;
  }
  rc = PyObject_SetAttrString(module, name, value);
  // The attribute holds its own reference, so the stolen one is released whatever `rc` is.
  Py_DECREF(value);
  return rc == 0;
}

bool add_functions(PyObject* module, std::span<const Function> table) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return false;
  bool ok = true;
  for (const Function& f : table) {
    // The interpreter keeps the pointer and never writes through it.
    PyObject* fn = PyCFunction_NewEx(const_cast<PyMethodDef*>(&f.def), module, module_name);
    if (fn == nullptr) {
      ok = false;
      break;
    }
    // `__name__` comes from `ml_name`, the name part of the text signature.
    PyObject* name_obj = PyObject_GetAttrString(fn, "__name__");
    const char* name = name_obj ? PyUnicode_AsUTF8AndSize(name_obj, nullptr) : nullptr;
    ok = name != nullptr && module_add(module, name, fn);
    // `module_add` consumes `fn` whenever it is called, so only a failed name lookup leaves `fn`
    // to release here.
    if (name == nullptr) Py_DECREF(fn);
    Py_XDECREF(name_obj);
    // Functions added before the failure stay in the module and its `__all__`.
    if (!ok) break;
  }
  Py_DECREF(module_name);
  return ok;
}

}  // namespace platform::pyapi
