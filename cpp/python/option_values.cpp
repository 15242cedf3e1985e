// Option values from Python dicts; see option_values.h.
#include "python/option_values.h"

#include "platform/pyapi/errors.h"

namespace python {

namespace pyapi = platform::pyapi;

PyObject* lookup(PyObject* dict, const char* key) {
  PyObject* name = PyUnicode_FromString(key);
  if (name == nullptr) pyapi::raise_current();
  PyObject* value = PyDict_GetItemWithError(dict, name);
  Py_DECREF(name);
  if (value == nullptr && PyErr_Occurred()) pyapi::raise_current();
  return value;
}

std::optional<double> as_double(PyObject* value) {
  const double d = PyFloat_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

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
