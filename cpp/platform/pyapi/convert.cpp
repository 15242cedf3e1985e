#include "platform/pyapi/convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/pyapi/errors.h"
#include "platform/pyapi/stack_floor.h"

namespace platform::pyapi {

namespace {

// One member of a dict on the fast path, while its keys are sorted. `prefix` holds the first
// eight key bytes big-endian (zero-padded), so most comparisons are one integer compare;
// equal prefixes fall back to comparing the whole texts.
struct DictEntry {
  uint64_t prefix;
  const char* key;
  uint32_t size;
  uint32_t position;  // in the dict's order
  PyObject* value;

  std::string_view text() const { return std::string_view(key, size); }
  friend bool operator<(const DictEntry& a, const DictEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.text() < b.text();
  }
  bool same_key(const DictEntry& other) const { return prefix == other.prefix && text() == other.text(); }
};

// Whole-word loads only: copying a short key byte by byte into a word and reading the word
// back stalls on every key (the loads cannot take their data from the narrow stores).
inline uint64_t big_endian_load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
inline uint64_t big_endian_load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t key_prefix(const char* s, size_t n) {
  if (n >= 8) return big_endian_load8(s);
  if (n >= 4) {
    // Two overlapping loads: the first four bytes and the last four, each in its place.
    return big_endian_load4(s) << 32 | big_endian_load4(s + n - 4) << (64 - 8 * n);
  }
  const auto byte = [](char c) { return static_cast<uint64_t>(static_cast<unsigned char>(c)); };
  uint64_t v = 0;
  if (n > 0) v |= byte(s[0]) << 56 | byte(s[n - 1]) << (64 - 8 * n);
  if (n > 2) v |= byte(s[1]) << 48;
  return v;
}

// Nesting level of the value being converted, whether this is the plain pass, and what the
// whole conversion shares: where the stack runs out and the scratch list of every dict level
// (kept off the stack, one allocation). Sixteen bytes, so a level passes it to the next in two
// registers: built on the stack and read back whole, it stalled every call on the flag just
// written into it.
//
// The plain pass takes only the exact built-in types (dict with exact str keys, list, tuple,
// str, int, float, bool, None). Reading those runs no Python code, so nothing can drop a
// reference while the pass runs and it holds none of its own. It gives up on anything else:
// another type, a key that is not an exact str, equal key texts, any failure. The careful pass
// then converts the whole object again, holding references around code that may run and
// raising the error the dict's order meets first.
//
// A checked value (plain pass only) goes through the same functions and tests, so it fails
// exactly where its conversion would, but builds nothing: its `out` is never written.
// `skip` marks the levels whose members the caller never reads: the top level of a catalog,
// whose "tools" member is checked; a list of skill entries, each entry, and an entry's
// "document", whose members other than "frontmatter" are checked.
struct Shared {
  const char* floor;
  std::vector<DictEntry> entries;
};
enum class Skip : uint8_t { none, catalog, entries, entry, document };
struct Depth {
  int level;
  bool plain;
  bool check;
  Skip skip;
  Shared* shared;
  Depth next() const { return Depth{level + 1, plain, check, Skip::none, shared}; }
  // The level of an item of this list.
  Depth item() const {
    Depth d = next();
    if (skip == Skip::entries) d.skip = Skip::entry;
    return d;
  }
};
static_assert(sizeof(Depth) == 16);

bool to_value(PyObject* obj, json::Value& out, Depth depth);

[[gnu::noinline]] bool refuse_depth() {
  PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting a Python object to JSON");
  return true;
}

bool too_deep(Depth depth) {
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  const char* floor = depth.shared->floor;
  if (depth.level <= kMaxNesting && (floor == nullptr || here > floor)) return false;
  return refuse_depth();
}

// Values whose conversion runs no Python code, so no reference needs holding around it.
bool is_leaf(PyObject* obj) {
  return PyUnicode_CheckExact(obj) || PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) || obj == Py_None ||
         PyBool_Check(obj);
}

bool fail_with(PyObject* type, std::string_view message) {
  set_error(type, message);
  return false;
}

// int.<method>(obj) as a C number, through int's own method: an int subclass may override
// it, and only the stored value counts. -1 with the Python error set on failure.
long long int_method(const char* method, PyObject* obj) {
  PyObject* fn = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyLong_Type), method);
  if (fn == nullptr) return -1;
  PyObject* r = PyObject_CallFunctionObjArgs(fn, obj, nullptr);
  Py_DECREF(fn);
  if (r == nullptr) return -1;
  long long n = PyLong_AsLongLong(r);
  Py_DECREF(r);
  return n;
}

