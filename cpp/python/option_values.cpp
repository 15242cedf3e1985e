// Option values from Python dicts; see option_values.h.
#include "python/option_values.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "platform/pyapi/errors.h"

namespace python {

namespace pyapi = platform::pyapi;

// The key is built as a str object and released before any raise.
PyObject* lookup(PyObject* dict, const char* key) {
  PyObject* name = PyUnicode_FromString(key);
  if (name == nullptr) pyapi::raise_current();
  PyObject* value = PyDict_GetItemWithError(dict, name);
  Py_DECREF(name);
  // PyDict_GetItemWithError sets no error when the key is simply missing. So null with no error
  // means "missing", and null with an error set raises.
  if (value == nullptr && PyErr_Occurred()) pyapi::raise_current();
  return value;
}

// -1.0 is also an ordinary result, so only PyErr_Occurred tells a failure apart. The error is
// cleared so that the option keeps its default.
std::optional<double> as_double(PyObject* value) {
  const double d = PyFloat_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

// PyNumber_Index refuses float and str. An int outside the 64-bit range fails in PyLong_AsLongLong
// with OverflowError, and that also gives none. For example, 2**63 gives none rather than a
// wrapped value.
std::optional<int64_t> as_i64(PyObject* value) {
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  const long long v = PyLong_AsLongLong(index);
  Py_DECREF(index);
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

namespace {

// Whether the object's type is NumPy's boolean scalar, found by name: the module never
// imports NumPy.
bool is_numpy_bool(PyObject* value) {
  // Reads attributes of the value's type, not the value, and clears any lookup error. An unusual
  // type therefore gives false instead of raising.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  auto attr_is = [&](const char* attr, std::initializer_list<std::string_view> names) {
    PyObject* v = PyObject_GetAttrString(type, attr);
    if (v == nullptr) {
      PyErr_Clear();
      return false;
    }
    const std::optional<std::string> text = as_str(v);
    Py_DECREF(v);
    return text && std::find(names.begin(), names.end(), *text) != names.end();
  };
  // Both tests must pass: the type's module is exactly "numpy" and its name is one of the two
  // listed.
  return attr_is("__module__", {"numpy"}) && attr_is("__name__", {"bool", "bool_"});
}

}  // namespace

// The checks are by identity, so an int such as 1 is not Py_True and falls through to the NumPy
// test. It then gives none.
std::optional<bool> as_bool(PyObject* value) {
  if (value == Py_True) return true;
  if (value == Py_False) return false;
  if (!is_numpy_bool(value)) return std::nullopt;
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return truth == 1;
}

// The size is taken from the call rather than from the terminator, so a str holding NUL characters
// keeps them in full.
std::optional<std::string> as_str(PyObject* value) {
  if (!PyUnicode_Check(value)) return std::nullopt;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &n);
  if (s == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(s, static_cast<size_t>(n));
}

}  // namespace python
