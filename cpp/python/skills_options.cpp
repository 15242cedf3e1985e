#include "python/skills_options.h"

#include <optional>
#include <string>

#include "platform/pyapi/errors.h"

namespace python {

namespace {

namespace pyapi = platform::pyapi;

// The dict's value under `key` (borrowed), or null when missing; a failing lookup raises.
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

}  // namespace

tavik_indexer::pipeline::skills::SkillsSearchOptions search_options_from_py(PyObject* options) {
  tavik_indexer::pipeline::skills::SkillsSearchOptions out;
  if (options == nullptr) return out;
  if (PyObject* v = lookup(options, "threshold")) {
    if (auto d = as_double(v)) out.threshold = *d;
  }
  if (PyObject* v = lookup(options, "max_tokens")) {
    if (auto n = as_i64(v)) out.max_tokens = *n;
  }
  if (PyObject* v = lookup(options, "frontmatter_upper_limit")) {
    if (auto d = as_double(v)) out.frontmatter_upper_limit = *d;
  }
  if (PyObject* v = lookup(options, "item_kind")) {
    if (auto s = as_str(v)) out.item_kind = std::move(*s);
  }
  return out;
}

}  // namespace python
