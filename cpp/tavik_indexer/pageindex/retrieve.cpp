/*
 * Answers queries about one document of a map by id. A missing id gives {"error": "Document <id>
 * not found"}. get_document reports the stored name, line count and type with a fixed status, and
 * get_document_structure returns the node tree with "text" members removed through
 * tree::remove_fields.
 */
#include "tavik_indexer/pageindex/retrieve.h"

#include <string>

#include "tavik_indexer/pageindex/tree.h"

namespace tavik_indexer::pageindex::retrieve {

namespace {

// Points into `documents`, so it must not outlive the map; null when the id is absent.
const SkillDocument* find_document(const DocumentMap& documents, std::string_view doc_id) {
  auto it = documents.find(std::string(doc_id));
  return it == documents.end() ? nullptr : &it->second;
}

json::Value not_found(std::string_view doc_id) { return error_value("Document " + std::string(doc_id) + " not found"); }

}  // namespace

json::Value error_value(std::string text) {
  json::Object o;
  o.push_back_sorted("error", std::move(text));
  return o;
}

json::Value get_document(const DocumentMap& documents, std::string_view doc_id) {
  const SkillDocument* d = find_document(documents, doc_id);
  if (d == nullptr) return not_found(doc_id);
  json::Object o;
  o.push_back_sorted("doc_id", doc_id);
  o.push_back_sorted("doc_name", d->doc_name);
  o.push_back_sorted("line_count", d->line_count);
  // A constant; this value does not depend on the document.
  o.push_back_sorted("status", "completed");
  o.push_back_sorted("type", d->type);
  return o;
}

json::Value get_document_structure(const DocumentMap& documents, std::string_view doc_id) {
  const SkillDocument* d = find_document(documents, doc_id);
  if (d == nullptr) return not_found(doc_id);
  // remove_fields recurses, so "text" is dropped from every node at every depth.
  constexpr std::string_view kText[] = {"text"};
  return tree::remove_fields(d->structure, kText);
}

}  // namespace tavik_indexer::pageindex::retrieve
