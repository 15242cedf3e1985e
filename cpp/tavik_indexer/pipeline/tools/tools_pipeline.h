// The tools half of one request: the catalog data's chunk items scored against the query
// with BM25, cut by score, the pinned items put back, the chunks to recompose from chosen,
// every surviving tool's input schema recomposed, and tools that lost every property dropped.
// Beside the tools it reports the list lengths at each stage and the optional-property chunks
// that went in and came out.
//
// Keeps nothing between calls: it works on its own copies of the catalog data, so calls may
// run at once on different threads. Shared state is reached only inside the services it
// calls (the BM25 analyzer and index cache, the runtime defaults and path settings, the
// retrieval store a shared catalog index keeps). The index is read through an IndexRef: a
// plain CatalogIndex converts to one (its store is then built for the call).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/build_index.h"
#include "tavik_indexer/pipeline/tools/content_texts.h"
#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/retrieve/shared_catalog_index.h"
#include "tavik_indexer/pipeline/tools/catalog_counts.h"
#include "tavik_indexer/pipeline/tools/options.h"

namespace tavik_indexer::pipeline::tools {

namespace json = platform::json;
using plenko_tools::build::CatalogIndex;
using plenko_tools::policies::PolicyContext;
using plenko_tools::retrieve::IndexRef;

// The two stage names of the counts: the catalog data as passed in, and after scoring,
// cutting and merging.
inline constexpr std::string_view kStageBuildIndex = "build_index";
inline constexpr std::string_view kStageBm25 = "bm25";

struct PruneRetrieveResult {
  json::Array tools;  // recomposed tool definitions, in the order retrieval gives them
  std::unordered_map<std::string, uint64_t> decomposed;                // stage → "json" + "md" items
  std::unordered_map<std::string, ListBreakdown> decomposed_breakdown;  // stage → per list
  uint64_t optional_chunk_count_in = 0;
  uint64_t optional_chunk_count_out = 0;
};

// Fails only with the BM25 scoring's error text (never in pass-through, where both kind
// policies of the scoring context are "always_include" and nothing is scored). When `spent`
// is given, the catalogs built on the way are moved there instead of freed, so that a caller
// can hand the result on first and free them after. `texts`, when given, are the content
// texts of catalog_data, written before.
platform::Result<PruneRetrieveResult> prune_catalog_bm25_and_retrieve(
    const json::Value& catalog_data, const json::Value& build_catalog, const IndexRef& catalog_index,
    std::string_view query, const PolicyContext& scoring_ctx, const PolicyContext& output_ctx,
    const PruneBm25Options& options, std::vector<json::Value>* spent = nullptr, const ContentTexts* texts = nullptr);

// The catalog data recomposition works from: {"json": the chunks chosen for recomposition,
// "md": post_rerank_scored's "md" (else data's, else empty), and the three required-enum keys
// from data, else from pinned}.
json::Value recompose_catalog_data(const json::Value& data, const json::Value& build_catalog, const json::Value* pinned,
                                   const IndexRef& catalog_index, const json::Value* post_rerank_scored,
                                   const std::vector<std::string>& pipeline, const PolicyContext& scoring_ctx);

// The recomposition half alone, for callers that scored and cut themselves.
json::Array recompose_and_retrieve_tools(const json::Value& data, const json::Value& build_catalog,
                                         const IndexRef& catalog_index, const json::Value* post_rerank_scored,
                                         const json::Value* pinned, const std::vector<std::string>& pipeline,
                                         const PolicyContext& scoring_ctx, const PolicyContext& output_ctx);

// {"decomposed", "decomposed_breakdown", "optional_chunk_count_in", "optional_chunk_count_out",
// "tools"}, the maps as objects in key order.
json::Value prune_tools_result_to_json(PruneRetrieveResult result);

}  // namespace tavik_indexer::pipeline::tools
