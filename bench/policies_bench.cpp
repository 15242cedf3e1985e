// Micro-benchmark of the native tool-policy passes over one catalog.
//
// Usage: policies_bench <input.json> [iterations], where the input is {"data": catalog dict,
// "index": {"tools", "files"}} (bench/bench_policies.py writes it). Prints one JSON object with
// the median CPU milliseconds of: a deep copy of the catalog dict (the floor of any pass that
// returns copies), partition_catalog, json_entries_for_recompose over the merged parts,
// append_description_reinstate_entries over the roots with every tool under a description
// policy, and classify_optional_chunks_batch_with_ctx.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/descriptions.h"
#include "plenko_tools/policies/partition.h"
#include "plenko_tools/policies/recompose_selection.h"

namespace json = platform::json;
namespace policies = plenko_tools::policies;

namespace {

double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

template <class F>
double median_ms(int iters, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < iters; ++i) {
    double t0 = cpu_ms();
    f();
    times.push_back(cpu_ms() - t0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <input.json> [iterations]\n", argv[0]);
    return 2;
  }
  int iters = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  auto text = platform::fs::read_file(argv[1]);
  auto input = text ? json::parse(*text) : platform::Result<json::Value>(platform::fail(text.error()));
  if (!input) {
    std::fprintf(stderr, "%s: %s\n", argv[1], input.error().c_str());
    return 1;
  }
  const json::Value& data = *input->get("data");
  plenko_tools::build::CatalogIndex index = plenko_tools::build::catalog_index_from_value(*input->get("index"));

  policies::PolicyContext ctx = policies::PolicyContext::defaults();
  policies::Partition parts = policies::partition_catalog(data, ctx);
  json::Value merged = policies::merge_catalog(parts.processed, parts.pinned);
  json::Array roots;
  for (const json::Value& item : data.get("json")->as_array()) {
    if (policies::is_decomposed_tool_root_chunk(item)) roots.push_back(item);
  }
  policies::PolicyContext desc_ctx = ctx;
  desc_ctx.system_policy = policies::ToolPolicy::prune_optional_descriptions;
  desc_ctx.mcp_policy = policies::ToolPolicy::prune_all_descriptions;
  const std::vector<std::string> pipeline = {"bm25"};
  size_t sink = 0;

  double copy = median_ms(iters, [&] { sink += json::Value(data).as_object().size(); });
  double partition = median_ms(iters, [&] { sink += policies::partition_catalog(data, ctx).pinned.as_object().size(); });
  double recompose = median_ms(iters, [&] {
    sink += policies::json_entries_for_recompose(merged, &parts.pinned, data, nullptr, ctx, index, pipeline).size();
  });
  double reinstate = median_ms(iters, [&] {
    sink += policies::append_description_reinstate_entries(desc_ctx, roots, data).size();
  });
  double classify = median_ms(iters, [&] {
    sink += policies::classify_optional_chunks_batch_with_ctx(data.get("json")->as_array(), ctx).mcp.size();
  });
  std::printf(
      "{\"copy_ms\": %.2f, \"partition_ms\": %.2f, \"json_entries_for_recompose_ms\": %.2f, "
      "\"append_description_reinstate_entries_ms\": %.2f, \"classify_with_ctx_ms\": %.2f, \"sink\": %zu}\n",
      copy, partition, recompose, reinstate, classify, sink);
  return 0;
}
