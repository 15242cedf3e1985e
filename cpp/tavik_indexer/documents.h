// The plain text of a catalog item as a document: the description lines of a schema.
//
// One level line per schema object with a string "description": the description, then
// "; Default: <display text>" when "default" is present and not null, then
// "; Options: <display texts joined by ", ">" when "enum" is a non-empty array. Lines come
// depth first: a level's own line before those of its nested levels, members in ascending
// key order, arrays in element order. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.h"

namespace tavik_indexer::documents {

// Appends the level lines of `value` to `lines`.
void extract_level_info_value(const platform::json::Value& value, std::vector<std::string>& lines);

// The level lines joined with "\n", or none when there is no line.
std::optional<std::string> extract_document_text(const platform::json::Value& value);

}  // namespace tavik_indexer::documents
