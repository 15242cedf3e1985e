// Retrieval from a skills index without rebuilding Markdown: a document's description, its
// node tree without texts, and the content of the nodes or chunks that id specs select.
// Failures come back inside the result as {"error": text}.
//
// Read-only over their arguments; several threads may query one index at once as long as
// nobody changes it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::pageindex::retrieve {

// {"doc_id", "doc_name", "line_count", "status": "completed", "type"}.
json::Value get_document(const DocumentMap& documents, std::string_view doc_id);
// The document's structure without any "text" member.
json::Value get_document_structure(const DocumentMap& documents, std::string_view doc_id);

// Content items of the chunks the chunk specs name (when they name any; line and node specs
// are then not used), else of the nodes whose line number or id the other specs name, ordered
// by line number. Each item carries "token_count" when its file's front header records one.
json::Value get_line_content(const SkillsIndex& index, std::string_view doc_id,
                             std::span<const std::string> line_num_specs, std::span<const std::string> node_id_specs,
                             std::span<const std::string> chunk_id_specs);

// {"error": text}.
json::Value error_value(std::string text);

}  // namespace tavik_indexer::pageindex::retrieve
