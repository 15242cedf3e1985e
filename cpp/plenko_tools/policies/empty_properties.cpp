/*
 * Finds tools that pruning left without input properties and either gives them back
 * optional-property chunks from a scored pool or drops them from the recomposed list. Both paths
 * test the same three things: the tool's root chunk or recomposed schema has empty properties, its
 * decomposed root file in the index is empty, and its full schema had properties. The fallback
 * runs only after an "llm", "bm25" or "rerank" stage. Its overloads funnel into the ItemRef form,
 * which appends borrowed pool references to the entries. The array forms then copy only those
 * appended references.
 */
#include "plenko_tools/policies/empty_properties.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "platform/json/parse.h"
#include "plenko_tools/json_util.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/policies/classify.h"
#include "plenko_tools/runtime_config.h"

namespace plenko_tools::policies {

namespace {

// Fixed, unlike the decomposed prefix; only the extension follows the path settings.
constexpr std::string_view kFullSchemaPrefix = "schemas/full/";

const json::Value* schema_of(const json::Value& holder) {
  if (const json::Value* s = holder.get("inputSchema")) return s;
  return holder.get("input_schema");
}

// A "properties" that is neither null nor an object makes `map` null and so returns false: such a
// schema counts as having properties.
bool schema_properties_empty(const json::Value* schema) {
  if (schema == nullptr) return true;
  const json::Object* obj = schema->if_object();
  if (obj == nullptr || obj->empty()) return true;
  const json::Value* props = obj->find("properties");
  if (props == nullptr || props->is_null()) return true;
  const json::Object* map = props->if_object();
  return map != nullptr && map->empty();
}

// The file's text as JSON; null when missing from the map or not valid JSON.
std::optional<json::Value> parsed_file(const build::CatalogIndex& index, const std::string& key) {
  auto it = index.files.find(key);
  if (it == index.files.end()) return std::nullopt;
  // Text that fails to parse yields a default Value rather than nullopt, so callers treat an
  // unreadable file as present.
  auto parsed = json::parse(it->second);
  return parsed ? std::move(*parsed) : json::Value();
}

double numeric_score(const json::Value& item) {
  double score = 0.0;
  const json::Value* v = item.get("score");
  // A missing "score" or one that to_double cannot convert scores 0.0, so such items sort after
  // any positive score.
  return v != nullptr && v->to_double(score) ? score : 0.0;
}

bool pipeline_wants_fallback(const std::vector<std::string>& pipeline) {
  if (pipeline.empty()) return false;
  const std::string& last = pipeline.back();
  return last == "llm" || last == "bm25" || last == "rerank";
}

// A given score is a text, which is no number.
double numeric_score(const ItemRef& ref) { return ref.score != nullptr ? 0.0 : numeric_score(*ref.item); }

// Appends up to k candidates, best numeric score first; a skipped candidate still takes one
// of the k places.
void append_rerank_fallback_chunks(std::vector<ItemRef>& out, std::unordered_set<std::string>& present,
                                   std::vector<const ItemRef*> candidates) {
  // stable_sort keeps pool order among equal scores, so ties and score-text items (all 0.0) stay
  // in scored-list order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const ItemRef* a, const ItemRef* b) {
    return numeric_score(*a) > numeric_score(*b);
  });
  uint64_t k = runtime_config::empty_optional_fallback_k();
  // Slots are counted before filtering: with k=3 and scores 0.9, 0.5, 0.2, 0.1 where the 0.5
  // chunk's path is already present, only two chunks are appended, and 0.1 is never examined.
  size_t examined = static_cast<size_t>(std::min<uint64_t>(k, candidates.size()));
  for (size_t i = 0; i < examined; ++i) {
    const json::Value* path = candidates[i]->item->get("file_path");
    if (path == nullptr) continue;
    std::string text = json_util::value_to_string(*path);
    // Inserting into `present` also stops a later tool's fallback from appending the same path
    // again.
    if (text.empty() || !present.insert(text).second) continue;
    out.push_back(*candidates[i]);
  }
}

bool is_optional_chunk_of(const json::Value& item, std::string_view tool_id, const paths::PathConfig& cfg) {
  if (!item.is_object()) return false;
  ChunkInfo info = chunk_info(item, cfg);
  return info.kind == ChunkKind::optional && info.tool_id == tool_id;
}

}  // namespace

bool root_chunk_properties_empty(const json::Value& item) {
  // A non-root item answers false, not empty, so only genuine root chunks can trigger the
  // fallback.
  if (!is_decomposed_tool_root_chunk(item)) return false;
  const json::Value* content = item.get("content");
  if (content == nullptr || !content->is_object()) return true;
  return schema_properties_empty(schema_of(*content));
}

