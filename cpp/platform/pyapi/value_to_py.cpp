// JSON values to new Python objects (value_to_py, array_to_py); see convert.h.
#include "platform/pyapi/convert.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pyapi/stack_floor.h"

namespace platform::pyapi {

namespace {

// Catalogs repeat a few dozen keys thousands of times. Reusing one str object per distinct key
// within a call saves its allocation and lets dict insertion use the hash the object caches.
// The slots live on the heap, made on the first key, so a call's stack stays small. A small
// table serves small results; once as many texts were replaced as it has slots (a catalog's
// enum values, a few thousand distinct short texts), it grows once to the large size.
//
// Every object the cache hands out stays alive until the cache goes away (a replaced slot's
// object moves to `retired_`), so borrowed references stay valid for the whole conversion
// and a dict member or list item costs no reference-count calls for cached texts.
class KeyCache {
 public:
  static constexpr size_t kMaxValueBytes = 64;
  static constexpr size_t kMaxKeyBytes = 64;

  KeyCache() = default;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    for (PyObject* obj : retired_) Py_DECREF(obj);
    for (Slot& slot : slots_) Py_XDECREF(slot.obj);
  }

  // Borrowed reference, valid while the cache lives, to a str holding `key` (at most
  // kMaxKeyBytes long, and kept alive by the caller while the cache lives); nullptr with the
  // Python error set.
  PyObject* borrow(std::string_view key) {
    const Print print = fingerprint(key.data(), key.size());
    if (slots_.empty()) slots_.resize(size_t{1} << kSmallBits);
    Slot& slot = slots_[index(print, key.size())];
    if (slot.obj != nullptr && slot.size == key.size() && slot.print.a == print.a && slot.print.b == print.b &&
        (key.size() <= 16 || std::memcmp(slot.text, key.data(), key.size()) == 0)) {
      return slot.obj;
    }
    PyObject* obj = make(key);
    if (obj == nullptr) return nullptr;
    Slot fresh{key.data(), key.size(), print, obj};
    if (slot.obj == nullptr) {
      slot = fresh;
      return obj;
    }
    retired_.push_back(slot.obj);
    slot = fresh;
    if (bits_ == kSmallBits && retired_.size() >= slots_.size()) grow();
    return obj;
  }

  // New reference to a str holding `key`, or nullptr with the Python error set.
  PyObject* get(std::string_view key) {
    if (key.size() > kMaxKeyBytes) return make(key);
    PyObject* obj = borrow(key);
    return obj ? Py_NewRef(obj) : nullptr;
  }

