/*
 * Holds the process-wide analyzer settings and the built analyzer in two lazily created records,
 * each behind its own shared mutex, beside a per-thread pointer to pinned options. Readers check
 * the thread's pin first and fall back to the analyzer record.
 */
#include "tavik_indexer/analyzer.h"

#include <mutex>
#include <shared_mutex>

namespace tavik_indexer::analyzer {

namespace {

struct ConfigRecord {
  std::shared_mutex lock;
  Bm25AnalyzerConfig value;
};

struct AnalyzerRecord {
  std::shared_mutex lock;
  fts::Analyzer value = build_analyzer(Bm25AnalyzerConfig{});
};

ConfigRecord& config_record() {
  static ConfigRecord& record = *new ConfigRecord();  // never destroyed: threads may still use it at exit
  return record;
}

AnalyzerRecord& analyzer_record() {
  static AnalyzerRecord& record = *new AnalyzerRecord();  // never destroyed: threads may still use it at exit
  return record;
}

// This thread's innermost pin, or null; each pin saves the previous value and restores it when
// destroyed.
thread_local const fts::AnalyzerOptions* pinned = nullptr;

}  // namespace

PinnedAnalyzerOptions::PinnedAnalyzerOptions(fts::AnalyzerOptions options) : options_(options), outer_(pinned) {
  pinned = &options_;
}

PinnedAnalyzerOptions::~PinnedAnalyzerOptions() { pinned = outer_; }

fts::AnalyzerOptions analyzer_options(bool use_stopwords, const std::string& stem_language) {
  return fts::AnalyzerOptions{use_stopwords, stem_language == "english"};
}

fts::Analyzer build_analyzer(const Bm25AnalyzerConfig& config) {
  return fts::Analyzer(analyzer_options(config.use_stopwords, config.stem_language));
}

void configure_and_refresh(const Bm25AnalyzerConfig& config) {
  {
    ConfigRecord& r = config_record();
    std::unique_lock lock(r.lock);
    r.value = config;
  }
  // Built before taking the lock, so readers wait only for the move.
  fts::Analyzer fresh = build_analyzer(config);
  AnalyzerRecord& r = analyzer_record();
  std::unique_lock lock(r.lock);
  r.value = std::move(fresh);
}

Bm25AnalyzerConfig analyzer_config_snapshot() {
  ConfigRecord& r = config_record();
  std::shared_lock lock(r.lock);
  return r.value;
}

fts::Analyzer registered_text_analyzer() {
  if (pinned != nullptr) return fts::Analyzer(*pinned);
  AnalyzerRecord& r = analyzer_record();
  std::shared_lock lock(r.lock);
  return r.value;
}

fts::AnalyzerOptions analyzer_options_in_force() {
  if (pinned != nullptr) return *pinned;
  AnalyzerRecord& r = analyzer_record();
  std::shared_lock lock(r.lock);
  return r.value.options();
}

std::vector<std::string> analyze_text(std::string_view text) {
  AnalyzerRecord& r = analyzer_record();
  std::unique_lock lock(r.lock);
  // Equal options reuse the shared analyzer under the lock; otherwise a temporary analyzer is
  // built from the pin after unlocking, so the build never blocks others.
  if (pinned != nullptr && *pinned != r.value.options()) {
    lock.unlock();
    return fts::Analyzer(*pinned).tokens(text);  // the process-wide one was reconfigured meanwhile
  }
  return r.value.tokens(text);
}

}  // namespace tavik_indexer::analyzer