// An int outside both 64-bit ranges: "out of range" when it fits 128 bits, else the
// interpreter's overflow.
bool big_int_error(PyObject* obj, bool negative) {
  long long bits = int_method("bit_length", obj);
  if (bits == -1 && PyErr_Occurred()) return false;
  bool fits128 = negative ? bits <= 127 : bits <= 128;
  if (negative && bits == 128) {
    // -2**127 is the one fitting value whose magnitude needs all 128 bits.
    long long ones = int_method("bit_count", obj);
    if (ones == -1 && PyErr_Occurred()) return false;
    fits128 = ones == 1;
  }
  if (fits128) return fail_with(PyExc_Exception, "JSON number out of range");
  return fail_with(PyExc_OverflowError, "int too big to convert");
}

bool int_to_value(PyObject* obj, json::Value& out) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow == 0) {
    out = json::Value(v);
    return true;
  }
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(obj);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      out = json::Value(u);
      return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
  }
  return big_int_error(obj, overflow < 0);
}

bool string_to_value(PyObject* obj, json::Value& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
  if (s == nullptr) return false;
  out.set_string(std::string_view(s, static_cast<size_t>(n)));
  return true;
}

// The test string_to_value makes (the text must encode to UTF-8), without the copy.
bool check_string(PyObject* obj) {
  Py_ssize_t n = 0;
  return PyUnicode_AsUTF8AndSize(obj, &n) != nullptr;
}

bool float_to_value(PyObject* obj, json::Value& out) {
  double d = PyFloat_AsDouble(obj);
  if (d == -1.0 && PyErr_Occurred()) return false;
  out = std::isfinite(d) ? json::Value(d) : json::Value();
  return true;
}

// A value for which is_leaf holds.
inline bool leaf_to_value(PyObject* obj, json::Value& out) {
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return string_to_value(obj, out);
  if (type == &PyLong_Type) return int_to_value(obj, out);
  if (type == &PyFloat_Type) return float_to_value(obj, out);
  if (obj == Py_None) {
    out = json::Value();
    return true;
  }
  out = json::Value(obj == Py_True);
  return true;
}