bool tool_id_has_empty_decomposed_root(const build::CatalogIndex& index, std::string_view tool_id) {
  paths::PathConfig cfg = paths::snapshot();
  // The key is built from the decomposed prefix and extension of one snapshot, so both parts come
  // from the same settings.
  std::optional<json::Value> root = parsed_file(index, cfg.decomposed_prefix + std::string(tool_id) + cfg.json_ext);
  if (!root) return false;
  return schema_properties_empty(schema_of(*root));
}

bool tool_id_had_empty_original_root_properties(const build::CatalogIndex& index, std::string_view tool_id) {
  std::string key = std::string(kFullSchemaPrefix) + std::string(tool_id) + paths::json_ext();
  // The full-schema file wins when it holds an object schema. Otherwise the first catalog entry
  // with this id and a non-empty object "full_schema" whose schema is an object decides. With
  // neither, the result is true, which blocks both help and dropping.
  if (std::optional<json::Value> full = parsed_file(index, key)) {
    const json::Value* schema = schema_of(*full);
    if (schema != nullptr && schema->is_object()) return schema_properties_empty(schema);
  }
  for (const json::Value& entry : index.tools) {
    if (!entry.is_object() || str_field(entry, "id") != tool_id) continue;
    const json::Value* full = entry.get("full_schema");
    if (full == nullptr || !full->is_object() || full->as_object().empty()) continue;
    const json::Value* schema = schema_of(*full);
    if (schema != nullptr && schema->is_object()) return schema_properties_empty(schema);
  }
  return true;
}

json::Array optional_chunks_for_tool(const json::Array& items, std::string_view tool_id) {
  const paths::PathConfig cfg = paths::snapshot();
  json::Array out;
  for (const json::Value& item : items) {
    if (is_optional_chunk_of(item, tool_id, cfg)) out.push_back(item);
  }
  return out;
}

json::Array direct_root_optional_chunks_for_tool(const json::Array& items, std::string_view tool_id) {
  json::Array out;
  // optional_chunks_for_tool already returns copies, so they are moved into `out` rather than
  // copied again.
  for (json::Value& item : optional_chunks_for_tool(items, tool_id)) {
    if (is_direct_root_optional_property_chunk(item)) out.push_back(std::move(item));
  }
  return out;
}

json::Array mitigate_empty_optional_properties(const PolicyContext& ctx, const json::Array& entries,
                                               const build::CatalogIndex& index,
                                               const json::Value* post_rerank_scored,
                                               const std::vector<std::string>& pipeline) {
  // Copies the entries once and reuses the taking overload.
  return mitigate_empty_optional_properties(ctx, json::Array(entries), index, post_rerank_scored, pipeline);
}

json::Array mitigate_empty_optional_properties(const PolicyContext& ctx, json::Array&& entries,
                                               const build::CatalogIndex& index,
                                               const json::Value* post_rerank_scored,
                                               const std::vector<std::string>& pipeline) {
  // Tested before the pool is built, so a request that needs no fallback never walks the scored
  // list.
  if (entries.empty() || !pipeline_wants_fallback(pipeline)) return std::move(entries);
  // The pool is read in place; only the chunks appended are copied.
  std::vector<ItemRef> pool;
  if (post_rerank_scored != nullptr) {
    const json::Value* list = post_rerank_scored->get("json");
    if (list != nullptr && list->is_array()) {
      // Pool references carry neither score text nor analysis; chunk_info runs on them later, and
      // only if some tool qualifies.
      for (const json::Value& item : list->as_array()) pool.push_back(ItemRef{&item, nullptr});
    }
  }
  return mitigate_empty_optional_properties(ctx, std::move(entries), index, pool, pipeline);
}

json::Array mitigate_empty_optional_properties(const PolicyContext& ctx, json::Array&& entries,
                                               const build::CatalogIndex& index, std::span<const ItemRef> pool,
                                               const std::vector<std::string>& pipeline,
                                               std::span<const ChunkInfo* const> entry_infos) {
  json::Array out = std::move(entries);
  if (out.empty() || !pipeline_wants_fallback(pipeline)) return out;
  // The entries as references (they stay where they are), with their analyses.
  std::vector<ChunkInfo> computed;
  // `entry_infos`, when given, must have one element per entry, since it is indexed by entry
  // position.
  if (entry_infos.empty()) computed = chunk_infos(out, paths::snapshot());
  std::vector<ItemRef> refs;
  refs.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    refs.push_back(ItemRef{&out[i], nullptr, entry_infos.empty() ? &computed[i] : entry_infos[i]});
  }
  const size_t given = refs.size();
  mitigate_empty_optional_properties(ctx, refs, index, pool, pipeline);
  // Only the chunks appended are copied.
  std::vector<json::Value> added;
  // The appended copies are all made before `out` grows, because growing it can move the entries
  // that the first `given` references point at.
  added.reserve(refs.size() - given);
  for (size_t i = given; i < refs.size(); ++i) added.push_back(materialize(refs[i]));
  for (json::Value& v : added) out.push_back(std::move(v));
  return out;
}

