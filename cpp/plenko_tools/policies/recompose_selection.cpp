/*
 * Chooses which "json" chunk entries go into recomposition after reranking. Pinned entries and
 * scored entries are joined with duplicate paths dropped, pinned first, and each gets a ChunkInfo.
 * Roots that are missing for tools that still have chunks are put back from the build catalog.
 * Roots are always kept; optional chunks are kept through survives, all of them under prune_all
 * and those meeting the rerank threshold under prune_optional. mitigate_empty_optional_properties
 * then works on the kept list with the pool. The choice is made on ItemRef pointers, with
 * ChunkInfos held in a deque so that emplace_back leaves earlier addresses valid, and items are
 * copied only at the end.
 */
#include "plenko_tools/policies/recompose_selection.h"

#include <deque>
#include <iterator>
#include <unordered_map>

#include "platform/number_text.h"
#include "platform/text.h"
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
  // An empty path counts as unusable, so such items are never added or deduplicated by path.
  std::optional<std::string> path = chunk_path_text(item);
  if (!path || path->empty()) return std::nullopt;
  return path;
}

// Only optional chunks can survive here; roots are kept by the callers. Policies other than
// prune_all and prune_optional, as scoring_policy maps them, drop the chunk. With a threshold of
// 0.5, a score of 0.5 survives and 0.49 does not.
bool survives(const PolicyContext& ctx, const json::Value& item, const ChunkInfo& info, double threshold) {
  if (info.kind != ChunkKind::optional) return false;
  switch (scoring_policy(effective_policy(ctx, info.tool_id))) {
    case ToolPolicy::prune_all: return true;
    case ToolPolicy::prune_optional: return retrieve::item_score_or_zero(item) >= threshold;
    default: return false;
  }
}

// survives() of a reference, its given score standing for the item's own.
bool survives(const PolicyContext& ctx, const ItemRef& ref, double threshold) {
  // A reference without score text is judged on the item's own score.
  if (ref.score == nullptr) return survives(ctx, *ref.item, *ref.info, threshold);
  if (ref.info->kind != ChunkKind::optional) return false;
  switch (scoring_policy(effective_policy(ctx, ref.info->tool_id))) {
    case ToolPolicy::prune_all: return true;
    case ToolPolicy::prune_optional: {
      // As item_score reads a text "score": trimmed, then a decimal number in full, else 0.
      const double score = platform::number_text::parse_f64(platform::text::trim(*ref.score)).value_or(0.0);
      // For example " 0.7 " parses to 0.7, while unparsable text gives 0, which survives only when
      // the threshold is at most 0.
      return score >= threshold;
    }
    default: return false;
  }
}

// Root chunks always pass; every other chunk goes through survives.
bool passes_filter(const PolicyContext& ctx, const json::Value& item, double threshold, const paths::PathConfig& cfg) {
  ChunkInfo info = chunk_info(item, cfg);
  return info.kind == ChunkKind::root || survives(ctx, item, info, threshold);
}

// Stands in for a missing "json" list so callers can loop without a null check.
const json::Array& kNoItems = *new json::Array();  // never destroyed: threads may still use it at exit

const json::Array& json_list(const json::Value& data) {
  const json::Array* list = array_member(data, "json");
  return list ? *list : kNoItems;
}

// The tools that have chunks among `entries` but no root chunk, in the order first met;
// `info_of` gives an entry's chunk_info.
template <class Entries, class InfoOf>
std::vector<std::string_view> tools_without_root(const Entries& entries, const InfoOf& info_of) {
  // ChunkKind::other entries are ignored. The returned views point into the infos, which must
  // outlive them. For entries [A optional, B root, A optional] the result is [A].
  std::vector<std::string_view> tools;
  std::unordered_set<std::string_view> with_chunks, with_root;
  for (const auto& entry : entries) {
    const ChunkInfo& info = *info_of(entry);
    if (info.kind == ChunkKind::other) continue;
    if (info.kind == ChunkKind::root) with_root.insert(info.tool_id);
    if (with_chunks.insert(info.tool_id).second) tools.push_back(info.tool_id);
  }
  std::erase_if(tools, [&](std::string_view id) { return with_root.contains(id); });
  return tools;
}

