// Micro-benchmark of the cohesion chunker without the Python boundary.
//
// Usage: chunker_bench <config.json> <iterations> <document>... . The configuration is the
// chunker-configuration JSON. For each document prints one JSON line with median nanoseconds
// for: the whole chunk() call, segment_units (with token counting), the similarity curve
// (index build, unit analysis and scoring) and the curve's index build alone; plus the
// number of units and chunks. bench/bench_chunker.py runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/fs.h"
#include "platform/json/parse.h"
#include "tavik_indexer/bm25/corpus_index.h"
#include "tavik_indexer/bm25_cohesion/chunker.h"
#include "tavik_indexer/bm25_cohesion/similarity_curve.h"

namespace json = platform::json;
namespace coh = tavik_indexer::bm25_cohesion;
namespace bm25 = tavik_indexer::bm25;

namespace {

using bench::Clock;
using bench::median;
using bench::ns_since;

using bench::read_or_exit;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: chunker_bench <config.json> <iterations> <document>...\n");
    return 2;
  }
  auto config_value = json::parse(read_or_exit(argv[1]));
  if (!config_value) {
    std::fprintf(stderr, "%s: %s\n", argv[1], config_value.error().c_str());
    return 1;
  }
  const coh::Bm25CohesionConfig config = coh::Bm25CohesionConfig::from_partial(*config_value);
  auto chunker = coh::Bm25CohesionChunker::create(config);
  if (!chunker) {
    std::fprintf(stderr, "invalid configuration: %s\n", chunker.error().c_str());
    return 1;
  }
  const int iterations = std::max(1, std::atoi(argv[2]));
  for (int d = 3; d < argc; ++d) {
    const std::string text = read_or_exit(argv[d]);
    std::vector<double> whole, segment, curve, build;
    size_t units_n = 0, chunks_n = 0;
    for (int it = 0; it < iterations; ++it) {
      auto t0 = Clock::now();
      const auto chunks = chunker->chunk(text);
      whole.push_back(ns_since(t0));
      chunks_n = chunks.size();

      t0 = Clock::now();
      const auto units = coh::segment_units(text, config, chunker->counter());
      segment.push_back(ns_since(t0));
      units_n = units.size();

      t0 = Clock::now();
      const auto c = coh::similarity_curve(units, config);
      curve.push_back(ns_since(t0));
      if (!c) {
        std::fprintf(stderr, "curve: %s\n", c.error().c_str());
        return 1;
      }

      const std::vector<std::string> corpus = coh::build_corpus_units(units, config);
      t0 = Clock::now();
      auto scorer = bm25::CorpusScorer::from_corpus(bm25::Corpus(corpus.begin(), corpus.end()));
      build.push_back(ns_since(t0));
    }
    std::printf(
        "{\"document\": \"%s\", \"bytes\": %zu, \"units\": %zu, \"chunks\": %zu, \"chunk_ns\": %.0f, "
        "\"segment_ns\": %.0f, \"curve_ns\": %.0f, \"curve_index_ns\": %.0f}\n",
        argv[d], text.size(), units_n, chunks_n, median(whole), median(segment), median(curve), median(build));
  }
  return 0;
}
