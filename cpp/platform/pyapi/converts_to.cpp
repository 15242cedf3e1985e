// catalog_converts_to: a walk over a Python object beside a JSON value that says whether
// converting the object would give that value, at the cost of reading the object only.
//
// It accepts exactly what the conversion's first pass accepts (exact built-in types, exact
// str keys) and nothing else, so a true answer also means the conversion would have run no
// Python code and raised nothing. Anything it is unsure of answers false, and the caller then
// converts, which raises what there is to raise.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/pyapi/convert.h"
#include "platform/pyapi/stack_floor.h"

namespace platform::pyapi {

namespace {

// The deepest level at which a container is compared: the conversion's own limit, or less
// when the stack below the caller's frame is short (the conversion would refuse it there,
// so it must never be called equal); -1 when even the top is too deep.
int deepest_level(const char* top) {
  const char* floor = stack_floor();
  if (floor == nullptr) return 0;  // bounds unknown: containers below the top are left to the conversion
  const size_t room = top > floor ? static_cast<size_t>(top - floor) : 0;
  const size_t levels = room / kConversionLevelBytes;
  return levels < 2 ? -1 : static_cast<int>(std::min<size_t>(levels - 2, kMaxNesting));
}

// One comparison: how deep containers may nest, the immutable values (strs, ints, floats)
// known from an earlier comparison against the same tree (read in walk order, from `cursor`
// on) and where this one lists its own.
struct Walk {
  int deepest;
  std::span<const SeenValue> known;
  size_t cursor = 0;
  size_t hits = 0;
  std::vector<SeenValue>* seen;

  // What the str met next in walk order matched last time, when it is the very object met
  // there (so it holds the same text), else null. The cursor moves on either way, so one
  // shifted position costs the comparisons of the rest, never a wrong answer.
  const void* known_node(PyObject* str) {
    const size_t at = cursor++;
    if (at >= known.size() || known[at].obj != str) return nullptr;
    ++hits;
    return known[at].node;
  }
  // Whether `obj`, about to be compared with `node`, is the value met there last time, beside
  // that same node: answered from the two addresses alone, without reading the object (a
  // listed value is held, so no other object can have its address). Consumes the position only
  // when it is.
  bool known_here(PyObject* obj, const void* node) {
    if (cursor >= known.size() || known[cursor].obj != obj || known[cursor].node != node) return false;
    ++cursor;
    ++hits;
    note(obj, node);
    return true;
  }
  // Moves past the position of an immutable value that was not the one listed there.
  bool pass() {
    ++cursor;
    return true;
  }
  void note(PyObject* str, const void* node) {
    if (seen != nullptr) seen->push_back(SeenValue{str, node});
  }
};

bool same(PyObject* obj, const json::Value& value, int level, Walk& walk);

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

bool same_str(PyObject* obj, const json::Value& value, Walk& walk) {
  const std::string* text = value.if_string();
  std::string_view utf8;
  if (text == nullptr || !utf8_of(obj, utf8) || utf8 != *text) return false;
  walk.note(obj, &value);
  return true;
}

// Integers convert to an unsigned value when not negative, else a signed one.
bool same_int(PyObject* obj, const json::Value& value, Walk& walk) {
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow == 0) {
    if (n == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    const bool same = n >= 0 ? value.kind() == json::Value::Kind::UInt && value.as_u64() == static_cast<uint64_t>(n)
                             : value.kind() == json::Value::Kind::Int && value.as_i64() == n;
    if (same) walk.note(obj, &value);
    return same;
  }
  if (overflow < 0 || value.kind() != json::Value::Kind::UInt) return false;
  unsigned long long u = PyLong_AsUnsignedLongLong(obj);
  if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  if (value.as_u64() != u) return false;
  walk.note(obj, &value);
  return true;
}

// Compared bit for bit: 0.0 and -0.0 are equal numbers but different texts.
bool same_float(PyObject* obj, const json::Value& value, Walk& walk) {
  double d = PyFloat_AsDouble(obj);
  const bool same = std::isfinite(d) ? value.is_double() && std::bit_cast<uint64_t>(value.as_double_exact()) ==
                                                                std::bit_cast<uint64_t>(d)
                                     : value.is_null();
  if (same) walk.note(obj, &value);
  return same;
}

// A list or tuple (the conversion makes both an array), read through its type's own calls.
template <Py_ssize_t (*Size)(PyObject*), PyObject* (*Item)(PyObject*, Py_ssize_t)>
bool same_items(PyObject* obj, const json::Value& value, int level, Walk& walk) {
  const json::Array* arr = value.if_array();
  const Py_ssize_t n = Size(obj);
  if (arr == nullptr || arr->size() != static_cast<size_t>(n)) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!same(Item(obj, i), (*arr)[static_cast<size_t>(i)], level + 1, walk)) return false;
  }
  return true;
}