bool key_of(PyObject* key, std::string& out) {
  if (!PyUnicode_Check(key)) {
    return fail_with(PyExc_TypeError, "unexpected type: " + type_name(key) + ", dict keys must have type str");
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(key, &n);
  if (s == nullptr) return false;
  out.assign(s, static_cast<size_t>(n));
  return true;
}

// Members converted in the dict's order and sorted afterwards: the reference path, whose first
// failure is the one the dict's order meets first.
bool dict_to_value_in_order(PyObject* obj, json::Value& out, Depth depth) {
  std::vector<json::Member> members;
  members.reserve(static_cast<size_t>(PyDict_Size(obj)));
  Py_ssize_t pos = 0;
  PyObject *key, *val;
  while (PyDict_Next(obj, &pos, &key, &val)) {
    json::Member& m = members.emplace_back();
    if (!key_of(key, m.first)) return false;
    // Converting a container may run Python code (a custom sequence inside it) that drops the
    // dict's reference to it, so containers are held for the duration.
    bool leaf = is_leaf(val);
    if (!leaf) Py_INCREF(val);
    bool ok = to_value(val, m.second, depth.next());
    if (!leaf) Py_DECREF(val);
    if (!ok) return false;
  }
  out = json::Value(json::Object::from_unsorted(std::move(members)));
  return true;
}

// After the value at sorted index `failed` failed to convert: converts, in the dict's order,
// the values that come before it there and were not reached yet, so the error raised is the
// one the dict's order meets first. Out of line to keep the fast path's frame small.
[[gnu::noinline]] void report_first_in_dict_order(const std::vector<DictEntry>& all, size_t base, size_t count,
                                                  size_t failed, Depth depth) {
  PyObject* first_error = PyErr_GetRaisedException();
  std::vector<DictEntry> earlier;
  for (size_t i = failed + 1; i < count; ++i) {
    if (all[base + i].position < all[base + failed].position) earlier.push_back(all[base + i]);
  }
  std::sort(earlier.begin(), earlier.end(),
            [](const DictEntry& a, const DictEntry& b) { return a.position < b.position; });
  for (const DictEntry& e : earlier) {
    json::Value scratch;
    if (!to_value(e.value, scratch, depth.next())) {
      Py_CLEAR(first_error);
      break;
    }
  }
  if (first_error != nullptr) PyErr_SetRaisedException(first_error);
}

// The fast path for the common case: read the keys, sort them, and build each member once,
// directly in its final place. A key that is not an exact str or equal key texts fall back to
// the in-order path before anything converts. This level's entries sit at [base, base + count)
// of the shared scratch list; deeper levels append after them and take theirs away on return,
// so entries are always reached by index (the list may move while a value converts).
// A checked dict (plain pass only): its keys must be exact strs whose text encodes, and its
// values must check. The order and the equal-keys test matter only to a value built, and a
// failure only ends the plain pass (the careful pass finds the error), so nothing is collected.
bool check_dict(PyObject* obj, Depth depth) {
  json::Value unused;
  Py_ssize_t pos = 0;
  PyObject *key, *val;
  while (PyDict_Next(obj, &pos, &key, &val)) {
    if (!PyUnicode_CheckExact(key)) return false;
    Py_ssize_t len = 0;
    if (PyUnicode_AsUTF8AndSize(key, &len) == nullptr || static_cast<uint64_t>(len) > UINT32_MAX) {
      PyErr_Clear();
      return false;
    }
    if (!to_value(val, unused, depth.next())) return false;
  }
  return true;
}

bool dict_to_value(PyObject* obj, json::Value& out, Depth depth) {
  if (depth.check) return check_dict(obj, depth);
  std::vector<DictEntry>& all = depth.shared->entries;
  const size_t base = all.size();
  struct Pop {
    std::vector<DictEntry>& all;
    size_t base;
    ~Pop() { all.resize(base); }
  } pop{all, base};
  const size_t n = static_cast<size_t>(PyDict_Size(obj));
  size_t count = 0;
  bool sorted = true;
  Py_ssize_t pos = 0;
  PyObject *key, *val;
  while (PyDict_Next(obj, &pos, &key, &val)) {
    if (count == n || !PyUnicode_CheckExact(key)) return !depth.plain && dict_to_value_in_order(obj, out, depth);
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &len);
    if (text == nullptr || static_cast<uint64_t>(len) > UINT32_MAX) {
      PyErr_Clear();
      return !depth.plain && dict_to_value_in_order(obj, out, depth);
    }
    DictEntry e{key_prefix(text, static_cast<size_t>(len)), text, static_cast<uint32_t>(len),
                static_cast<uint32_t>(count), val};
    if (count > 0 && !(all.back() < e)) sorted = false;
    // The values lie scattered in memory: asking for all of them before the first is read
    // overlaps the waits for them.
    __builtin_prefetch(val);
    all.push_back(e);
    ++count;
  }
  DictEntry* entries = all.data() + base;
  if (!sorted) {
    std::sort(entries, entries + count);
    for (size_t i = 1; i < count; ++i) {
      if (entries[i - 1].same_key(entries[i])) return !depth.plain && dict_to_value_in_order(obj, out, depth);
    }
  }
  // Keys are copied before any value converts. Leaves run no Python code, nor does the plain
  // pass; otherwise every value is held, since code run by one may drop the dict's reference
  // to another.
  std::vector<json::Member> members;
  members.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(entries[i].key, entries[i].size),
                         std::forward_as_tuple());
  }
  bool hold = false;
  if (!depth.plain) {
    for (size_t i = 0; i < count && !hold; ++i) hold = !is_leaf(entries[i].value);
    if (hold) {
      for (size_t i = 0; i < count; ++i) Py_INCREF(entries[i].value);
    }
  }
  size_t failed = count;
  for (size_t i = 0; i < count; ++i) {
    // By index: a nested dict's entries may move the scratch list.
    Depth child = depth.next();
    const std::string& key = members[i].first;
    bool checked = false;
    if (depth.skip == Skip::catalog) {
      checked = key == "tools";
    } else if (depth.skip == Skip::entry && key == "document") {
      child.skip = Skip::document;
    } else if (depth.skip == Skip::document) {
      checked = key != "frontmatter";
    }
    child.check = child.check || checked;
    if (!to_value(all[base + i].value, members[i].second, child)) {
      failed = i;
      break;
    }
    // A checked number may have been written.
    if (checked) members[i].second = depth.skip == Skip::catalog ? json::Value(json::Array()) : json::Value();
  }
  if (failed < count && !depth.plain) report_first_in_dict_order(all, base, count, failed, depth);
  if (hold) {
    for (size_t i = base; i < base + count; ++i) Py_DECREF(all[i].value);
  }
  if (failed < count) return false;
  out = json::Value(json::Object::from_sorted_unique(std::move(members)));
  return true;
}

