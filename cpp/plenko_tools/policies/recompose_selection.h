// The choice of the chunk entries that pruned tool schemas are recomposed from.
//
// After scoring, cutting and merging, the pinned and processed "json" lists are joined without
// duplicate file paths (pinned first), every tool that kept a chunk but lost its root gets the
// root back from the build catalog, optional-property chunks pass by their tool's scoring
// policy and a rerank threshold, and the empty-properties fallback completes the list. Also
// the tests whether a pruned recomposition is needed and the per-item optional-chunk flags.
//
// Pure functions over JSON values: inputs are read in place and never changed, results are
// new lists of copies, and malformed items are passed over instead of failing. The runtime
// defaults are read once per json_entries_for_recompose call; safe from any thread.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/item_ref.h"
#include "plenko_tools/policies/policy_context.h"

namespace plenko_tools::policies {

namespace json = platform::json;

using SeenPaths = std::unordered_set<std::string>;
using SelectedPaths = std::unordered_set<std::string>;

// Appends a copy of each object item with a non-empty file-path text not yet in `seen`.
void append_unique_json_entries(json::Array& out, SeenPaths& seen, const json::Array& items);
// The entries, then a root chunk from the build catalog for every tool that has a root or
// optional chunk among them but no root chunk.
json::Array ensure_root_json_for_surviving_tools(const json::Array& entries, const json::Value& build_catalog);
bool root_chunk_survived_for_tool(const json::Array& entries, std::string_view tool_id);
// A copy of the first root chunk of the tool in catalog["json"].
std::optional<json::Value> build_root_chunk_from_catalog(const json::Value& catalog, std::string_view tool_id);
// The decomposed key of the entry's file-path text, or that text itself without one; nullopt
// for a non-object or an object without "file_path".
std::optional<std::string> chunk_survivor_key_from_entry(const json::Value& entry);

// Root chunks pass; optional-property chunks pass by optional_leaf_survived_rerank; everything
// else is left out. `selected` is accepted and has no effect.
json::Array filter_recompose_json_entries(const json::Array& entries, const PolicyContext& ctx,
                                          const SelectedPaths* selected, double threshold);
// An optional-property chunk survives under prune_all, and under prune_optional when its score
// is at least the threshold; never under always_include (scoring forms of the policies).
bool optional_leaf_survived_rerank(const PolicyContext& ctx, const json::Value& item, const SelectedPaths* selected,
                                   double threshold);

// The context alone: its system or MCP policy is not always_include.
bool needs_pruned_recompose(const PolicyContext& ctx);
// needs_pruned_recompose, or some tool with an item in data["json"] that is not passed through.
bool catalog_needs_pruned_recompose(const json::Value& data, const PolicyContext& ctx);

struct OptionalChunkFlags {
  std::vector<bool> system;
  std::vector<bool> mcp;
};
// Per item: is_system_optional_chunk and is_mcp_optional_chunk (sides from "id"/"name").
OptionalChunkFlags classify_optional_chunks_batch(const json::Array& items);
// Per item, the side from the context's kind or else the chunk's root tool id; no policy is
// consulted.
OptionalChunkFlags classify_optional_chunks_batch_with_ctx(const json::Array& items, const PolicyContext& ctx);

// The "json" list the tools pipeline recomposes from: pinned and data entries joined, missing
// roots put back, the recompose filter at the runtime rerank threshold, then the
// empty-properties fallback over `index`, `post_rerank_scored` and `pipeline`.
json::Array json_entries_for_recompose(const json::Value& data, const json::Value* pinned,
                                       const json::Value& build_catalog, const json::Value* post_rerank_scored,
                                       const PolicyContext& ctx, const build::CatalogIndex& index,
                                       const std::vector<std::string>& pipeline);
// The same, moving data's "json" items instead of copying them (the rest of data is left as
// it was; the items moved from are left unspecified).
json::Array json_entries_for_recompose(json::Value&& data, const json::Value* pinned,
                                       const json::Value& build_catalog, const json::Value* post_rerank_scored,
                                       const PolicyContext& ctx, const build::CatalogIndex& index,
                                       const std::vector<std::string>& pipeline);
// The same over references, giving references: `pinned` stands for pinned["json"],
// `survivors` for data["json"] and `pool` for post_rerank_scored["json"]; nothing is copied,
// and each entry returned carries its given score and its path analysis, which lies in the
// caller's lists or in `analyses`. `build_infos`, when not empty, holds chunk_info of every
// element of build_catalog["json"], read instead of analysing those paths again.
std::vector<ItemRef> json_entry_refs_for_recompose(std::span<const ItemRef> pinned,
                                                   std::span<const ItemRef> survivors,
                                                   const json::Value& build_catalog,
                                                   std::span<const ChunkInfo> build_infos,
                                                   std::span<const ItemRef> pool, const PolicyContext& ctx,
                                                   const build::CatalogIndex& index,
                                                   const std::vector<std::string>& pipeline,
                                                   std::deque<ChunkInfo>& analyses);

}  // namespace plenko_tools::policies
