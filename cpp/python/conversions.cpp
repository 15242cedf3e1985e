/*
 * Helpers that turn Python call arguments into native values. They cover arrays, file maps, an
 * optional string list taken from a dict, and a tool-to-strings mapping. Any borrowed value from a
 * dict is held with an owned reference while it is read, because reading a custom sequence may run
 * Python code.
 */
#include "python/conversions.h"

#include "platform/pyapi/pyapi.h"

namespace python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;

json::Array array_or_empty(json::Value value) {
  json::Array* items = value.if_array();
  // Any non-array value yields an empty array; an array is moved out, not copied.
  return items == nullptr ? json::Array() : std::move(*items);
}

FileMap json_files_from_py(PyObject* obj) {
  json::Value value = pyapi::py_to_value_or_raise(obj);
  FileMap files;
  // A value that is not an object, such as a list or a number, yields an empty map instead of
  // raising.
  if (json::Object* o = value.if_object()) {
    files.reserve(o->size());
    for (auto& [key, v] : *o) files.emplace(key, std::move(v));
  }
  return files;
}

std::optional<std::vector<std::string>> optional_string_list(std::string_view name, PyObject* dict) {
  if (!PyDict_Check(dict)) pyapi::raise_conversion(dict, "PyDict", name);
  PyObject* key = pyapi::checked(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  PyObject* value = PyDict_GetItemWithError(dict, key);  // borrowed
  Py_DECREF(key);
  // A null result is either a missing key, which gives nullopt, or a lookup error, which is
  // raised.
  if (value == nullptr) {
    if (PyErr_Occurred()) pyapi::raise_current();
    return std::nullopt;
  }
  // An explicit None is treated the same as a missing key.
  if (value == Py_None) return std::nullopt;
  Py_INCREF(value);  // reading a custom sequence may run code that drops the dict's reference
  try {
    auto list = pyapi::extract_str_list(value, name);
    Py_DECREF(value);
    return list;
  } catch (...) {
    Py_DECREF(value);
    throw;
  }
}

RequiredByTool dict_to_required_by_tool(PyObject* dict) {
  if (!PyDict_Check(dict)) pyapi::raise_conversion(dict, "PyDict", "");
  RequiredByTool out;
  // The size is recorded so that a change made by code run during extract_str_list is caught after
  // each value.
  Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    std::string tool = pyapi::extract_str(key, "");
    Py_INCREF(value);
    std::vector<std::string> values;
    try {
      values = pyapi::extract_str_list(value, "");
    } catch (...) {
      Py_DECREF(value);
      throw;
    }
    Py_DECREF(value);
    if (PyDict_Size(dict) != size) pyapi::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
    // The values are merged into the entry for `tool`.
    out[std::move(tool)].insert(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  }
  return out;
}

}  // namespace python