bool items_to_value(PyObject* items, json::Value& out, Depth depth) {
  // `items` is a list of (key, value) pairs from a mapping.
  Py_ssize_t n = PyList_Size(items);
  std::vector<json::Member> members;
  members.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GetItem(items, i);
    PyObject* key = PySequence_GetItem(pair, 0);
    PyObject* val = key ? PySequence_GetItem(pair, 1) : nullptr;
    json::Member m;
    bool ok = val != nullptr && key_of(key, m.first) && to_value(val, m.second, depth.next());
    Py_XDECREF(key);
    Py_XDECREF(val);
    if (!ok) return false;
    members.push_back(std::move(m));
  }
  out = json::Value(json::Object::from_unsorted(std::move(members)));
  return true;
}

bool mapping_to_value(PyObject* obj, json::Value& out, Depth depth) {
  PyObject* items = PyMapping_Items(obj);
  if (items == nullptr) return false;
  bool ok = items_to_value(items, out, depth);
  Py_DECREF(items);
  return ok;
}

bool dataclass_to_value(PyObject* obj, PyObject* fields, json::Value& out, Depth depth) {
  if (!PyDict_Check(fields)) {
    return fail_with(PyExc_TypeError, "unexpected type: " + type_name(fields) + ", expected a dict of dataclass fields");
  }
  PyObject* dict = PyObject_GetAttrString(obj, "__dict__");
  if (dict == nullptr) return false;
  std::vector<json::Member> members;
  Py_ssize_t pos = 0;
  PyObject *name, *field;
  bool ok = true;
  while (ok && PyDict_Next(fields, &pos, &name, &field)) {
    json::Member m;
    ok = key_of(name, m.first);
    if (!ok) break;
    PyObject* val = PyObject_GetItem(dict, name);  // KeyError when missing
    ok = val != nullptr && to_value(val, m.second, depth.next());
    Py_XDECREF(val);
    if (ok) members.push_back(std::move(m));
  }
  Py_DECREF(dict);
  if (!ok) return false;
  out = json::Value(json::Object::from_unsorted(std::move(members)));
  return true;
}

bool iterable_to_value(PyObject* obj, json::Value& out, Depth depth) {
  PyObject* it = PyObject_GetIter(obj);
  if (it == nullptr) return false;
  json::Array arr;
  PyObject* item;
  bool ok = true;
  while (ok && (item = PyIter_Next(it)) != nullptr) {
    arr.emplace_back();
    ok = to_value(item, arr.back(), depth.next());
    Py_DECREF(item);
  }
  Py_DECREF(it);
  if (!ok || PyErr_Occurred()) return false;
  out = json::Value(std::move(arr));
  return true;
}

