// Micro-benchmark of tool retrieval's native steps on one request.
//
// Usage: retrieve_bench <request.json> [iterations] [retrieve]. The file holds {"data": catalog data
// (the chunks kept), "index": {"tools", "files"} (the whole catalog index)}. Prints one JSON
// object with the median nanoseconds of each step that retrieve_tools runs natively: the
// store from the index, the build catalog (token-enriched catalog dict), the options, and
// the retrieval itself (reinstatement check and recomposition), which runs without the
// interpreter lock. bench/bench_retrieve.py sets these beside the Python conversions. With
// "retrieve" as the third argument only the retrieval runs, for a profiler.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "platform/fs.h"
#include "platform/json/parse.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/request_options.h"
#include "plenko_tools/retrieve/retrieve_from_catalog.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/token_enrichment.h"

namespace json = platform::json;
namespace retrieve = plenko_tools::retrieve;

namespace {

template <class F>
double median_ns(int iters, F&& step) {
  std::vector<double> times;
  for (int i = 0; i < iters; ++i) {
    auto t0 = bench::Clock::now();
    step();
    times.push_back(bench::ns_since(t0));
  }
  return bench::median(times);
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
  const json::Value& data = *request->get("data");
  plenko_tools::build::CatalogIndex index = plenko_tools::build::catalog_index_from_value(*request->get("index"));
  plenko_tools::policies::PolicyContext ctx = plenko_tools::policies::PolicyContext::defaults();
  const std::string prefix = tavik_indexer::paths::catalog_prefix();

  json::Value build_catalog = tavik_indexer::token_enrichment::catalog_dict_with_tokens(index.files, index.tools, prefix);
  retrieve::DecomposedCatalog store = retrieve::DecomposedCatalog::from_catalog_index(index);
  retrieve::RetrieveOptions options = retrieve::build_process_groups_options(ctx, build_catalog, store, std::nullopt);
  size_t tools = retrieve::retrieve_tools_from_catalog(ctx, data, build_catalog, store, options).size();

  size_t sink = 0;
  if (argc > 3 && std::string_view(argv[3]) == "retrieve") {
    double ns = median_ns(iters, [&] {
      sink += retrieve::retrieve_tools_from_catalog(ctx, data, build_catalog, store, options).size();
    });
    std::printf("{\"retrieve_ns\": %.0f, \"sink\": %zu}\n", ns, sink);
    return 0;
  }
  double store_ns = median_ns(iters, [&] { sink += retrieve::DecomposedCatalog::from_catalog_index(index).size(); });
  double build_ns = median_ns(iters, [&] {
    sink += tavik_indexer::token_enrichment::catalog_dict_with_tokens(index.files, index.tools, prefix).is_object();
  });
  double options_ns = median_ns(iters, [&] {
    sink += retrieve::build_process_groups_options(ctx, build_catalog, store, std::nullopt).prune_optional_tools.size();
  });
  double retrieve_ns = median_ns(iters, [&] {
    sink += retrieve::retrieve_tools_from_catalog(ctx, data, build_catalog, store, options).size();
  });
  std::printf(
      "{\"tools\": %zu, \"store_ns\": %.0f, \"build_catalog_ns\": %.0f, \"options_ns\": %.0f, "
      "\"retrieve_ns\": %.0f, \"sink\": %zu}\n",
      tools, store_ns, build_ns, options_ns, retrieve_ns, sink);
  return 0;
}
