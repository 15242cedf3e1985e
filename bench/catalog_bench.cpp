// Micro-benchmark of the catalog index build, phase by phase.
//
// Usage: catalog_bench <input.json> [iterations] [one_call], where the input is {"entries": [...],
// "enums": [...]}. Prints one JSON object with the median CPU milliseconds (this process, all
// its threads) of: the one-call build with counts on its few threads (also as wall-clock
// time) and on one thread, the build alone, the enrichment of that build, counting the texts
// the enrichment counts (compact JSON of each listed JSON file, text of each enum file) in one
// batch, and the catalog dict of the enriched index. With "one_call" it runs only the one-call
// build (for profilers), on as many threads as a fourth argument gives (0 or none: its choice).
// `bench/bench_catalog.py --dump FILE` writes the input.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "plenko_tools/build_metadata.h"
#include "plenko_tools/build_index.h"
#include "tavik_indexer/tiktoken/count.h"
#include "tavik_indexer/token_enrichment.h"

namespace json = platform::json;
namespace build = plenko_tools::build;

namespace {

// CPU time of the process, all threads together.
struct Clock {
  using time_point = std::chrono::duration<double, std::milli>;
  static time_point now() { return time_point(1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC); }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return (Clock::now() - t0).count(); }

// The texts the enrichment counts, from an enriched index's metadata.
std::vector<std::string> counted_texts(const build::FileMap& files) {
  std::vector<std::string> texts;
  for (std::string_view meta : {build::kFullMetadataPath, build::kDecomposedMetadataPath}) {
    json::Value v = *json::parse(files.at(std::string(meta)));
    json::Array entries;
    if (v.is_array()) entries = v.as_array();
    else if (v.get("files")) entries = v.get("files")->as_array();
    else entries.push_back(v);
    for (const json::Value& e : entries) {
      const std::string& path = e.get("file_path")->as_string();
      const std::string& text = files.at(path);
      texts.push_back(path.ends_with(".json") ? json::write_compact(*json::parse(text)) : text);
    }
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <input.json> [iterations] [one_call [threads]]\n", argv[0]);
    return 2;
  }
  int iters = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  bool only_one_call = argc > 3 && std::string_view(argv[3]) == "one_call";
  unsigned one_call_threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 0;
  auto text = platform::fs::read_file(argv[1]);
  auto input = text ? json::parse(*text) : platform::Result<json::Value>(platform::fail(text.error()));
  if (!input) {
    std::fprintf(stderr, "%s: %s\n", argv[1], input.error().c_str());
    return 1;
  }
  const json::Array& entries = input->get("entries")->as_array();
  const json::Array& enums = input->get("enums")->as_array();
  (void)tavik_indexer::tiktoken::count_tokens("warm up");  // loads the encoder

  std::vector<double> t_one_call, w_one_call, t_one_thread, t_build, t_enrich, t_count, t_dict;
  std::vector<std::string> texts;
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    auto w0 = std::chrono::steady_clock::now();
    build::CatalogIndex one =
        tavik_indexer::token_enrichment::build_enriched_catalog_index(entries, enums, one_call_threads);
    t_one_call.push_back(ms_since(t0));
    w_one_call.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
    if (only_one_call) continue;
    t0 = Clock::now();
    build::CatalogIndex one_thread = tavik_indexer::token_enrichment::build_enriched_catalog_index(entries, enums, 1);
    t_one_thread.push_back(ms_since(t0));
    if (one_thread.files != one.files) {
      std::fprintf(stderr, "the one-thread build differs from the threaded one\n");
      return 1;
    }
    t0 = Clock::now();
    build::CatalogIndex index = build::build_catalog_index(entries, enums);
    t_build.push_back(ms_since(t0));
    t0 = Clock::now();
    tavik_indexer::token_enrichment::enrich_tool_schema_metadata(index.files);
    t_enrich.push_back(ms_since(t0));
    if (texts.empty()) texts = counted_texts(index.files);
    t0 = Clock::now();
    auto counts = tavik_indexer::tiktoken::count_tokens_batch(texts);
    t_count.push_back(ms_since(t0));
    t0 = Clock::now();
    json::Value dict = tavik_indexer::token_enrichment::catalog_dict_with_tokens(index.files, index.tools, "catalog");
    t_dict.push_back(ms_since(t0));
    if (one.files != index.files) {
      std::fprintf(stderr, "the one-call build differs from build + enrichment\n");
      return 1;
    }
  }
  if (only_one_call) {
    std::printf("{\"one_call_ms\": %.2f}\n", median(t_one_call));
    return 0;
  }
  std::printf("{\"one_call_ms\": %.2f, \"one_call_wall_ms\": %.2f, \"one_call_one_thread_ms\": %.2f, "
              "\"build_ms\": %.2f, \"enrich_ms\": %.2f, \"count_batch_ms\": %.2f, "
              "\"catalog_dict_ms\": %.2f, \"files\": %zu, \"counted\": %zu}\n",
              median(t_one_call), median(w_one_call), median(t_one_thread), median(t_build), median(t_enrich),
              median(t_count), median(t_dict), texts.size() + 3, texts.size());
  return 0;
}
