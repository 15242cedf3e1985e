#include "plenko_tools/policies/recompose_selection.h"

#include <iterator>
#include <unordered_map>

#include "plenko_tools/json_util.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/empty_properties.h"
#include "plenko_tools/policies/partition.h"
#include "plenko_tools/retrieve/score.h"
#include "plenko_tools/runtime_config.h"

namespace plenko_tools::policies {

namespace {

// Non-empty file-path text of an object item; nullopt otherwise.
std::optional<std::string> usable_path(const json::Value& item) {
  std::optional<std::string> path = chunk_path_text(item);
  if (!path || path->empty()) return std::nullopt;
  return path;
}

bool survives(const PolicyContext& ctx, const json::Value& item, const ChunkInfo& info, double threshold) {
  if (info.kind != ChunkKind::optional) return false;
  switch (scoring_policy(effective_policy(ctx, info.tool_id))) {
    case ToolPolicy::prune_all: return true;
    case ToolPolicy::prune_optional: return retrieve::item_score_or_zero(item) >= threshold;
    default: return false;
  }
}

bool passes_filter(const PolicyContext& ctx, const json::Value& item, double threshold, const paths::PathConfig& cfg) {
  ChunkInfo info = chunk_info(item, cfg);
  return info.kind == ChunkKind::root || survives(ctx, item, info, threshold);
}

const json::Array kNoItems;

const json::Array& json_list(const json::Value& data) {
  const json::Array* list = array_member(data, "json");
  return list ? *list : kNoItems;
}

// Puts back missing roots; `infos` holds chunk_info of every entry and grows with the list.
// `build_infos`, when not empty, holds chunk_info of every element of build_catalog["json"].
void ensure_root_json_in_place(json::Array& out, std::vector<ChunkInfo>& infos, const json::Value& build_catalog,
                               const paths::PathConfig& cfg, std::span<const ChunkInfo> build_infos = {}) {
  // One pass over each list instead of one scan per tool: the tools that have chunks, in the
  // order first met, and those whose root is present. A root put back belongs to its own tool
  // only, so neither answer changes while roots are appended.
  std::vector<std::string_view> tools;
  std::unordered_set<std::string_view> with_chunks, with_root;
  for (const ChunkInfo& info : infos) {
    if (info.kind == ChunkKind::other) continue;
    if (info.kind == ChunkKind::root) with_root.insert(info.tool_id);
    if (with_chunks.insert(info.tool_id).second) tools.push_back(info.tool_id);
  }
  std::erase_if(tools, [&](std::string_view id) { return with_root.contains(id); });
  if (tools.empty()) return;  // the common case: no need to read the build catalog
  std::unordered_set<std::string_view> missing(tools.begin(), tools.end());
  std::unordered_map<std::string, const json::Value*> catalog_roots;
  const json::Array& catalog_items = json_list(build_catalog);
  for (size_t i = 0; i < catalog_items.size(); ++i) {
    const json::Value& item = catalog_items[i];
    ChunkInfo computed;
    if (build_infos.empty()) computed = chunk_info(item, cfg);
    const ChunkInfo& info = build_infos.empty() ? computed : build_infos[i];
    if (info.kind == ChunkKind::root && missing.contains(info.tool_id)) catalog_roots.try_emplace(info.tool_id, &item);
  }
  if (catalog_roots.empty()) return;
  SeenPaths seen;
  for (const json::Value& item : out) {
    if (std::optional<std::string> path = chunk_path_text(item)) seen.insert(std::move(*path));
  }
  json::Array added;
  std::vector<ChunkInfo> added_infos;
  for (std::string_view tool_id : tools) {
    auto it = catalog_roots.find(std::string(tool_id));
    if (it == catalog_roots.end()) continue;
    std::optional<std::string> path = usable_path(*it->second);
    if (!path || !seen.insert(*path).second) continue;
    added.push_back(*it->second);
    added_infos.push_back(ChunkInfo{ChunkKind::root, it->first});
  }
  // The views into `infos` are dead from here on.
  out.insert(out.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  infos.insert(infos.end(), std::make_move_iterator(added_infos.begin()), std::make_move_iterator(added_infos.end()));
}

}  // namespace

namespace {

// Appends the items whose path is usable and not yet in `seen`: copied from a const list
// (std::move of a const item still copies), moved out of a list the caller gives up.
template <class Items>
void take_unique_json_entries(json::Array& out, SeenPaths& seen, Items& items) {
  for (auto& item : items) {
    std::optional<std::string> path = usable_path(item);
    if (!path || !seen.insert(*path).second) continue;
    out.push_back(std::move(item));
  }
}

}  // namespace

void append_unique_json_entries(json::Array& out, SeenPaths& seen, const json::Array& items) {
  take_unique_json_entries(out, seen, items);
}

bool root_chunk_survived_for_tool(const json::Array& entries, std::string_view tool_id) {
  const paths::PathConfig cfg = paths::snapshot();
  for (const json::Value& item : entries) {
    ChunkInfo info = chunk_info(item, cfg);
    if (info.kind == ChunkKind::root && info.tool_id == tool_id) return true;
  }
  return false;
}

std::optional<json::Value> build_root_chunk_from_catalog(const json::Value& catalog, std::string_view tool_id) {
  const paths::PathConfig cfg = paths::snapshot();
  for (const json::Value& item : json_list(catalog)) {
    ChunkInfo info = chunk_info(item, cfg);
    if (info.kind == ChunkKind::root && info.tool_id == tool_id) return item;
  }
  return std::nullopt;
}

std::optional<std::string> chunk_survivor_key_from_entry(const json::Value& entry) {
  std::optional<std::string> path = chunk_path_text(entry);
  if (!path) return std::nullopt;
  if (std::optional<std::string> key = paths::to_decomposed_key(*path)) return key;
  return path;
}

json::Array ensure_root_json_for_surviving_tools(const json::Array& entries, const json::Value& build_catalog) {
  const paths::PathConfig cfg = paths::snapshot();
  json::Array out = entries;
  std::vector<ChunkInfo> infos = chunk_infos(out, cfg);
  ensure_root_json_in_place(out, infos, build_catalog, cfg);
  return out;
}

bool optional_leaf_survived_rerank(const PolicyContext& ctx, const json::Value& item, const SelectedPaths*,
                                   double threshold) {
  const paths::PathConfig cfg = paths::snapshot();
  return survives(ctx, item, chunk_info(item, cfg), threshold);
}

json::Array filter_recompose_json_entries(const json::Array& entries, const PolicyContext& ctx, const SelectedPaths*,
                                          double threshold) {
  const paths::PathConfig cfg = paths::snapshot();
  json::Array out;
  for (const json::Value& item : entries) {
    if (passes_filter(ctx, item, threshold, cfg)) out.push_back(item);
  }
  return out;
}

bool needs_pruned_recompose(const PolicyContext& ctx) {
  return ctx.system_policy != ToolPolicy::always_include || ctx.mcp_policy != ToolPolicy::always_include;
}

bool catalog_needs_pruned_recompose(const json::Value& data, const PolicyContext& ctx) {
  const paths::PathConfig cfg = paths::snapshot();
  if (needs_pruned_recompose(ctx)) return true;
  const json::Array* items = array_member(data, "json");
  if (items == nullptr) return false;
  std::unordered_set<std::string> tested;
  for (const json::Value& item : *items) {
    if (!item.is_object()) continue;
    std::string id = chunk_info(item, cfg).tool_id;
    if (!tested.insert(id).second) continue;
    if (effective_policy(ctx, id) != ToolPolicy::always_include) return true;
  }
  return false;
}

OptionalChunkFlags classify_optional_chunks_batch(const json::Array& items) {
  OptionalChunkFlags flags;
  flags.system.reserve(items.size());
  flags.mcp.reserve(items.size());
  for (const json::Value& item : items) {
    bool optional = is_decomposed_optional_property_chunk(item);
    bool mcp = is_non_system_chunk(item);
    flags.system.push_back(optional && !mcp);
    flags.mcp.push_back(optional && mcp);
  }
  return flags;
}

OptionalChunkFlags classify_optional_chunks_batch_with_ctx(const json::Array& items, const PolicyContext& ctx) {
  const paths::PathConfig cfg = paths::snapshot();
  OptionalChunkFlags flags;
  flags.system.reserve(items.size());
  flags.mcp.reserve(items.size());
  for (const json::Value& item : items) {
    ChunkInfo info = chunk_info(item, cfg);
    bool optional = info.kind == ChunkKind::optional;
    bool mcp = counts_as_mcp(ctx, info.tool_id);
    flags.system.push_back(optional && !mcp);
    flags.mcp.push_back(optional && mcp);
  }
  return flags;
}

namespace {

// The pinned catalog's entries, which come first so that a data entry with the same path is
// left out.
json::Array pinned_json_entries(const json::Value* pinned, SeenPaths& seen) {
  json::Array joined;
  if (pinned != nullptr) {
    if (const json::Array* list = array_member(*pinned, "json")) take_unique_json_entries(joined, seen, *list);
  }
  return joined;
}

json::Array entries_for_recompose(json::Array joined, const json::Value& build_catalog,
                                  std::span<const ItemRef> pool, const PolicyContext& ctx,
                                  const build::CatalogIndex& index, const std::vector<std::string>& pipeline,
                                  std::span<const ChunkInfo> build_infos = {});

// post_rerank_scored["json"] as the fallback's pool.
std::vector<ItemRef> pool_of(const json::Value* post_rerank_scored) {
  std::vector<ItemRef> pool;
  const json::Array* list = post_rerank_scored != nullptr ? array_member(*post_rerank_scored, "json") : nullptr;
  if (list == nullptr) return pool;
  pool.reserve(list->size());
  for (const json::Value& item : *list) pool.push_back(ItemRef{&item, nullptr});
  return pool;
}

}  // namespace

json::Array json_entries_for_recompose(const json::Value& data, const json::Value* pinned,
                                       const json::Value& build_catalog, const json::Value* post_rerank_scored,
                                       const PolicyContext& ctx, const build::CatalogIndex& index,
                                       const std::vector<std::string>& pipeline) {
  SeenPaths seen;
  json::Array joined = pinned_json_entries(pinned, seen);
  if (const json::Array* list = array_member(data, "json")) take_unique_json_entries(joined, seen, *list);
  return entries_for_recompose(std::move(joined), build_catalog, pool_of(post_rerank_scored), ctx, index, pipeline);
}

json::Array json_entries_for_recompose(json::Value&& data, const json::Value* pinned,
                                       const json::Value& build_catalog, const json::Value* post_rerank_scored,
                                       const PolicyContext& ctx, const build::CatalogIndex& index,
                                       const std::vector<std::string>& pipeline) {
  SeenPaths seen;
  json::Array joined = pinned_json_entries(pinned, seen);
  if (json::Value* member = data.is_object() ? data.as_object().find("json") : nullptr) {
    if (json::Array* list = member->if_array()) take_unique_json_entries(joined, seen, *list);
  }
  return entries_for_recompose(std::move(joined), build_catalog, pool_of(post_rerank_scored), ctx, index, pipeline);
}

json::Array json_entries_for_recompose(std::span<const ItemRef> pinned, std::span<const ItemRef> survivors,
                                       const json::Value& build_catalog, std::span<const ChunkInfo> build_infos,
                                       std::span<const ItemRef> pool, const PolicyContext& ctx,
                                       const build::CatalogIndex& index, const std::vector<std::string>& pipeline) {
  SeenPaths seen;
  json::Array joined;
  for (std::span<const ItemRef> refs : {pinned, survivors}) {
    for (const ItemRef& ref : refs) {
      std::optional<std::string> path = usable_path(*ref.item);
      if (!path || !seen.insert(std::move(*path)).second) continue;
      joined.push_back(materialize(ref));
    }
  }
  return entries_for_recompose(std::move(joined), build_catalog, pool, ctx, index, pipeline, build_infos);
}

namespace {

json::Array entries_for_recompose(json::Array joined, const json::Value& build_catalog,
                                  std::span<const ItemRef> pool, const PolicyContext& ctx,
                                  const build::CatalogIndex& index, const std::vector<std::string>& pipeline,
                                  std::span<const ChunkInfo> build_infos) {
  const paths::PathConfig cfg = paths::snapshot();
  // The list is built once and changed in place from here on: each step's copy would cost as
  // much as the rest of the selection.
  std::vector<ChunkInfo> infos = chunk_infos(joined, cfg);
  ensure_root_json_in_place(joined, infos, build_catalog, cfg, build_infos);
  double threshold = runtime_config::rerank_score();
  size_t kept = 0;
  for (size_t i = 0; i < joined.size(); ++i) {
    if (infos[i].kind != ChunkKind::root && !survives(ctx, joined[i], infos[i], threshold)) continue;
    if (kept != i) joined[kept] = std::move(joined[i]);
    ++kept;
  }
  joined.resize(kept);
  return mitigate_empty_optional_properties(ctx, std::move(joined), index, pool, pipeline);
}

}  // namespace

}  // namespace plenko_tools::policies
