/*
 * Holds the process-wide BM25 settings in one heap record guarded by a shared mutex, with a
 * per-thread pin that takes precedence over it. search_snapshot first returns the calling thread's
 * innermost pin, and otherwise copies the record under a shared lock. configure_search replaces
 * the record under an exclusive lock and refreshes the analyzer only after that lock is released,
 * so the two locks are never held at once. expand_index_dir resolves "~/" paths against the home
 * directory.
 */
#include "tavik_indexer/bm25/config.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "plenko_tools/paths.h"
#include "tavik_indexer/analyzer.h"

namespace tavik_indexer::bm25 {

namespace {

struct Record {
  std::shared_mutex lock;
  Bm25Config value;
};

Record& config_record() {
  static Record& record = *new Record();  // never destroyed: threads may still use it at exit
  return record;
}

// The innermost live pin of this thread; null means reads go to the shared record. It points into
// a PinnedSearchConfig, which is why that class cannot be copied.
thread_local const Bm25SearchConfig* pinned = nullptr;

}  // namespace

PinnedSearchConfig::PinnedSearchConfig(Bm25SearchConfig config) : config_(std::move(config)), outer_(pinned) {
  pinned = &config_;
}

PinnedSearchConfig::~PinnedSearchConfig() { pinned = outer_; }

Bm25SearchConfig search_snapshot() {
  if (pinned != nullptr) return *pinned;
  Record& r = config_record();
  std::shared_lock lock(r.lock);
  const Bm25Config& c = r.value;
  return Bm25SearchConfig{c.index_dir, c.analyzer.stem_language, c.analyzer.stopwords, c.analyzer.k1,
                          c.analyzer.b, c.analyzer.use_stopwords, c.mmap};
}

void configure_search(const Bm25SearchConfig& config) {
  {
    Record& r = config_record();
    std::unique_lock lock(r.lock);
    r.value = Bm25Config{
        Bm25AnalyzerSettings{config.stem_language, config.stopwords, config.k1, config.b, config.use_stopwords},
        config.index_dir, config.mmap};
  }
  analyzer::configure_and_refresh(analyzer::Bm25AnalyzerConfig{config.stem_language, config.stopwords, config.k1,
                                                                config.b, config.use_stopwords});
}

std::filesystem::path expand_index_dir(const std::string& index_dir) {
  if (!index_dir.starts_with("~/")) return index_dir;
  auto home = plenko_tools::paths::home_dir();
  if (!home) return index_dir;
  std::string_view rest = index_dir;
  while (rest.starts_with("~/")) rest.remove_prefix(2);
  return *home / std::filesystem::path(rest);
}

}  // namespace tavik_indexer::bm25
