/*
 * Converts Python arguments into page-index types by first turning them into JSON values with
 * py_to_value_or_raise, and builds the result dict back with direct C API calls.
 * skills_index_from_py chooses between two forms with is_index_form. The index form skips bad
 * members quietly, while the documents-map form raises on the first bad document. Owned and
 * set_item hold each new reference, so a raise partway through releases whatever was built so far.
 */
#include "python/pageindex_conversions.h"

#include <string>
#include <utility>

#include "platform/pyapi/pyapi.h"

namespace pageindex_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;

// Only the presence of either key decides the form, not what it holds. For example, {"documents":
// 5} counts as index form and gives an empty index.
bool is_index_form(const json::Value& value) {
  const json::Object* o = value.if_object();
  return o != nullptr && (o->contains("documents") || o->contains("files"));
}

pageindex::DocumentMap documents_map_from_value(const json::Value& value) {
  const json::Object* o = value.if_object();
  if (o == nullptr) pyapi::raise(PyExc_ValueError, "documents must be an object");
  pageindex::DocumentMap docs;
  docs.reserve(o->size());
  for (const auto& [key, member] : *o) {  // ascending key order: the first bad key is named
    auto doc = pageindex::SkillDocument::from_json(member);
    if (!doc) pyapi::raise(PyExc_ValueError, "invalid document " + key);
    docs.emplace(key, std::move(*doc));
  }
  return docs;
}

// Owns one new reference for the length of a scope.
struct Owned {
  PyObject* p;
  explicit Owned(PyObject* obj) : p(pyapi::checked(obj)) {}
  // Drops the reference unless release has already handed it on.
  ~Owned() { Py_XDECREF(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  PyObject* release() { return std::exchange(p, nullptr); }
};

// Takes ownership of `value` even when setting the item fails. PyDict_SetItemString adds its own
// reference, so the one held here is dropped afterwards.
void set_item(PyObject* dict, const char* key, PyObject* value) {
  Owned v(value);
  if (PyDict_SetItemString(dict, key, v.p) < 0) pyapi::raise_current();
}

}  // namespace

// Members that are not objects or strings are skipped without error, unlike
// documents_map_from_value.
pageindex::SkillsIndex skills_index_from_index_form(const json::Value& value) {
  pageindex::SkillsIndex index;
  if (const json::Value* docs = value.get("documents"); docs && docs->is_object()) {
    for (const auto& [key, member] : docs->as_object()) {
      if (auto doc = pageindex::SkillDocument::from_json(member)) index.documents.emplace(key, std::move(*doc));
    }
  }
  if (const json::Value* files = value.get("files"); files && files->is_object()) {
    for (const auto& [key, member] : files->as_object()) {
      if (const std::string* text = member.if_string()) index.files.emplace(key, *text);
    }
  }
  return index;
}

pageindex::SkillsIndex skills_index_from_py(PyObject* obj) {
  json::Value value = pyapi::py_to_value_or_raise(obj);
  if (is_index_form(value)) return skills_index_from_index_form(value);
  pageindex::SkillsIndex index;
  index.documents = documents_map_from_value(value);
  return index;
}

pageindex::DocumentMap documents_from_py(PyObject* obj) {
  return documents_map_from_value(pyapi::py_to_value_or_raise(obj));
}

// `files` is released into set_item, which then owns it. `out` goes to the caller only after both
// members are set.
PyObject* skills_index_to_py(const pageindex::SkillsIndex& index) {
  Owned out(PyDict_New());
  set_item(out.p, "documents", pyapi::to_py(index.documents_as_json()));
  Owned files(PyDict_New());
  for (const auto& [path, text] : index.files) pyapi::set_text_item(files.p, path, text);
  set_item(out.p, "files", files.release());
  return out.release();
}

// nullptr stands for an argument that was not passed at all.
pageindex::PageIndexConfig page_index_config_from_py(PyObject* obj) {
  if (obj == nullptr || obj == Py_None) return {};
  return pageindex::PageIndexConfig::from_value(pyapi::py_to_value_or_raise(obj));
}

}  // namespace pageindex_python
