// Micro-benchmark of the BM25 index cache without the Python boundary.
//
// Usage: bm25_cache_bench <catalog.json> <queries.json> <index_dir> [iterations]. Indexes the
// catalog's documents (as catalog scoring collects them) with the process-wide analyzer's
// settings and prints one JSON object of median nanoseconds:
//   memory_build_ns  an in-memory build (what a cache miss without disk costs)
//   disk_build_ns    build_or_open_bm25_index of a key never seen: build on disk under the lock
//   disk_open_ns     opening and verifying that index folder (what a new process pays)
//   hot_ns           build_or_open_bm25_index of a key in the hot cache (lookup only)
//   score_ns         scoring alone: query analysis and every document scored, index in hand
//   hot_score_ns     score_corpus_cached with the index hot: lookup + scoring
// bench/bench_bm25.py runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/fs.h"
#include "platform/json/parse.h"
#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/bm25/catalog_scoring.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/bm25/corpus_index.h"
#include "tavik_indexer/cache/bm25_index.h"

namespace json = platform::json;
namespace bm25 = tavik_indexer::bm25;
namespace cache = tavik_indexer::cache;

namespace {

using bench::Clock;
using bench::median;
using bench::ns_since;

json::Value load(const char* path) { return bench::load_json_or_exit(path); }

template <class T>
T must(platform::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bm25_cache_bench <catalog.json> <queries.json> <index_dir> [iterations]\n");
    return 2;
  }
  const json::Value catalog = load(argv[1]);
  const json::Value queries = load(argv[2]);
  const std::string index_dir = argv[3];
  const int iterations = argc > 4 ? std::atoi(argv[4]) : 10;
  bm25::Bm25SearchConfig settings;
  settings.index_dir = index_dir;
  bm25::configure_search(settings);
  const auto analyzer = tavik_indexer::analyzer::analyzer_options_in_force();

  const bm25::CatalogDocuments docs = bm25::collect_catalog_documents(catalog);
  bm25::Corpus corpus;
  for (const auto& d : docs.docs) corpus.push_back(d.text);
  const std::string key = bm25::catalog_fingerprint(docs.docs);

  std::vector<double> memory_build, disk_build, disk_open, hot, score, hot_score;
  double checksum = 0;
  for (int i = 0; i < iterations; ++i) {
    auto t0 = Clock::now();
    checksum += must(bm25::build_ram_index(corpus, analyzer)).num_docs();
    memory_build.push_back(ns_since(t0));

    const std::string cold_key = key.substr(0, 48) + std::to_string(1000000 + i) + "cold";
    t0 = Clock::now();
    auto built = must(cache::build_or_open_bm25_index(corpus, cold_key, false, analyzer));
    disk_build.push_back(ns_since(t0));
    if (built.status != cache::CacheStatus::Miss) std::fprintf(stderr, "warning: cold key not built on disk\n");

    const std::string folder = platform::fs::join(platform::fs::join(index_dir, cold_key), cache::kIndexFolderName);
    t0 = Clock::now();
    checksum += cache::from_index(must(cache::open_disk_index(folder)), true, cache::CacheStatus::Hit).index->num_docs();
    disk_open.push_back(ns_since(t0));
  }
  (void)must(cache::build_or_open_bm25_index(corpus, key, false, analyzer));
  for (int i = 0; i < iterations; ++i) {
    for (const auto& q : queries.as_array()) {
      auto t0 = Clock::now();
      auto handle = must(cache::build_or_open_bm25_index(corpus, key, false, analyzer)).value;
      hot.push_back(ns_since(t0));
      t0 = Clock::now();
      checksum += bm25::score_tokens(handle.analyze_query(q.as_string()), corpus.size(), *handle.index)[0];
      score.push_back(ns_since(t0));
      t0 = Clock::now();
      checksum += must(bm25::score_corpus_cached(q.as_string(), corpus, key, analyzer))[0];
      hot_score.push_back(ns_since(t0));
    }
  }
  std::printf(
      "{\"docs\": %zu, \"memory_build_ns\": %.0f, \"disk_build_ns\": %.0f, \"disk_open_ns\": %.0f, \"hot_ns\": %.0f, "
      "\"score_ns\": %.0f, \"hot_score_ns\": %.0f, \"checksum\": %g}\n",
      corpus.size(), median(memory_build), median(disk_build), median(disk_open), median(hot), median(score),
      median(hot_score), checksum);
  return 0;
}
