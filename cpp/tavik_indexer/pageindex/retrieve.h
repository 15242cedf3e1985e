// Retrieval from a skills index without rebuilding Markdown: a document's description and its
// node tree without texts. Failures come back inside the result as {"error": text}.
//
// Read-only over their arguments; several threads may query one index at once as long as
// nobody changes it.
#pragma once

#include <string_view>

#include "platform/json/value.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::pageindex::retrieve {

// {"doc_id", "doc_name", "line_count", "status": "completed", "type"}.
json::Value get_document(const DocumentMap& documents, std::string_view doc_id);
// The document's structure without any "text" member.
json::Value get_document_structure(const DocumentMap& documents, std::string_view doc_id);

// {"error": text}.
json::Value error_value(std::string text);

}  // namespace tavik_indexer::pageindex::retrieve
