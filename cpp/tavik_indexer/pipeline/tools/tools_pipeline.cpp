// The tools pipeline; see tools_pipeline.h.
#include "tavik_indexer/pipeline/tools/tools_pipeline.h"

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/empty_properties.h"
#include "plenko_tools/policies/partition.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/policies/recompose_selection.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/retrieve_from_catalog.h"
#include "plenko_tools/retrieve/retrieve_options.h"
#include "tavik_indexer/pipeline/tools/prune_lists.h"
#include "tavik_indexer/pipeline/tools/scored_refs.h"

namespace tavik_indexer::pipeline::tools {

namespace policies = plenko_tools::policies;
namespace retrieve = plenko_tools::retrieve;

namespace {

constexpr std::string_view kEnumKeys[] = {"system_required_enum_values", "mcp_required_enum_values",
                                          "required_enum_values_by_tool"};

const json::Array* array_member(const json::Value* data, std::string_view key) {
  if (!data) return nullptr;
  const json::Value* member = data->get(key);
  return member ? member->if_array() : nullptr;
}

json::Array recompose_with_store(const json::Value& recompose_data, const json::Value& build_catalog,
                                 const IndexRef& catalog_index, const PolicyContext& output_ctx) {
  // The request's survivors go into a layer of their own over the index's store, which other
  // requests may be reading.
  const std::shared_ptr<const retrieve::DecomposedCatalog> base = catalog_index.store();
  retrieve::DecomposedCatalog store(base.get());
  const retrieve::RetrieveOptions options;  // no required values, no score filter
  json::Array tools = retrieve::retrieve_tools_from_catalog(output_ctx, recompose_data, build_catalog, store, options);
  return policies::drop_recomposed_tools_with_empty_properties(output_ctx, std::move(tools), catalog_index.index());
}

json::Value counts_object(uint64_t json_items, uint64_t md_items) {
  json::Object o;
  o.push_back_sorted("json", json::Value(json_items));
  o.push_back_sorted("md", json::Value(md_items));
  return json::Value(std::move(o));
}

}  // namespace

namespace {

// recompose_catalog_data of `data`; when `owned` is given it is `data`, and what is taken from
// it is moved instead of copied.
json::Value recompose_data_of(const json::Value& data, json::Value* owned, const json::Value& build_catalog,
                              const json::Value* pinned, const IndexRef& catalog_index,
                              const json::Value* post_rerank_scored, const std::vector<std::string>& pipeline,
                              const PolicyContext& scoring_ctx) {
  const auto& index = catalog_index.index();
  json::Object out;
  out.insert_or_assign(
      "json", json::Value(owned != nullptr ? policies::json_entries_for_recompose(std::move(*owned), pinned, build_catalog,
                                                                                   post_rerank_scored, scoring_ctx, index,
                                                                                   pipeline)
                                           : policies::json_entries_for_recompose(data, pinned, build_catalog,
                                                                                  post_rerank_scored, scoring_ctx, index,
                                                                                  pipeline)));
  // A member of data: moved out of `owned`, else copied.
  auto member = [&](std::string_view key) -> std::optional<json::Value> {
    if (owned == nullptr) {
      const json::Value* v = data.get(key);
      return v != nullptr ? std::optional<json::Value>(*v) : std::nullopt;
    }
    json::Value* v = owned->is_object() ? owned->as_object().find(key) : nullptr;
    return v != nullptr ? std::optional<json::Value>(std::move(*v)) : std::nullopt;
  };
  std::optional<json::Value> own_md;
  if (const json::Array* md = array_member(post_rerank_scored, "md")) {
    out.insert_or_assign("md", json::Value(*md));
  } else if (own_md = member("md"); own_md && own_md->is_array()) {
    out.insert_or_assign("md", std::move(*own_md));
  } else {
    out.insert_or_assign("md", json::Value(json::Array()));
  }
  for (std::string_view key : kEnumKeys) {
    if (std::optional<json::Value> v = member(key)) {
      out.insert_or_assign(std::string(key), std::move(*v));
    } else if (const json::Value* p = pinned ? pinned->get(key) : nullptr) {
      out.insert_or_assign(std::string(key), *p);
    }
  }
  return json::Value(std::move(out));
}

}  // namespace

json::Value recompose_catalog_data(const json::Value& data, const json::Value& build_catalog, const json::Value* pinned,
                                   const IndexRef& catalog_index, const json::Value* post_rerank_scored,
                                   const std::vector<std::string>& pipeline, const PolicyContext& scoring_ctx) {
  return recompose_data_of(data, nullptr, build_catalog, pinned, catalog_index, post_rerank_scored, pipeline,
                           scoring_ctx);
}

json::Array recompose_and_retrieve_tools(const json::Value& data, const json::Value& build_catalog,
                                         const IndexRef& catalog_index, const json::Value* post_rerank_scored,
                                         const json::Value* pinned, const std::vector<std::string>& pipeline,
                                         const PolicyContext& scoring_ctx, const PolicyContext& output_ctx) {
  const json::Value recompose_data =
      recompose_catalog_data(data, build_catalog, pinned, catalog_index, post_rerank_scored, pipeline, scoring_ctx);
  return recompose_with_store(recompose_data, build_catalog, catalog_index, output_ctx);
}

namespace {

// References to the elements of a list, each "json" element with its path analysis.
std::vector<policies::ItemRef> element_refs(const json::Array* list, std::span<const policies::ChunkInfo> infos) {
  std::vector<policies::ItemRef> refs;
  if (list == nullptr) return refs;
  refs.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    refs.push_back(policies::ItemRef{&(*list)[i], nullptr, infos.empty() ? nullptr : &infos[i]});
  }
  return refs;
}

// What recomposition gives for one request: the tools, and the count of optional-property
// chunks among its input entries.
struct Recomposed {
  json::Array tools;
  uint64_t optional_chunks = 0;
  json::Value rest;  // the input's members other than "json", kept for the caller to free
};

// Recomposition from references into the caller's catalog: the input's "json" entries are the
// pinned entries and the survivors as the selection completes them, read where they lie; "md"
// comes from `md`; the required-enum members are as given. Only "md" is copied, and of it
// only what recomposition reads.
Recomposed recompose_from_refs(std::span<const policies::ItemRef> pinned,
                               std::span<const policies::ItemRef> survivors, std::span<const policies::ItemRef> md,
                               std::span<const policies::ItemRef> pool, json::Object enum_members,
                               const json::Value& catalog_data, const json::Value& build_catalog,
                               std::span<const policies::ChunkInfo> infos, const IndexRef& catalog_index,
                               const PolicyContext& scoring_ctx, const PolicyContext& output_ctx,
                               const std::vector<std::string>& stages) {
  // The build catalog's paths were analysed already when it is the catalog data itself (as
  // callers usually pass it).
  const std::span<const policies::ChunkInfo> build_infos =
      &build_catalog == &catalog_data ? infos : std::span<const policies::ChunkInfo>();
  std::deque<policies::ChunkInfo> analyses;
  const std::vector<policies::ItemRef> entries = policies::json_entry_refs_for_recompose(
      pinned, survivors, build_catalog, build_infos, pool, scoring_ctx, catalog_index.index(), stages, analyses);
  // Recomposition reads an "md" item only for the enum order: its string "content" and its
  // score. The copy holds just those two members, of the items that have both.
  json::Array md_items;
  md_items.reserve(md.size());
  for (const policies::ItemRef& ref : md) {
    const json::Object* item = ref.item->if_object();
    const json::Value* content = item != nullptr ? item->find("content") : nullptr;
    if (content == nullptr || !content->is_string()) continue;
    const json::Value* own_score = item->find("score");
    if (ref.score == nullptr && own_score == nullptr) continue;
    json::Object kept;
    kept.push_back_sorted("content", *content);
    kept.push_back_sorted("score", ref.score != nullptr ? json::Value(*ref.score) : *own_score);
    md_items.emplace_back(std::move(kept));
  }
  json::Object rest = std::move(enum_members);
  rest.insert_or_assign("md", json::Value(std::move(md_items)));

  Recomposed out;
  out.rest = json::Value(std::move(rest));
  // The request's survivors go into a layer of their own over the index's store, which other
  // requests may be reading.
  const std::shared_ptr<const retrieve::DecomposedCatalog> base = catalog_index.store();
  retrieve::DecomposedCatalog store(base.get());
  const retrieve::RetrieveOptions options;  // no required values, no score filter
  json::Array tools = retrieve::retrieve_tools_from_refs(output_ctx, entries, out.rest, build_catalog, store, options);
  out.tools =
      policies::drop_recomposed_tools_with_empty_properties(output_ctx, std::move(tools), catalog_index.index());
  for (const policies::ItemRef& ref : entries) {
    out.optional_chunks += ref.item->is_object() && ref.info->kind == policies::ChunkKind::optional;
  }
  return out;
}

// The catalog data's own required-enum members.
json::Object own_enum_members(const json::Value& catalog_data) {
  json::Object out;
  for (std::string_view key : kEnumKeys) {
    if (const json::Value* v = catalog_data.get(key)) out.insert_or_assign(std::string(key), *v);
  }
  return out;
}

struct CutCatalog {
  Recomposed recomposed;
  ListBreakdown after;
};

// Scoring, the cut and the merge. Scores are kept beside the items, so the caller's catalog
// is partitioned, scored and cut where it lies.
platform::Result<CutCatalog> scored_cut_catalog(const json::Value& catalog_data, const json::Value& build_catalog,
                                                const IndexRef& catalog_index, std::string_view query,
                                                const PolicyContext& scoring_ctx, const PolicyContext& output_ctx,
                                                const PruneBm25Options& options,
                                                std::span<const policies::ChunkInfo> infos,
                                                const std::vector<std::string>& stages, const ContentTexts* texts) {
  policies::PartitionRefs parts = policies::partition_refs(catalog_data, scoring_ctx, infos);
  auto scored = score_refs(parts.processed_json, parts.processed_md, query, texts);
  if (!scored) return platform::fail(std::move(scored.error()));
  // Every scored "json" item lies in catalog_data["json"], whose paths were analysed already.
  if (const json::Array* items = policies::array_member(catalog_data, "json")) {
    for (policies::ItemRef& ref : scored->json) ref.info = &infos[static_cast<size_t>(ref.item - items->data())];
  }

  std::vector<policies::ItemRef> survivors;
  for (const policies::ItemRef& ref : scored->json) {
    // `>=` is false for NaN on either side, as in the cut of whole lists.
    if (retention_score(ref) >= options.score_tool) survivors.push_back(ref);
  }
  uint64_t md_kept = scored->md.size();
  if (options.prune_enums) {
    md_kept = 0;
    for (const policies::ItemRef& ref : scored->md) md_kept += retention_score(ref) >= options.score_tool_enum;
  }
  CutCatalog out;
  out.after = ListBreakdown{survivors.size() + parts.pinned_json.size(), md_kept + parts.pinned_md.size()};

  std::vector<policies::ItemRef> pinned;
  pinned.reserve(parts.pinned_json.size());
  for (const json::Value* item : parts.pinned_json) pinned.push_back(policies::ItemRef{item, nullptr, nullptr});
  json::Object enum_members;
  if (parts.partitioned) {
    enum_members.insert_or_assign(std::string(policies::kSystemRequiredEnumValues), std::move(parts.system_required));
    enum_members.insert_or_assign(std::string(policies::kMcpRequiredEnumValues), std::move(parts.mcp_required));
    enum_members.insert_or_assign(std::string(policies::kRequiredEnumValuesByTool), std::move(parts.by_tool));
  } else {
    enum_members = own_enum_members(catalog_data);
  }
  out.recomposed = recompose_from_refs(pinned, survivors, scored->md, scored->json, std::move(enum_members),
                                       catalog_data, build_catalog, infos, catalog_index, scoring_ctx, output_ctx,
                                       stages);
  return out;
}

}  // namespace

