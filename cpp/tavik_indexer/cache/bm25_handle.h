// A shared handle on one BM25 index, as the BM25 index cache hands it out and keeps it.
//
// The index is immutable and shared by every copy of the handle; a copy costs reference-count
// updates only. Queries against the index are analysed with the handle's own analyzer, built
// from the settings the index was built with, so a query is always analysed the way the
// documents were, whatever the process-wide analyzer says at that moment. The analyzer has a
// work buffer and sits behind its own mutex: searches of one index from many threads
// serialise at the analysis of the query only. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fts/analyzer.h"
#include "platform/fts/index.h"
#include "tavik_indexer/cache/cache_result.h"

namespace tavik_indexer::cache {

namespace fts = platform::fts;

class QueryAnalyzer {
 public:
  explicit QueryAnalyzer(const fts::AnalyzerOptions& options) : analyzer_(options) {}
  const fts::AnalyzerOptions& options() const { return analyzer_.options(); }
  std::vector<std::string> tokens(std::string_view text) {
    std::lock_guard held(lock_);
    return analyzer_.tokens(text);
  }

 private:
  std::mutex lock_;
  fts::Analyzer analyzer_;
};

struct Bm25IndexHandle {
  std::shared_ptr<const fts::Index> index;
  std::shared_ptr<QueryAnalyzer> analyzer;  // the index's own analyzer, for queries
  bool disk_backed = false;
  CacheStatus status = CacheStatus::MemoryFallback;  // how the handle was made

  std::vector<std::string> analyze_query(std::string_view query) const { return analyzer->tokens(query); }
};

}  // namespace tavik_indexer::cache