// Puts back missing roots; `infos` holds chunk_info of every entry and grows with the list.
void ensure_root_json_in_place(json::Array& out, std::vector<ChunkInfo>& infos, const json::Value& build_catalog,
                               const paths::PathConfig& cfg) {
  // One pass over each list instead of one scan per tool. A root put back belongs to its own
  // tool only, so the answer does not change while roots are appended.
  std::vector<std::string_view> tools = tools_without_root(infos, [](const ChunkInfo& info) { return &info; });
  if (tools.empty()) return;  // the common case: no need to read the build catalog
  // Roots are collected only for tools that lack one, which bounds the map's size.
  std::unordered_set<std::string_view> missing(tools.begin(), tools.end());
  std::unordered_map<std::string, const json::Value*> catalog_roots;
  for (const json::Value& item : json_list(build_catalog)) {
    ChunkInfo info = chunk_info(item, cfg);
    // try_emplace keeps the first root the catalog lists for each tool.
    if (info.kind == ChunkKind::root && missing.contains(info.tool_id)) catalog_roots.try_emplace(info.tool_id, &item);
  }
  if (catalog_roots.empty()) return;
  // Paths already in `out` are recorded so a put-back root never duplicates an entry; inserting
  // into `seen` also deduplicates the put-back roots among themselves.
  SeenPaths seen;
  for (const json::Value& item : out) {
    if (std::optional<std::string> path = chunk_path_text(item)) seen.insert(std::move(*path));
  }
  json::Array added;
  std::vector<ChunkInfo> added_infos;
  for (std::string_view tool_id : tools) {
    // The map is keyed by std::string with the default hash, so the view has to become a string
    // for the lookup.
    auto it = catalog_roots.find(std::string(tool_id));
    if (it == catalog_roots.end()) continue;
    std::optional<std::string> path = usable_path(*it->second);
    if (!path || !seen.insert(*path).second) continue;
    added.push_back(*it->second);
    // Takes the map's own key string, so the new info refers to nothing in `infos`.
    added_infos.push_back(ChunkInfo{ChunkKind::root, it->first});
  }
  // The views into `infos` are dead from here on.
  out.insert(out.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  // Keeps `infos` aligned index for index with `out`.
  infos.insert(infos.end(), std::make_move_iterator(added_infos.begin()), std::make_move_iterator(added_infos.end()));
}

// ensure_root_json_in_place on references, each with its analysis: roots put back are
// references into the build catalog.
void ensure_root_refs(std::vector<ItemRef>& out, const json::Value& build_catalog,
                      std::span<const ChunkInfo> build_infos, std::deque<ChunkInfo>& computed,
                      const paths::PathConfig& cfg) {
  // `out` entries must already have their info set, since the lambda dereferences it.
  std::vector<std::string_view> tools = tools_without_root(out, [](const ItemRef& ref) { return ref.info; });
  if (tools.empty()) return;  // the common case: no need to read the build catalog
  std::unordered_set<std::string_view> missing(tools.begin(), tools.end());
  std::unordered_map<std::string_view, ItemRef> catalog_roots;
  const json::Array& catalog_items = json_list(build_catalog);
  for (size_t i = 0; i < catalog_items.size(); ++i) {
    const json::Value& item = catalog_items[i];
    const ChunkInfo* info = nullptr;
    // When build_infos are given, they must align with the catalog items. Otherwise infos are
    // computed only for objects with "file_path" and kept in `computed`, whose deque storage keeps
    // the pointers valid.
    if (!build_infos.empty()) {
      info = &build_infos[i];
    } else if (const json::Object* o = item.if_object(); o != nullptr && o->contains("file_path")) {
      info = &computed.emplace_back(chunk_info(item, cfg));
    } else {
      continue;  // no path: never a root chunk
    }
    if (info->kind == ChunkKind::root && missing.contains(info->tool_id)) {
      // The put-back reference carries no score text.
      catalog_roots.try_emplace(info->tool_id, ItemRef{&item, nullptr, info});
    }
  }
  if (catalog_roots.empty()) return;
  SeenPaths seen;
  for (const ItemRef& ref : out) {
    if (std::optional<std::string> path = chunk_path_text(*ref.item)) seen.insert(std::move(*path));
  }
  std::vector<ItemRef> added;
  for (std::string_view tool_id : tools) {
    auto it = catalog_roots.find(tool_id);
    if (it == catalog_roots.end()) continue;
    std::optional<std::string> path = usable_path(*it->second.item);
    if (!path || !seen.insert(*path).second) continue;
    added.push_back(it->second);
  }
  out.insert(out.end(), added.begin(), added.end());
}

}  // namespace