bool sequence_to_value(PyObject* obj, json::Value& out, Depth depth) {
  Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return false;
  // The length is the object's own claim; grow with the items actually read.
  json::Array arr;
  arr.reserve(static_cast<size_t>(std::min<Py_ssize_t>(n, 1024)));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(obj, i);
    if (item == nullptr) return false;
    bool ok = to_value(item, arr.emplace_back(), depth.next());
    Py_DECREF(item);
    if (!ok) return false;
  }
  out = json::Value(std::move(arr));
  return true;
}

// isinstance(obj, collections.abc.<name>); -1 on error.
int is_abc_instance(PyObject* obj, const char* name) {
  PyObject* mod = PyImport_ImportModule("collections.abc");
  if (mod == nullptr) return -1;
  PyObject* cls = PyObject_GetAttrString(mod, name);
  Py_DECREF(mod);
  if (cls == nullptr) return -1;
  int r = PyObject_IsInstance(obj, cls);
  Py_DECREF(cls);
  return r;
}

// The dataclass fields of obj (new reference), or nullptr without error when it has none.
PyObject* dataclass_fields(PyObject* obj) {
  PyObject* fields = PyObject_GetAttrString(obj, "__dataclass_fields__");
  if (fields == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
  return fields;
}

bool list_to_value(PyObject* obj, json::Value& out, Depth depth) {
  if (too_deep(depth)) return false;
  Py_ssize_t n = PyList_Size(obj);
  json::Array arr;
  json::Value unused;  // the target of every item when the list is only checked
  if (!depth.check) arr.reserve(static_cast<size_t>(n));
  // Items are fetched a few steps ahead of their conversion, as a dict's values are.
  constexpr Py_ssize_t kAhead = 8;
  for (Py_ssize_t i = 0; i < n && i < kAhead; ++i) __builtin_prefetch(PyList_GetItem(obj, i));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(PyList_GetItem(obj, i + kAhead));
    PyObject* item = PyList_GetItem(obj, i);
    json::Value& slot = depth.check ? unused : arr.emplace_back();
    if (depth.plain) {
      if (!to_value(item, slot, depth.item())) return false;
      continue;
    }
    if (is_leaf(item)) {
      if (!leaf_to_value(item, slot)) return false;
      continue;
    }
    // Converting a container may run code that changes the list: hold the item, and re-read
    // the size afterwards (leaves run no code, nor does the plain pass, so only here can it
    // change).
    Py_INCREF(item);
    bool ok = to_value(item, slot, depth.next());
    Py_DECREF(item);
    if (!ok) return false;
    n = PyList_Size(obj);
  }
  if (!depth.check) out = json::Value(std::move(arr));
  return true;
}

bool tuple_to_value(PyObject* obj, json::Value& out, Depth depth) {
  if (too_deep(depth)) return false;
  Py_ssize_t n = PyTuple_Size(obj);
  json::Array arr(depth.check ? 0 : static_cast<size_t>(n));
  json::Value unused;
  for (Py_ssize_t i = 0; i < n; ++i) {
    json::Value& slot = depth.check ? unused : arr[static_cast<size_t>(i)];
    if (!to_value(PyTuple_GetItem(obj, i), slot, depth.next())) return false;
  }
  if (!depth.check) out = json::Value(std::move(arr));
  return true;
}

// A dict subclass is read as a dataclass when it declares dataclass fields.
bool dict_subclass_to_value(PyObject* obj, json::Value& out, Depth depth) {
  if (too_deep(depth)) return false;
  PyObject* fields = dataclass_fields(obj);
  if (fields != nullptr) {
    bool ok = dataclass_to_value(obj, fields, out, depth);
    Py_DECREF(fields);
    return ok;
  }
  if (PyErr_Occurred()) return false;
  return dict_to_value(obj, out, depth);
}