void mitigate_empty_optional_properties(const PolicyContext& ctx, std::vector<ItemRef>& entries,
                                        const build::CatalogIndex& index, std::span<const ItemRef> pool_items,
                                        const std::vector<std::string>& pipeline) {
  if (entries.empty() || !pipeline_wants_fallback(pipeline)) return;
  const paths::PathConfig cfg = paths::snapshot();

  // Both early returns give the entries back, so the cheaper test comes first.
  std::vector<const ItemRef*> pool;
  for (const ItemRef& ref : pool_items) {
    if (ref.item->is_object()) pool.push_back(&ref);
  }
  // Non-object pool items are dropped here, so the later chunk_info and "file_path" lookups only
  // see objects.
  if (pool.empty()) return;

  // Tool id -> position of its last root chunk among the entries, tools in the order first met.
  std::vector<std::string> tools;
  std::unordered_map<std::string, size_t> roots;
  const size_t given = entries.size();
  for (size_t i = 0; i < given; ++i) {
    const ChunkInfo& info = *entries[i].info;
    if (info.kind != ChunkKind::root) continue;
    // insert_or_assign moves a repeated tool's position to its later root, while `added` is true
    // only the first time. Tools therefore keep first-met order, and the last root is the one
    // tested.
    auto [it, added] = roots.insert_or_assign(info.tool_id, i);
    if (added) tools.push_back(info.tool_id);
  }
  if (roots.empty()) return;

  std::unordered_set<std::string> present;
  for (const ItemRef& ref : entries) {
    // Every entry's path counts, root or not, so a fallback chunk never duplicates any path
    // already in the list.
    if (const json::Value* path = ref.item->get("file_path")) present.insert(json_util::value_to_string(*path));
  }
  // The tools that kept an optional chunk, and the pool's optional chunks by tool in pool
  // order, each found in one pass: the chunks appended for one tool belong to that tool only,
  // so neither answer changes for the tools after it.
  std::unordered_set<std::string> with_optional;
  for (size_t i = 0; i < given; ++i) {
    if (entries[i].item->is_object() && entries[i].info->kind == ChunkKind::optional) {
      with_optional.insert(entries[i].info->tool_id);
    }
  }
  std::unordered_map<std::string, std::vector<const ItemRef*>> pool_by_tool;
  // A deque keeps the addresses of earlier analyses valid as it grows, which the pointers stored
  // in `pool_by_tool` rely on.
  std::deque<ChunkInfo> pool_infos;  // analyses of pool items that came without one
  // The pool is classified lazily, once, on the first tool that passes every test; if none
  // qualifies, no pool item is analysed.
  bool pool_grouped = false;
  for (const std::string& tool_id : tools) {
    // Pure tests, so the cheap look at the root chunk goes before the two that parse files.
    if (effective_policy(ctx, tool_id) == ToolPolicy::always_include) continue;
    if (!root_chunk_properties_empty(*entries[roots.at(tool_id)].item)) continue;
    if (!tool_id_has_empty_decomposed_root(index, tool_id)) continue;
    // A tool whose full schema also had no properties lost nothing to pruning and is not helped.
    if (tool_id_had_empty_original_root_properties(index, tool_id)) continue;
    if (with_optional.contains(tool_id)) continue;
    if (!pool_grouped) {
      for (const ItemRef* ref : pool) {
        const ChunkInfo* info = ref->info;
        if (info == nullptr) info = &pool_infos.emplace_back(chunk_info(*ref->item, cfg));
        if (info->kind == ChunkKind::optional) pool_by_tool[info->tool_id].push_back(ref);
      }
      pool_grouped = true;
    }
    auto candidates = pool_by_tool.find(tool_id);
    if (candidates == pool_by_tool.end()) continue;
    // Each tool appears once in `tools`, so moving its candidate list out is safe; the sort inside
    // reorders only that moved copy.
    append_rerank_fallback_chunks(entries, present, std::move(candidates->second));
  }
}

json::Array drop_recomposed_tools_with_empty_properties(const PolicyContext& ctx, json::Array tools,
                                                        const build::CatalogIndex& index) {
  json::Array out;
  out.reserve(tools.size());
  for (json::Value& tool : tools) {
    bool drop = false;
    // Non-object tools and those with a nameless schema are always kept.
    if (tool.is_object() && schema_properties_empty(schema_of(tool))) {
      std::string name = str_field(tool, "name");
      if (!name.empty()) {
        ToolPolicy policy = effective_policy(ctx, name);
        // Only prune_optional and prune_all drop a tool; always_include and the description
        // policies keep it even when its properties are empty.
        drop = (policy == ToolPolicy::prune_optional || policy == ToolPolicy::prune_all) &&
               tool_id_has_empty_decomposed_root(index, name) &&
               !tool_id_had_empty_original_root_properties(index, name);
      }
    }
    if (!drop) out.push_back(std::move(tool));
  }
  return out;
}

}  // namespace plenko_tools::policies
