// Python objects to JSON values and back: the hot path of every call that takes a catalog.
//
// py_to_value tests the type in a fixed order (None, bool, int, list, tuple, dict, str,
// bytes/bytearray, float, frozenset, set, other Sequence, other Mapping, dataclass) with
// exact-type checks first; it only reads the object and builds an independent value. An object
// made only of exact built-in types converts in one pass that holds no references; anything
// else converts in a second, careful pass from the start. Input nested more than kMaxNesting
// levels (a cycle included), or deeper than the calling thread's stack lets the walk go,
// raises RecursionError (stack_floor.h holds both budgets). value_to_py (value_to_py.cpp)
// builds new objects for every node, under the same stack budget; dict keys are inserted in
// ascending order.
//
// Interpreter lock required. Failures leave a Python error set.
#pragma once

#include <span>
#include <vector>

#include "platform/json/value.h"
#include "platform/pyapi/python_api.h"

namespace platform::pyapi {

// False with the Python error set on failure.
bool py_to_value(PyObject* obj, json::Value& out);
// Throws ErrorSet on failure.
json::Value py_to_value_or_raise(PyObject* obj);
// py_to_value_or_raise of a catalog index, which may nest `extra_levels` more levels than
// kMaxNesting: 2 for an index (a build takes each tool as an item of a list and returns it two
// levels deeper, under the index's "tools" list and inside its entry's "full_schema"), 1 for
// an index's tools list alone. Every index a build returns thereby reads back. The stack
// budget holds as for py_to_value.
json::Value py_index_to_value_or_raise(PyObject* obj, int extra_levels);
// py_to_value of a catalog whose top-level "tools" member (a list of full tool definitions
// that the request pipelines never read) is checked but not built: it fails, with the same
// error, exactly where py_to_value fails, runs the same Python code, and otherwise gives what
// py_to_value gives except that "tools", when the catalog is an exact dict of exact built-in
// types, holds an empty array.
bool py_catalog_to_value(PyObject* obj, json::Value& out);
// py_to_value_or_raise of a list of skill entries, of which the searches read an entry's
// "document" for its "frontmatter" only: a document that is an exact dict of exact built-in
// types (in a list of such entries) keeps its "frontmatter", and every other member is
// checked but holds null. It fails, with the same error, exactly where py_to_value fails and
// runs the same Python code.
json::Value py_skill_entries_to_value_or_raise(PyObject* obj);
// Throws ErrorSet on failure.
json::Value py_catalog_to_value_or_raise(PyObject* obj);
// An immutable value (str, int or float) met by catalog_converts_to and the node of the tree
// it matched: the value, or for a dict key the json::Member.
struct SeenValue {
  PyObject* obj;
  const void* node;
};
// Whether py_catalog_to_value(obj) would run no Python code, succeed and give exactly
// `value`: the test that lets a request reuse a catalog it converted before. Walks `obj`
// without building anything, and leaves no error set.
//
// `known` lists, in walk order, the immutable values an earlier comparison with the same tree
// met; one that is the very object listed at its position is taken as equal without reading
// it, so the caller must hold a reference to each listed object (so that no other object can
// take its address). When `seen` is given, the values this comparison met are appended to it
// (borrowed); `all_known` tells whether every value met was the one listed at its position,
// and all were met.
bool catalog_converts_to(PyObject* obj, const json::Value& value, std::span<const SeenValue> known = {},
                         std::vector<SeenValue>* seen = nullptr, bool* all_known = nullptr);
// New reference, or nullptr with the Python error set: an allocation failure, or
// RecursionError when the value nests deeper than the calling thread's stack lets the
// conversion go (never a cap on the levels themselves).
PyObject* value_to_py(const json::Value& value);
// The list of the values, as value_to_py would give it for json::Value(items), without the
// copy: one conversion, so short texts and keys are shared across the items and the
// collector waits once rather than once per item.
PyObject* array_to_py(const json::Array& items);

}  // namespace platform::pyapi
