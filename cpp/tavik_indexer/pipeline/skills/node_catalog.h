// The skill node catalog: the content nodes of registered skills as one flat list of catalog
// items (entry, document id, node id, source path, the node's content and token count).
//
// Reads entry folders through the page index's loaders, which keep loaded skills indexes in
// the hot cache; writes nothing and keeps nothing. Thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavik_indexer::pipeline::skills {

namespace json = platform::json;

// Appends the node ids of a node tree: each object's "node_id" (a string parsed as a node id,
// or an integer up to 2^32 - 1; 0 is never taken) unless its "kind" is "frontmatter", then
// its "nodes", recursively; arrays are walked element by element.
void walk_content_nodes(const json::Value& value, std::vector<uint32_t>& ids);

// {"content", "doc_id", "entry_dir", "file_path", "node_id", "score": "0.0", "token_count"
// when known} per content node: entries in order, node ids ascending. Entries that are not
// objects with non-empty string "entry_dir" and "doc_id" give nothing; a failure to load an
// entry's page index or skills index ends the call.
platform::Result<json::Array> build_skill_node_catalog(const json::Array& entries);

}  // namespace tavik_indexer::pipeline::skills