// Whether the conversion's first pass would take `obj`: exact built-in types only, strs that
// have a UTF-8 form, ints within 64 bits, dict keys that are exact strs.
bool plainly_convertible(PyObject* obj, int level, int deepest) {
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) {
    std::string_view text;
    return utf8_of(obj, text);
  }
  if (type == &PyLong_Type) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0 && !(n == -1 && PyErr_Occurred())) return true;
    if (overflow > 0) {
      unsigned long long u = PyLong_AsUnsignedLongLong(obj);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return true;
    }
    PyErr_Clear();
    return false;
  }
  if (type == &PyFloat_Type || type == &PyBool_Type || obj == Py_None) return true;
  if (level > deepest) return false;
  if (type == &PyDict_Type) {
    Py_ssize_t pos = 0;
    PyObject *key, *val;
    while (PyDict_Next(obj, &pos, &key, &val)) {
      std::string_view text;
      if (!PyUnicode_CheckExact(key) || !utf8_of(key, text) || text.size() > UINT32_MAX) return false;
      if (!plainly_convertible(val, level + 1, deepest)) return false;
    }
    return true;
  }
  if (type == &PyList_Type) {
    for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
      if (!plainly_convertible(PyList_GetItem(obj, i), level + 1, deepest)) return false;
    }
    return true;
  }
  if (type == &PyTuple_Type) {
    for (Py_ssize_t i = 0; i < PyTuple_Size(obj); ++i) {
      if (!plainly_convertible(PyTuple_GetItem(obj, i), level + 1, deepest)) return false;
    }
    return true;
  }
  return false;
}

// Keys are listed with the low bit of their member's address set, so that a key's entry is
// never taken for a value's (one str object can be both).
const void* key_node(const json::Member* member) {
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(member) | 1);
}

// The member of `object` whose key is the str `key`, or null. A key object met at this point
// of the walk last time names its member directly, once that member is seen to be one of this
// object's (keys such as "type" are one shared object across many dicts).
const json::Member* member_of(const json::Object& object, PyObject* key, json::Object::const_iterator& next,
                              Walk& walk) {
  const uintptr_t known = reinterpret_cast<uintptr_t>(walk.known_node(key));
  if ((known & 1) != 0 && !object.empty()) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(&*object.begin());
    const uintptr_t offset = (known & ~uintptr_t{1}) - first;  // wraps when below: then too large
    if (offset < object.size() * sizeof(json::Member) && offset % sizeof(json::Member) == 0) {
      next = object.begin() + static_cast<ptrdiff_t>(offset / sizeof(json::Member));
      const json::Member* member = &*next++;
      walk.note(key, key_node(member));
      return member;
    }
  }
  std::string_view text;
  if (!PyUnicode_CheckExact(key) || !utf8_of(key, text)) return nullptr;
  // Dicts a request gets back from this module list their keys in the object's own order: the
  // member at the same position is tried before a search.
  if (next == object.end() || next->first != text) {
    next = std::lower_bound(object.begin(), object.end(), text,
                            [](const json::Member& m, std::string_view t) { return m.first < t; });
    if (next == object.end() || next->first != text) return nullptr;
  }
  const json::Member* member = &*next++;
  walk.note(key, key_node(member));
  return member;
}

// Distinct str keys have distinct UTF-8 texts, so equal sizes and every key found with an
// equal value make equal objects. `catalog` marks the top level of a catalog, whose "tools"
// member converts to an empty array once it passes the first pass's check.
bool same_dict(PyObject* obj, const json::Value& value, int level, Walk& walk, bool catalog) {
  const json::Object* object = value.if_object();
  if (object == nullptr || static_cast<size_t>(PyDict_Size(obj)) != object->size()) return false;
  auto next = object->begin();
  Py_ssize_t pos = 0;
  PyObject *key, *val;
  while (PyDict_Next(obj, &pos, &key, &val)) {
    const json::Member* member = member_of(*object, key, next, walk);
    if (member == nullptr) return false;
    if (catalog && member->first == "tools") {
      const json::Array* arr = member->second.if_array();
      if (arr == nullptr || !arr->empty() || !plainly_convertible(val, level + 1, walk.deepest)) return false;
      continue;
    }
    if (!same(val, member->second, level + 1, walk)) return false;
  }
  return true;
}

bool same(PyObject* obj, const json::Value& value, int level, Walk& walk) {
  if (walk.known_here(obj, &value)) return true;
  PyTypeObject* type = Py_TYPE(obj);
  // An immutable value that is not the one listed here takes that position all the same: one
  // object replaced by another leaves the positions after it in step.
  if (type == &PyUnicode_Type) return walk.pass() && same_str(obj, value, walk);
  if (type == &PyLong_Type) return walk.pass() && same_int(obj, value, walk);
  if (type == &PyFloat_Type) return walk.pass() && same_float(obj, value, walk);
  if (type == &PyBool_Type) return value.is_bool() && value.as_bool() == (obj == Py_True);
  if (obj == Py_None) return value.is_null();
  if (level > walk.deepest) return false;
  if (type == &PyDict_Type) return same_dict(obj, value, level, walk, false);
  if (type == &PyList_Type) return same_items<PyList_Size, PyList_GetItem>(obj, value, level, walk);
  if (type == &PyTuple_Type) return same_items<PyTuple_Size, PyTuple_GetItem>(obj, value, level, walk);
  return false;
}

}  // namespace

bool catalog_converts_to(PyObject* obj, const json::Value& value, std::span<const SeenValue> known,
                         std::vector<SeenValue>* seen, bool* all_known) {
  if (!PyDict_CheckExact(obj)) return false;
  const int deepest = deepest_level(static_cast<const char*>(__builtin_frame_address(0)));
  if (deepest < 0) return false;
  Walk walk{deepest, known, 0, 0, seen};
  const bool same = same_dict(obj, value, 0, walk, true);
  if (all_known != nullptr) *all_known = walk.hits == walk.cursor && walk.cursor == known.size();
  return same;
}

}  // namespace platform::pyapi
