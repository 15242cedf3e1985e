// Tools left without input properties by pruning: the fallback that gives such a tool its
// best-scored optional chunks back, the final filter that drops recomposed tools still
// without properties, and the predicates both share.
//
// A schema has empty properties when it is missing, not an object or empty, has no
// "properties", or has "properties" null or {}; a "properties" of any other type counts as
// not empty. The schema of a value is its "inputSchema" when present, else "input_schema".
// Only tools whose full schema had properties are helped or dropped.
//
// Pure functions: inputs are never changed, lists come back as new lists of copies, and
// malformed values decide a predicate as documented instead of failing. Path settings and
// the runtime fallback count are read through their accessors; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/policies/item_ref.h"
#include "plenko_tools/policies/policy_context.h"

namespace plenko_tools::policies {

namespace json = platform::json;

// A tool root chunk whose "content" holds no schema with properties (a missing or non-object
// content counts as empty).
bool root_chunk_properties_empty(const json::Value& item);
// The tool's decomposed root file is in the index and holds no schema with properties (a
// file that is not valid JSON counts as empty); false without such a file.
bool tool_id_has_empty_decomposed_root(const build::CatalogIndex& index, std::string_view tool_id);
// The tool's full schema, from "schemas/full/<id>" or else its catalog entry, has empty
// properties, or no full schema can be found.
bool tool_id_had_empty_original_root_properties(const build::CatalogIndex& index, std::string_view tool_id);

// Copies of the object items that are optional-property chunks (at any depth) of the tool.
json::Array optional_chunks_for_tool(const json::Array& items, std::string_view tool_id);
// The same, only the chunks of top-level properties.
json::Array direct_root_optional_chunks_for_tool(const json::Array& items, std::string_view tool_id);

// The entries, followed by up to k (empty_optional_fallback_k) of the best-numbered-score
// optional chunks from `post_rerank_scored`["json"] for every pruned tool whose root lost all
// properties its full schema had and which kept no optional chunk. Runs only when the
// pipeline's last stage is "llm", "bm25" or "rerank".
json::Array mitigate_empty_optional_properties(const PolicyContext& ctx, const json::Array& entries,
                                               const build::CatalogIndex& index,
                                               const json::Value* post_rerank_scored,
                                               const std::vector<std::string>& pipeline);
// The same, taking the entries over instead of copying them.
json::Array mitigate_empty_optional_properties(const PolicyContext& ctx, json::Array&& entries,
                                               const build::CatalogIndex& index,
                                               const json::Value* post_rerank_scored,
                                               const std::vector<std::string>& pipeline);
// The same with the pool given as references (the scored "json" list, in its order);
// `entry_infos`, when not empty, holds chunk_info of every entry.
json::Array mitigate_empty_optional_properties(const PolicyContext& ctx, json::Array&& entries,
                                               const build::CatalogIndex& index, std::span<const ItemRef> pool,
                                               const std::vector<std::string>& pipeline,
                                               std::span<const ChunkInfo* const> entry_infos = {});
// The same on references: every entry carries its analysis (`info`), and the pool's
// references chosen are appended to `entries` as they are.
void mitigate_empty_optional_properties(const PolicyContext& ctx, std::vector<ItemRef>& entries,
                                        const build::CatalogIndex& index, std::span<const ItemRef> pool,
                                        const std::vector<std::string>& pipeline);

// The recomposed tools, less those under prune_optional or prune_all whose schema has empty
// properties while their decomposed root is empty and their full schema had properties.
json::Array drop_recomposed_tools_with_empty_properties(const PolicyContext& ctx, json::Array tools,
                                                        const build::CatalogIndex& index);

}  // namespace plenko_tools::policies