// The type tests in their fixed order, for everything that is not exactly a built-in type.
// Kept out of line: its locals would otherwise enlarge every level's frame.
[[gnu::noinline]] bool ordered_to_value(PyObject* obj, json::Value& out, Depth depth) {
  if (obj == Py_None) {
    out = json::Value();
    return true;
  }
  if (PyBool_Check(obj)) {
    out = json::Value(obj == Py_True);
    return true;
  }
  if (PyLong_Check(obj)) return int_to_value(obj, out);
  if (PyList_Check(obj)) return list_to_value(obj, out, depth);
  if (PyTuple_Check(obj)) return tuple_to_value(obj, out, depth);
  if (PyDict_Check(obj)) return dict_subclass_to_value(obj, out, depth);
  if (PyUnicode_Check(obj)) return string_to_value(obj, out);
  if (PyBytes_Check(obj)) return fail_with(PyExc_Exception, "invalid type: byte array, expected any valid JSON value");
  if (PyByteArray_Check(obj)) return fail_with(PyExc_TypeError, "'" + type_name(obj) + "' object cannot be converted to 'PyBytes'");
  if (PyFloat_Check(obj)) return float_to_value(obj, out);
  if (too_deep(depth)) return false;
  if (PyAnySet_Check(obj)) return iterable_to_value(obj, out, depth);
  int r = is_abc_instance(obj, "Sequence");
  if (r < 0) return false;
  if (r == 1) return sequence_to_value(obj, out, depth);
  r = is_abc_instance(obj, "Mapping");
  if (r < 0) return false;
  PyObject* fields = dataclass_fields(obj);
  if (fields == nullptr && PyErr_Occurred()) return false;
  if (fields != nullptr) {
    bool ok = dataclass_to_value(obj, fields, out, depth);
    Py_DECREF(fields);
    return ok;
  }
  if (r == 1) return mapping_to_value(obj, out, depth);
  return fail_with(PyExc_TypeError, "unsupported type " + type_name(obj));
}

bool to_value(PyObject* obj, json::Value& out, Depth depth) {
  // Exact built-in types first: one pointer compare each, and no two of them can match the
  // same object, so the fixed order only matters for subclasses and other types.
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return depth.check ? check_string(obj) : string_to_value(obj, out);
  if (type == &PyDict_Type) return !too_deep(depth) && dict_to_value(obj, out, depth);
  if (type == &PyList_Type) return list_to_value(obj, out, depth);
  // Numbers, booleans and null hold no heap memory: a checked one may be written.
  if (type == &PyLong_Type) return int_to_value(obj, out);
  if (type == &PyFloat_Type) return float_to_value(obj, out);
  if (type == &PyBool_Type) {
    out = json::Value(obj == Py_True);
    return true;
  }
  if (obj == Py_None) {
    out = json::Value();
    return true;
  }
  if (type == &PyTuple_Type) return tuple_to_value(obj, out, depth);
  return !depth.plain && ordered_to_value(obj, out, depth);
}

}  // namespace

namespace {

bool convert(PyObject* obj, json::Value& out, Skip skip, int extra_levels = 0) {
  Shared shared{stack_floor(), {}};
  if (to_value(obj, out, Depth{-extra_levels, true, false, skip, &shared})) return true;
  // Not only exact built-in types, or a failure: the careful pass starts over, and converts
  // everything, so its errors and the code it runs are those of py_to_value.
  PyErr_Clear();
  out = json::Value();
  shared.entries.clear();
  return to_value(obj, out, Depth{-extra_levels, false, false, Skip::none, &shared});
}

}  // namespace

bool py_to_value(PyObject* obj, json::Value& out) { return convert(obj, out, Skip::none); }

bool py_catalog_to_value(PyObject* obj, json::Value& out) { return convert(obj, out, Skip::catalog); }

json::Value py_skill_entries_to_value_or_raise(PyObject* obj) {
  json::Value v;
  if (!convert(obj, v, Skip::entries)) raise_current();
  return v;
}

json::Value py_catalog_to_value_or_raise(PyObject* obj) {
  json::Value v;
  if (!py_catalog_to_value(obj, v)) raise_current();
  return v;
}

json::Value py_to_value_or_raise(PyObject* obj) {
  json::Value v;
  if (!py_to_value(obj, v)) raise_current();
  return v;
}

json::Value py_index_to_value_or_raise(PyObject* obj, int extra_levels) {
  json::Value v;
  if (!convert(obj, v, Skip::none, extra_levels)) raise_current();
  return v;
}

}  // namespace platform::pyapi