namespace {

// Appends the items whose path is usable and not yet in `seen`: copied from a const list
// (std::move of a const item still copies), moved out of a list the caller gives up.
template <class Items>
void take_unique_json_entries(json::Array& out, SeenPaths& seen, Items& items) {
  // Tries the items in order; the first item with a given path wins, and later ones with the same
  // path are dropped.
  for (auto& item : items) {
    std::optional<std::string> path = usable_path(item);
    if (!path || !seen.insert(*path).second) continue;
    out.push_back(std::move(item));
  }
}

}  // namespace

// A const list, so every accepted item is copied into `out`.
void append_unique_json_entries(json::Array& out, SeenPaths& seen, const json::Array& items) {
  take_unique_json_entries(out, seen, items);
}

// Each call takes a new path snapshot and analyses each entry until it finds a root of the tool.
bool root_chunk_survived_for_tool(const json::Array& entries, std::string_view tool_id) {
  const paths::PathConfig cfg = paths::snapshot();
  for (const json::Value& item : entries) {
    ChunkInfo info = chunk_info(item, cfg);
    if (info.kind == ChunkKind::root && info.tool_id == tool_id) return true;
  }
  return false;
}

// Returns a copy of the first root the catalog lists for the tool, or nullopt when it has none.
std::optional<json::Value> build_root_chunk_from_catalog(const json::Value& catalog, std::string_view tool_id) {
  const paths::PathConfig cfg = paths::snapshot();
  for (const json::Value& item : json_list(catalog)) {
    ChunkInfo info = chunk_info(item, cfg);
    if (info.kind == ChunkKind::root && info.tool_id == tool_id) return item;
  }
  return std::nullopt;
}

// Uses the decomposed key when the path converts to one, and the raw path otherwise; an entry
// without a path gives nullopt.
std::optional<std::string> chunk_survivor_key_from_entry(const json::Value& entry) {
  std::optional<std::string> path = chunk_path_text(entry);
  if (!path) return std::nullopt;
  if (std::optional<std::string> key = paths::to_decomposed_key(*path)) return key;
  return path;
}

// Works on a copy, with infos computed for the copy so they stay aligned while roots are appended.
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

// Keeps the entries' order, with roots plus the optional chunks that survive.
json::Array filter_recompose_json_entries(const json::Array& entries, const PolicyContext& ctx, const SelectedPaths*,
                                          double threshold) {
  const paths::PathConfig cfg = paths::snapshot();
  json::Array out;
  for (const json::Value& item : entries) {
    if (passes_filter(ctx, item, threshold, cfg)) out.push_back(item);
  }
  return out;
}

// True unless both side policies are always_include; per-tool entries are not consulted.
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
    // Each tool is checked once; the first tool whose effective policy is not always_include
    // decides.
    if (effective_policy(ctx, id) != ToolPolicy::always_include) return true;
  }
  return false;
}

// The two flag vectors are aligned with `items`, and an item is flagged on at most one side. The
// side comes from is_non_system_chunk, not from a context.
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

// Here the side comes from counts_as_mcp, so a set tool kind decides it for every item.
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

// The entries of both lists whose path is usable and not yet met, in order (the first list's
// first, so that a later entry with the same path is left out).
std::vector<ItemRef> join_unique(std::span<const ItemRef> first, std::span<const ItemRef> second) {
  SeenPaths seen;
  std::vector<ItemRef> joined;
  joined.reserve(first.size() + second.size());
  for (std::span<const ItemRef> refs : {first, second}) {
    for (const ItemRef& ref : refs) {
      std::optional<std::string> path = usable_path(*ref.item);
      // The path is moved into `seen` because it is not needed after the check.
      if (!path || !seen.insert(std::move(*path)).second) continue;
      joined.push_back(ref);
    }
  }
  return joined;
}

// References start with neither a score nor an info; entries_for_recompose fills in the info.
std::vector<ItemRef> refs_of(const json::Array* list) {
  std::vector<ItemRef> refs;
  if (list == nullptr) return refs;
  refs.reserve(list->size());
  for (const json::Value& item : *list) refs.push_back(ItemRef{&item, nullptr, nullptr});
  return refs;
}

// `analyses` keeps the path analyses made on the way, which the references returned point at.
std::vector<ItemRef> entries_for_recompose(std::vector<ItemRef> joined, const json::Value& build_catalog,
                                           std::span<const ChunkInfo> build_infos, std::span<const ItemRef> pool,
                                           const PolicyContext& ctx, const build::CatalogIndex& index,
                                           const std::vector<std::string>& pipeline,
                                           std::deque<ChunkInfo>& analyses);

