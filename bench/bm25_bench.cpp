// Micro-benchmark of BM25 scoring without the Python boundary.
//
// Usage: bm25_bench <catalog.json> <queries.json> [iterations]. The catalog is catalog data
// ({"json": [...], "md": [...]}); the queries a JSON array of strings. Prints one JSON object
// with median nanoseconds for: building the in-memory index of the catalog's documents,
// scoring one query against it (analysis + every document scored), and the whole
// score_catalog_in_place (collect, fingerprint, build, score, normalise, sort) on a copy.
// bench/bench_bm25.py runs it beside tantivy and bm25s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/fs.h"
#include "platform/json/parse.h"
#include "tavik_indexer/bm25/catalog_scoring.h"
#include "tavik_indexer/bm25/corpus_index.h"

namespace json = platform::json;
namespace bm25 = tavik_indexer::bm25;

namespace {

using bench::Clock;
using bench::median;
using bench::ns_since;

json::Value load(const char* path) { return bench::load_json_or_exit(path); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bm25_bench <catalog.json> <queries.json> [iterations]\n");
    return 2;
  }
  const json::Value catalog = load(argv[1]);
  const json::Value queries = load(argv[2]);
  const int iterations = argc > 3 ? std::atoi(argv[3]) : 20;

  const bm25::CatalogDocuments collected = bm25::collect_catalog_documents(catalog);
  bm25::Corpus corpus;
  for (const auto& d : collected.docs) corpus.push_back(d.text);

  std::vector<double> build_ns, score_ns, catalog_ns, collect_ns, fingerprint_ns;
  double checksum = 0;
  uint64_t tokens = 0, bytes = 0;
  for (const auto& t : corpus) bytes += t.size();
  for (int i = 0; i < iterations; ++i) {
    auto t0 = Clock::now();
    auto index = bm25::build_ram_index(corpus);
    build_ns.push_back(ns_since(t0));
    if (!index) {
      std::fprintf(stderr, "%s\n", index.error().c_str());
      return 1;
    }
    tokens = index->total_tokens();
    for (const auto& q : queries.as_array()) {
      t0 = Clock::now();
      auto scores = bm25::score_with_reader(q.as_string(), corpus.size(), *index);
      score_ns.push_back(ns_since(t0));
      checksum += (*scores)[0];
    }
    t0 = Clock::now();
    auto docs = bm25::collect_catalog_documents(catalog);
    collect_ns.push_back(ns_since(t0));
    t0 = Clock::now();
    checksum += static_cast<double>(bm25::catalog_fingerprint(docs.docs).size());
    fingerprint_ns.push_back(ns_since(t0));
    json::Value copy = catalog;
    t0 = Clock::now();
    auto done = bm25::score_catalog_in_place(copy, queries.as_array()[0].as_string(), {});
    catalog_ns.push_back(ns_since(t0));
    if (!done) return 1;
  }
  std::printf(
      "{\"docs\": %zu, \"tokens\": %llu, \"bytes\": %llu, \"build_ns\": %.0f, \"score_ns\": %.0f, \"score_catalog_in_place_ns\": %.0f, "
      "\"collect_ns\": %.0f, \"fingerprint_ns\": %.0f, "
      "\"checksum\": %g}\n",
      corpus.size(), static_cast<unsigned long long>(tokens), static_cast<unsigned long long>(bytes), median(build_ns), median(score_ns), median(catalog_ns), median(collect_ns),
      median(fingerprint_ns), checksum);
  return 0;
}
