// Schema-document functions; see documents_python.h.
#include "python/documents_python.h"

#include "tavik_indexer/documents.h"
#include "tavik_indexer/json_util.h"

namespace documents_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace documents = tavik_indexer::documents;

// extract_level_info_value appends to `lines`, so the result is a Python list of str built from
// empty.
PyObject* extract_level_info_py(pyapi::Args& a) {
  std::vector<std::string> lines;
  documents::extract_level_info_value(a.json("item"), lines);
  return pyapi::to_py(lines);
}

PyObject* extract_document_text_py(pyapi::Args& a) { return pyapi::to_py(documents::extract_document_text(a.json("item"))); }

// Gives None when the item is not an object, has no "content" member, or has a JSON null content.
// Any other content is turned into text by value_to_string.
PyObject* extract_md_catalog_document_py(pyapi::Args& a) {
  json::Value item = a.json("item");
  const json::Value* content = item.is_object() ? item.get("content") : nullptr;
  if (content == nullptr || content->is_null()) return pyapi::none();
  return pyapi::to_py(tavik_indexer::json_util::value_to_string(*content));
}

// Unlike the markdown form, a null content is not turned into None here. It is passed on to
// extract_document_text.
PyObject* extract_json_catalog_document_py(pyapi::Args& a) {
  json::Value item = a.json("item");
  const json::Value* content = item.is_object() ? item.get("content") : nullptr;
  if (content == nullptr) return pyapi::none();
  return pyapi::to_py(documents::extract_document_text(*content));
}

}  // namespace documents_python