json::Array materialized(const std::vector<ItemRef>& refs) {
  json::Array out;
  out.reserve(refs.size());
  for (const ItemRef& ref : refs) out.push_back(materialize(ref));
  return out;
}

}  // namespace

json::Array json_entries_for_recompose(const json::Value& data, const json::Value* pinned,
                                       const json::Value& build_catalog, const json::Value* post_rerank_scored,
                                       const PolicyContext& ctx, const build::CatalogIndex& index,
                                       const std::vector<std::string>& pipeline) {
  // A null `pinned`, or a pinned part without a "json" list, adds no entries.
  const std::vector<ItemRef> pinned_refs = refs_of(pinned != nullptr ? array_member(*pinned, "json") : nullptr);
  const std::vector<ItemRef> data_refs = refs_of(array_member(data, "json"));
  const std::vector<ItemRef> pool =
      refs_of(post_rerank_scored != nullptr ? array_member(*post_rerank_scored, "json") : nullptr);
  std::deque<ChunkInfo> analyses;
  // Pinned entries come first, so a duplicate path keeps the pinned version. The empty build-info
  // span makes the catalog analyses computed on the spot, and `analyses` lives until the copies
  // are made.
  return materialized(entries_for_recompose(join_unique(pinned_refs, data_refs), build_catalog, {}, pool, ctx, index,
                                            pipeline, analyses));
}

json::Array json_entries_for_recompose(json::Value&& data, const json::Value* pinned,
                                       const json::Value& build_catalog, const json::Value* post_rerank_scored,
                                       const PolicyContext& ctx, const build::CatalogIndex& index,
                                       const std::vector<std::string>& pipeline) {
  // Only the entries chosen are copied, which costs less than moving every item first.
  return json_entries_for_recompose(static_cast<const json::Value&>(data), pinned, build_catalog, post_rerank_scored,
                                    ctx, index, pipeline);
}

std::vector<ItemRef> json_entry_refs_for_recompose(std::span<const ItemRef> pinned,
                                                   std::span<const ItemRef> survivors,
                                                   const json::Value& build_catalog,
                                                   std::span<const ChunkInfo> build_infos,
                                                   std::span<const ItemRef> pool, const PolicyContext& ctx,
                                                   const build::CatalogIndex& index,
                                                   const std::vector<std::string>& pipeline,
                                                   std::deque<ChunkInfo>& analyses) {
  // `analyses` must outlive the returned references, which may point into it.
  std::vector<ItemRef> out = entries_for_recompose(join_unique(pinned, survivors), build_catalog, build_infos, pool,
                                                   ctx, index, pipeline, analyses);
  // Chunks the fallback took from a pool without analyses get theirs here.
  for (ItemRef& ref : out) {
    // Leaves every returned reference with an info, because entries added from the pool may have
    // none.
    if (ref.info == nullptr) ref.info = &analyses.emplace_back(chunk_info(*ref.item, paths::snapshot()));
  }
  return out;
}

namespace {

std::vector<ItemRef> entries_for_recompose(std::vector<ItemRef> joined, const json::Value& build_catalog,
                                           std::span<const ChunkInfo> build_infos, std::span<const ItemRef> pool,
                                           const PolicyContext& ctx, const build::CatalogIndex& index,
                                           const std::vector<std::string>& pipeline,
                                           std::deque<ChunkInfo>& computed) {
  const paths::PathConfig cfg = paths::snapshot();
  // The choice is made on references; the caller copies what it keeps, if anything.
  for (ItemRef& ref : joined) {
    // Every joined reference gets an info before ensure_root_refs reads them.
    if (ref.info == nullptr) ref.info = &computed.emplace_back(chunk_info(*ref.item, cfg));
  }
  // Missing roots are put back before filtering, and the filter always keeps roots.
  ensure_root_refs(joined, build_catalog, build_infos, computed, cfg);
  // The threshold is read once, so every entry in this call is judged against the same value.
  const double threshold = runtime_config::rerank_score();
  std::vector<ItemRef> out;
  for (const ItemRef& ref : joined) {
    if (ref.info->kind != ChunkKind::root && !survives(ctx, ref, threshold)) continue;
    out.push_back(ref);
  }
  // Receives only the references that were kept, along with the pool.
  mitigate_empty_optional_properties(ctx, out, index, pool, pipeline);
  return out;
}

}  // namespace

}  // namespace plenko_tools::policies
