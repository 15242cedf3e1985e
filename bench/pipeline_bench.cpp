// Micro-benchmark of the tools pipeline's native steps on one request.
//
// Usage: pipeline_bench <request.json> [iterations]. The file holds {"catalog": catalog data
// (also used as the build catalog), "index": {"tools", "files"}, "query": text}. The scoring
// context prunes optional properties of every tool. Prints one JSON object with the median
// nanoseconds of the whole pipeline (its BM25 index hot after the first run) and of its
// steps, each measured on its own input: partition (which copies what it keeps), scoring, the
// score cut, the merge, the recompose catalog, the store, retrieval and the drop,
// the count of optional-property chunks
// going in, and the result object. Times are the thread's CPU time. bench/bench_pipeline.py sets the whole beside the Python call.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/policies/empty_properties.h"
#include "plenko_tools/policies/partition.h"
#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/retrieve_from_catalog.h"
#include "tavik_indexer/bm25/catalog_scoring.h"
#include "tavik_indexer/pipeline/tools/prune_lists.h"
#include "tavik_indexer/pipeline/tools/tools_pipeline.h"

namespace json = platform::json;
namespace policies = plenko_tools::policies;
namespace retrieve = plenko_tools::retrieve;
namespace tools = tavik_indexer::pipeline::tools;

namespace {

// CPU time of the calling thread: the machine these run on is often shared, and every step
// here runs on one thread.
struct Clock {
  using duration = std::chrono::nanoseconds;
  static std::chrono::time_point<Clock, duration> now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::time_point<Clock, duration>(duration(ts.tv_sec * 1000000000LL + ts.tv_nsec));
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double median_ns(int iters, F&& step) {
  std::vector<double> times;
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <request.json> [iterations]\n", argv[0]);
    return 2;
  }
  int iters = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  auto text = platform::fs::read_file(argv[1]);
  auto request = text ? json::parse(*text) : platform::Result<json::Value>(platform::fail(text.error()));
  if (!request) {
    std::fprintf(stderr, "%s: %s\n", argv[1], request.error().c_str());
    return 1;
  }
  const json::Value& catalog = *request->get("catalog");
  const std::string query = request->get("query")->as_string();
  plenko_tools::build::CatalogIndex index = plenko_tools::build::catalog_index_from_value(*request->get("index"));
  policies::PolicyContext ctx;
  ctx.system_policy = policies::ToolPolicy::prune_optional;
  ctx.mcp_policy = policies::ToolPolicy::prune_optional;
  const tools::PruneBm25Options options = tools::PruneBm25Options::defaults();

  auto run = [&] { return tools::prune_catalog_bm25_and_retrieve(catalog, catalog, index, query, ctx, ctx, options); };
  auto first = run();
  if (!first) {
    std::fprintf(stderr, "pipeline: %s\n", first.error().c_str());
    return 1;
  }
  size_t sink = 0;
  const double whole = median_ns(iters, [&] { sink += run()->tools.size(); });

  // The steps, each on the input the pipeline gives it.
  tavik_indexer::bm25::CatalogScoreOptions scoring;
  scoring.prune_enums = false;
  const double partition_ns = median_ns(iters, [&] {
    sink += policies::partition_catalog(catalog, ctx).processed.is_object();
  });
  policies::Partition parts = policies::partition_catalog(catalog, ctx);
  const double copy_ns = median_ns(iters, [&] { sink += json::Value(parts.processed).is_object(); });
  const double score_ns = median_ns(iters, [&] {
    json::Value working = parts.processed;
    sink += tavik_indexer::bm25::score_catalog_in_place(working, query, scoring).has_value();
  }) - copy_ns;
  json::Value scored = parts.processed;
  (void)tavik_indexer::bm25::score_catalog_in_place(scored, query, scoring);
  const double cut_ns = median_ns(iters, [&] { sink += tools::prune_catalog_lists(scored, options).is_object(); });
  json::Value cut = tools::prune_catalog_lists(scored, options);
  const double merge_ns = median_ns(iters, [&] { sink += policies::merge_catalog(cut, parts.pinned).is_object(); });
  json::Value merged = policies::merge_catalog(cut, parts.pinned);
  const std::vector<std::string> stages = {"bm25"};
  const double recompose_data_ns = median_ns(iters, [&] {
    sink += tools::recompose_catalog_data(merged, catalog, &parts.pinned, index, &scored, stages, ctx).is_object();
  });
  json::Value recompose = tools::recompose_catalog_data(merged, catalog, &parts.pinned, index, &scored, stages, ctx);
  const double store_ns = median_ns(iters, [&] { sink += retrieve::DecomposedCatalog::from_catalog_index(index).size(); });
  retrieve::DecomposedCatalog store = retrieve::DecomposedCatalog::from_catalog_index(index);
  const retrieve::RetrieveOptions none;
  json::Array recomposed = retrieve::retrieve_tools_from_catalog(ctx, recompose, catalog, store, none);
  const double retrieve_ns = median_ns(iters, [&] {
    retrieve::DecomposedCatalog fresh = retrieve::DecomposedCatalog::from_catalog_index(index);
    sink += retrieve::retrieve_tools_from_catalog(ctx, recompose, catalog, fresh, none).size();
  }) - store_ns;
  const double drop_ns = median_ns(iters, [&] {
    sink += policies::drop_recomposed_tools_with_empty_properties(ctx, recomposed, index).size();
  });
  const double count_ns = median_ns(iters, [&] { sink += tools::count_optional_property_chunks(catalog, ctx); });
  const double result_ns = median_ns(iters, [&] { sink += tools::prune_tools_result_to_json(*first).is_object(); });

  std::printf(
      "{\"whole_ns\": %.0f, \"partition_ns\": %.0f, \"score_ns\": %.0f, \"cut_ns\": %.0f, "
      "\"merge_ns\": %.0f, \"recompose_data_ns\": %.0f, \"store_ns\": %.0f, \"retrieve_ns\": %.0f, \"drop_ns\": %.0f, "
      "\"count_in_ns\": %.0f, \"result_ns\": %.0f, \"tools\": %zu, \"sink\": %zu}\n",
      whole, partition_ns, score_ns, cut_ns, merge_ns, recompose_data_ns, store_ns, retrieve_ns,
      drop_ns, count_ns, result_ns, first->tools.size(), sink);
  return 0;
}
