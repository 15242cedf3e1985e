// Native results to new Python objects, and error texts to the wrapper's exception class.
//
//   return ok_or_raise(tiktoken::count_tokens(text), PyExc_ValueError);
//
// Each to_py overload returns a new reference, or throws ErrorSet when the interpreter
// cannot allocate. Interpreter lock required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/pyapi/convert.h"
#include "platform/pyapi/errors.h"
#include "platform/result.h"

namespace platform::pyapi {

inline PyObject* checked(PyObject* obj) {
  if (obj == nullptr) raise_current();
  return obj;
}

inline PyObject* none() { Py_RETURN_NONE; }
inline PyObject* to_py(bool b) { return Py_NewRef(b ? Py_True : Py_False); }
inline PyObject* to_py(double d) { return checked(PyFloat_FromDouble(d)); }
inline PyObject* to_py(uint64_t n) { return checked(PyLong_FromUnsignedLongLong(n)); }
inline PyObject* to_py(int64_t n) { return checked(PyLong_FromLongLong(n)); }
inline PyObject* to_py(int n) { return checked(PyLong_FromLong(n)); }
inline PyObject* to_py(std::string_view s) {
  return checked(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}
inline PyObject* to_py(const std::string& s) { return to_py(std::string_view(s)); }
inline PyObject* to_py(const char* s) { return to_py(std::string_view(s)); }
inline PyObject* to_py(const json::Value& v) { return checked(value_to_py(v)); }
// Chosen over the generic list below: the items convert as one value (see array_to_py).
inline PyObject* to_py(const json::Array& items) { return checked(array_to_py(items)); }

// dict[key] = value, taking over the reference `value` (released even when the store fails).
inline void set_item(PyObject* dict, const char* key, PyObject* value) {
  const int rc = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  if (rc != 0) raise_current();
}

// dict[key] = value, both as new str (invalid UTF-8 replaced, as to_py does).
inline void set_text_item(PyObject* dict, std::string_view key, std::string_view value) {
  PyObject* k = to_py(key);
  PyObject* v;
  try {
    v = to_py(value);
  } catch (...) {
    Py_DECREF(k);
    throw;
  }
  const int rc = PyDict_SetItem(dict, k, v);
  Py_DECREF(k);
  Py_DECREF(v);
  if (rc != 0) raise_current();
}

template <class T>
PyObject* to_py(const std::optional<T>& v) {
  return v ? to_py(*v) : none();
}

template <class T>
PyObject* to_py(const std::vector<T>& items) {
  PyObject* list = checked(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* item;
    try {
      item = to_py(items[i]);
    } catch (...) {
      Py_DECREF(list);
      throw;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// The value as a Python object, or the error text raised as `exc_type`.
template <class T>
PyObject* ok_or_raise(const Result<T>& r, PyObject* exc_type) {
  if (!r) raise(exc_type, r.error());
  return to_py(*r);
}
inline PyObject* ok_or_raise(const Result<void>& r, PyObject* exc_type) {
  if (!r) raise(exc_type, r.error());
  return none();
}

}  // namespace platform::pyapi
