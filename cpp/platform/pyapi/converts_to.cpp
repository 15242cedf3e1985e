// catalog_converts_to: a walk over a Python object beside a JSON value that says whether
// converting the object would give that value, at the cost of reading the object only.
//
// It accepts exactly what the conversion's first pass accepts (exact built-in types, exact
// str keys) and nothing else, so a true answer also means the conversion would have run no
// Python code and raised nothing. Anything it is unsure of answers false, and the caller then
// converts, which raises what there is to raise.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/pyapi/convert.h"
#include "platform/pyapi/stack_floor.h"

namespace platform::pyapi {

namespace {

bool same(PyObject* obj, const json::Value& value, int level, const char* floor);

// The str's UTF-8 form, or false (error cleared) when it has none.
bool utf8_of(PyObject* str, std::string_view& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(str, &n);
  if (s == nullptr) {
    PyErr_Clear();
    return false;
  }
  out = std::string_view(s, static_cast<size_t>(n));
  return true;
}

bool same_str(PyObject* obj, const json::Value& value) {
  const std::string* text = value.if_string();
  std::string_view utf8;
  return text != nullptr && utf8_of(obj, utf8) && utf8 == *text;
}

// Integers convert to an unsigned value when not negative, else a signed one.
bool same_int(PyObject* obj, const json::Value& value) {
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow == 0) {
    if (n == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (n >= 0) return value.kind() == json::Value::Kind::UInt && value.as_u64() == static_cast<uint64_t>(n);
    return value.kind() == json::Value::Kind::Int && value.as_i64() == n;
  }
  if (overflow < 0 || value.kind() != json::Value::Kind::UInt) return false;
  unsigned long long u = PyLong_AsUnsignedLongLong(obj);
  if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return value.as_u64() == u;
}

// Compared bit for bit: 0.0 and -0.0 are equal numbers but different texts.
bool same_float(PyObject* obj, const json::Value& value) {
  double d = PyFloat_AsDouble(obj);
  if (!std::isfinite(d)) return value.is_null();
  return value.is_double() && std::bit_cast<uint64_t>(value.as_double_exact()) == std::bit_cast<uint64_t>(d);
}

bool same_list(PyObject* obj, const json::Value& value, int level, const char* floor) {
  const json::Array* arr = value.if_array();
  const Py_ssize_t n = PyList_Size(obj);
  if (arr == nullptr || arr->size() != static_cast<size_t>(n)) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!same(PyList_GetItem(obj, i), (*arr)[static_cast<size_t>(i)], level + 1, floor)) return false;
  }
  return true;
}

bool same_tuple(PyObject* obj, const json::Value& value, int level, const char* floor) {
  const json::Array* arr = value.if_array();
  const Py_ssize_t n = PyTuple_Size(obj);
  if (arr == nullptr || arr->size() != static_cast<size_t>(n)) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!same(PyTuple_GetItem(obj, i), (*arr)[static_cast<size_t>(i)], level + 1, floor)) return false;
  }
  return true;
}

// Distinct str keys have distinct UTF-8 texts, so equal sizes and every key found with an
// equal value make equal objects. Dicts a request gets back from this module list their keys
// in the object's own order: the member at the same position is tried before a search.
// `catalog` marks the top level of a catalog, whose "tools" member converts to an empty array
// once it passes the first pass's check.
bool same_dict(PyObject* obj, const json::Value& value, int level, const char* floor, bool catalog) {
  const json::Object* object = value.if_object();
  if (object == nullptr || static_cast<size_t>(PyDict_Size(obj)) != object->size()) return false;
  auto next = object->begin();
  Py_ssize_t pos = 0;
  PyObject *key, *val;
  while (PyDict_Next(obj, &pos, &key, &val)) {
    std::string_view text;
    if (!PyUnicode_CheckExact(key) || !utf8_of(key, text)) return false;
    const json::Value* member;
    if (next != object->end() && next->first == text) {
      member = &next->second;
      ++next;
    } else {
      member = object->find(text);
      if (member == nullptr) return false;
    }
    if (catalog && text == "tools") {
      const json::Array* arr = member->if_array();
      if (arr == nullptr || !arr->empty() || !converts_plainly(val, level + 1)) return false;
      continue;
    }
    if (!same(val, *member, level + 1, floor)) return false;
  }
  return true;
}

bool same(PyObject* obj, const json::Value& value, int level, const char* floor) {
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return same_str(obj, value);
  if (type == &PyLong_Type) return same_int(obj, value);
  if (type == &PyFloat_Type) return same_float(obj, value);
  if (type == &PyBool_Type) return value.is_bool() && value.as_bool() == (obj == Py_True);
  if (obj == Py_None) return value.is_null();
  // Containers: the conversion's own limits, so that what it refuses is never called equal.
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (level > kMaxNesting || (floor != nullptr && here <= floor)) return false;
  if (type == &PyDict_Type) return same_dict(obj, value, level, floor, false);
  if (type == &PyList_Type) return same_list(obj, value, level, floor);
  if (type == &PyTuple_Type) return same_tuple(obj, value, level, floor);
  return false;
}

}  // namespace

bool catalog_converts_to(PyObject* obj, const json::Value& value) {
  if (!PyDict_CheckExact(obj)) return false;
  return same_dict(obj, value, 0, stack_floor(), true);
}

}  // namespace platform::pyapi
