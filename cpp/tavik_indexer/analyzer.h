// The process-wide text analyzer with which BM25 indexes are built and queries analysed.
//
// Two records, each created on first use behind its own reader-writer lock: the analyzer
// settings and the built analyzer (initially from the default settings). The BM25 settings
// (bm25/config.h) and the cohesion chunker's constructor rewrite them through
// configure_and_refresh, which stores the settings, builds the analyzer with no lock held and
// then swaps it in. Query analysis holds the analyzer lock exclusively (the stemmer has a work
// buffer); index builds take their own copy under the shared lock. The two locks are never
// held together. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fts/analyzer.h"

namespace tavik_indexer::analyzer {

namespace fts = platform::fts;

// Indexes know the analyzer by this name.
inline constexpr std::string_view kAnalyzerName = "tavik_bm25";

struct Bm25AnalyzerConfig {
  std::string stem_language = "english";  // stemming only when exactly "english"
  std::string stopwords = "en";           // never read by the analyzer
  double k1 = 1.2;
  double b = 0.75;
  bool use_stopwords = true;
};

// What an analyzer built from `config` does: it reads only use_stopwords and stem_language.
fts::AnalyzerOptions analyzer_options(bool use_stopwords, const std::string& stem_language);

fts::Analyzer build_analyzer(const Bm25AnalyzerConfig& config);
void configure_and_refresh(const Bm25AnalyzerConfig& config);
Bm25AnalyzerConfig analyzer_config_snapshot();
// An independent copy of the process-wide analyzer; later changes do not affect it.
fts::Analyzer registered_text_analyzer();
// What the process-wide analyzer does now (the analyzer itself, not the settings record, which
// is stored a moment before the analyzer is swapped in).
fts::AnalyzerOptions analyzer_options_in_force();
// The tokens of `text` under the process-wide analyzer, in order.
std::vector<std::string> analyze_text(std::string_view text);

// While one lives, analyzer_options_in_force() on the thread that made it returns the options
// it holds, and analyze_text() analyses with them, whatever configure_and_refresh() does
// meanwhile; see bm25::PinnedSearchConfig, which is pinned beside it. Pins nest and are
// destroyed on their own thread, in reverse order of creation.
class PinnedAnalyzerOptions {
 public:
  explicit PinnedAnalyzerOptions(fts::AnalyzerOptions options);
  ~PinnedAnalyzerOptions();
  PinnedAnalyzerOptions(const PinnedAnalyzerOptions&) = delete;
  PinnedAnalyzerOptions& operator=(const PinnedAnalyzerOptions&) = delete;

 private:
  fts::AnalyzerOptions options_;
  const fts::AnalyzerOptions* outer_;
};

}  // namespace tavik_indexer::analyzer