platform::Result<PruneRetrieveResult> prune_catalog_bm25_and_retrieve(
    const json::Value& catalog_data, const json::Value& build_catalog, const IndexRef& catalog_index,
    std::string_view query, const PolicyContext& scoring_ctx, const PolicyContext& output_ctx,
    const PruneBm25Options& options, std::vector<json::Value>* spent, const ContentTexts* texts) {
  PruneRetrieveResult result;
  // One analysis of each chunk's path, read by the count, the partition and its test.
  const json::Array* items = policies::array_member(catalog_data, "json");
  const std::vector<policies::ChunkInfo> infos =
      items != nullptr ? policies::chunk_infos(*items, plenko_tools::paths::snapshot())
                       : std::vector<policies::ChunkInfo>();
  for (size_t i = 0; i < infos.size(); ++i) {
    result.optional_chunk_count_in += (*items)[i].is_object() && infos[i].kind == policies::ChunkKind::optional;
  }
  const ListBreakdown built = breakdown_entry(catalog_data);

  const std::vector<std::string> stages =
      options.pipeline.empty() ? std::vector<std::string>{std::string(kStageBm25)} : options.pipeline;
  Recomposed recomposed;
  ListBreakdown after;
  if (policies::full_pass_through(scoring_ctx)) {
    // Nothing is scored or pinned: every entry of the caller's catalog data is a candidate,
    // its "md" list is taken as it is, and there is no scored pool.
    after = breakdown_entry(catalog_data);
    const std::vector<policies::ItemRef> entries = element_refs(items, infos);
    const std::vector<policies::ItemRef> md = element_refs(policies::array_member(catalog_data, "md"), {});
    recomposed = recompose_from_refs({}, entries, md, {}, own_enum_members(catalog_data), catalog_data, build_catalog,
                                     infos, catalog_index, scoring_ctx, output_ctx, stages);
  } else {
    auto cut = scored_cut_catalog(catalog_data, build_catalog, catalog_index, query, scoring_ctx, output_ctx, options,
                                  infos, stages, texts);
    if (!cut) return platform::fail(std::move(cut.error()));
    recomposed = std::move(cut->recomposed);
    after = cut->after;
  }
  result.tools = std::move(recomposed.tools);
  result.optional_chunk_count_out = recomposed.optional_chunks;
  result.decomposed_breakdown.emplace(kStageBuildIndex, built);
  result.decomposed_breakdown.emplace(kStageBm25, after);
  result.decomposed.emplace(kStageBuildIndex, built.total());
  result.decomposed.emplace(kStageBm25, after.total());
  if (spent != nullptr) spent->push_back(std::move(recomposed.rest));
  return result;
}

json::Value prune_tools_result_to_json(PruneRetrieveResult result) {
  json::Object decomposed, breakdown;
  for (const auto& [stage, count] : result.decomposed) decomposed.insert_or_assign(stage, json::Value(count));
  for (const auto& [stage, lists] : result.decomposed_breakdown) {
    breakdown.insert_or_assign(stage, counts_object(lists.json, lists.md));
  }
  json::Object out;
  out.push_back_sorted("decomposed", json::Value(std::move(decomposed)));
  out.push_back_sorted("decomposed_breakdown", json::Value(std::move(breakdown)));
  out.push_back_sorted("optional_chunk_count_in", json::Value(result.optional_chunk_count_in));
  out.push_back_sorted("optional_chunk_count_out", json::Value(result.optional_chunk_count_out));
  out.push_back_sorted("tools", json::Value(std::move(result.tools)));
  return json::Value(std::move(out));
}

}  // namespace tavik_indexer::pipeline::tools