  static PyObject* make(std::string_view text) {
    // Texts from files may carry invalid UTF-8; they convert with replacement characters
    // rather than fail.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  }

 private:
  static constexpr unsigned kSmallBits = 9;
  static constexpr unsigned kLargeBits = 12;

  // Two words that, with the length, identify a text of up to 16 bytes exactly (together they
  // cover every byte), and tell longer texts apart by their ends. Fixed-size loads only.
  struct Print {
    uint64_t a, b;
  };
  static uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static uint32_t load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static Print fingerprint(const char* p, size_t n) {
    if (n >= 8) return {load8(p), load8(p + n - 8)};
    if (n >= 4) return {load4(p), load4(p + n - 4)};
    if (n == 0) return {0, 0};
    const auto byte = [](char c) { return static_cast<uint64_t>(static_cast<unsigned char>(c)); };
    return {byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16, 0};
  }

  struct Slot {
    const char* text = nullptr;  // points into the value being converted, which outlives the cache
    size_t size = 0;
    Print print{0, 0};
    PyObject* obj = nullptr;
  };

  size_t index(const Print& print, size_t size) const {
    const uint64_t h = (print.a ^ (print.b * 0x9E3779B97F4A7C15ull) ^ size) * 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>(h >> (64 - bits_));
  }

  // Moves every cached text into the large table; of two that meet in one slot, one retires.
  void grow() {
    std::vector<Slot> old(size_t{1} << kLargeBits);
    old.swap(slots_);
    bits_ = kLargeBits;
    for (const Slot& s : old) {
      if (s.obj == nullptr) continue;
      Slot& slot = slots_[index(s.print, s.size)];
      if (slot.obj != nullptr) retired_.push_back(slot.obj);
      slot = s;
    }
  }

  unsigned bits_ = kSmallBits;
  std::vector<Slot> slots_;
  std::vector<PyObject*> retired_;
};

// What one conversion shares: the texts it made, and where the calling thread's stack runs out.
struct Output {
  KeyCache keys;
  const char* floor = stack_floor();
};

// The conversion goes down one frame per container, and a thread's stack may be as small as
// 32 KiB: a tree nested deeper than the stack below takes is refused with RecursionError, as
// py_to_value refuses one, instead of running off the stack. The levels themselves are not
// capped (a tree has no cycles): whatever the JSON reader accepted converts where the stack
// allows it.
inline bool out_of_stack(const Output& out) {
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  return out.floor != nullptr && here <= out.floor;
}

[[gnu::noinline, gnu::cold]] PyObject* refuse_depth() {
  PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting JSON to a Python object");
  return nullptr;
}

PyObject* to_py_value(const json::Value& value, Output& out);

// Null, booleans and short texts need no object of their own: the interpreter's singletons
// and the cache's texts are lent (borrowed_leaf), and the container takes its own reference.
bool lends(const json::Value& value) {
  const auto* s = value.if_string();
  return s ? s->size() <= KeyCache::kMaxValueBytes : value.is_null() || value.is_bool();
}

// A borrowed reference for a value for which lends() holds; nullptr with the Python error set.
PyObject* borrowed_leaf(const json::Value& value, KeyCache& keys) {
  if (const auto* s = value.if_string()) return keys.borrow(*s);
  if (value.is_null()) return Py_None;
  return value.as_bool() ? Py_True : Py_False;
}

PyObject* to_py_list(const json::Array& arr, Output& out) {
  if (out_of_stack(out)) return refuse_depth();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(arr.size()));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < arr.size(); ++i) {
    PyObject* item = to_py_value(arr[i], out);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyObject* to_py_dict(const json::Object& obj, Output& out) {
  if (out_of_stack(out)) return refuse_depth();
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  KeyCache& keys = out.keys;
  for (const auto& [k, v] : obj) {
    const bool own_item = !lends(v);
    PyObject* item = own_item ? to_py_value(v, out) : borrowed_leaf(v, keys);
    const bool own_key = k.size() > KeyCache::kMaxKeyBytes;
    PyObject* key = item == nullptr ? nullptr : own_key ? KeyCache::make(k) : keys.borrow(k);
    const int rc = key ? PyDict_SetItem(dict, key, item) : -1;
    if (own_key) Py_XDECREF(key);
    if (own_item) Py_XDECREF(item);
    if (rc < 0) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

PyObject* to_py_value(const json::Value& value, Output& out) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::Null: Py_RETURN_NONE;
    case Kind::Bool:
      if (value.as_bool()) Py_RETURN_TRUE;
      Py_RETURN_FALSE;
    case Kind::UInt: return PyLong_FromUnsignedLongLong(value.as_u64());
    case Kind::Int: return PyLong_FromLongLong(value.as_i64());
    case Kind::Double: return PyFloat_FromDouble(value.as_double_exact());
    case Kind::String: {
      const std::string& s = value.as_string();
      return s.size() <= KeyCache::kMaxValueBytes ? out.keys.get(s) : KeyCache::make(s);
    }
    case Kind::Array: return to_py_list(value.as_array(), out);
    case Kind::Object: return to_py_dict(value.as_object(), out);
  }
  Py_RETURN_NONE;
}

// Building a large result allocates thousands of containers, each of which would count
// towards a garbage-collection pass over young objects; none of them can form a cycle, so
// collection waits until the result is complete. No Python code runs in between.
template <class Convert>
PyObject* one_conversion(Convert convert) {
  int gc_was_enabled = PyGC_Disable();
  Output out;
  PyObject* result = convert(out);
  if (gc_was_enabled) PyGC_Enable();
  return result;
}

}  // namespace

PyObject* value_to_py(const json::Value& value) {
  return one_conversion([&](Output& out) { return to_py_value(value, out); });
}

PyObject* array_to_py(const json::Array& items) {
  return one_conversion([&](Output& out) { return to_py_list(items, out); });
}

}  // namespace platform::pyapi
