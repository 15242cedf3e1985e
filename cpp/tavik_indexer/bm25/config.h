// The process-wide BM25 settings: analyzer settings, the index folder and the mmap switch.
//
// One record, created with the defaults on first use, replaced whole by configure_search()
// (which then rebuilds the process-wide analyzer, analyzer.h). Readers take a copy under the
// shared lock. Thread-safe; the settings lock is never held together with the analyzer's.
#pragma once

#include <filesystem>
#include <string>

namespace tavik_indexer::bm25 {

struct Bm25AnalyzerSettings {
  std::string stem_language = "english";
  std::string stopwords = "en";  // stored and hashed; the stop-word list is always English
  double k1 = 1.2;               // stored and hashed; ranking always uses 1.2
  double b = 0.75;               // stored and hashed; ranking always uses 0.75
  bool use_stopwords = true;
};

struct Bm25Config {
  Bm25AnalyzerSettings analyzer;
  std::string index_dir = "~/.config/tavik/bm25";
  bool mmap = true;  // stored and copied only
};

// The flat copy handed out and taken in.
struct Bm25SearchConfig {
  std::string index_dir = "~/.config/tavik/bm25";
  std::string stem_language = "english";
  std::string stopwords = "en";
  double k1 = 1.2;
  double b = 0.75;
  bool use_stopwords = true;
  bool mmap = true;
};

Bm25SearchConfig search_snapshot();

// While one lives, search_snapshot() on the thread that made it returns the settings it holds,
// whatever configure_search() does meanwhile: a run with the interpreter lock released reads
// the settings once, where it starts, and pins them on each thread doing its work. Pins nest
// (the innermost wins) and are destroyed on their own thread, in reverse order of creation.
class PinnedSearchConfig {
 public:
  explicit PinnedSearchConfig(Bm25SearchConfig config);
  ~PinnedSearchConfig();
  PinnedSearchConfig(const PinnedSearchConfig&) = delete;
  PinnedSearchConfig& operator=(const PinnedSearchConfig&) = delete;

 private:
  Bm25SearchConfig config_;
  const Bm25SearchConfig* outer_;
};

// Replaces the settings (nothing is validated), then rebuilds the process-wide analyzer from
// the five analyzer fields.
void configure_search(const Bm25SearchConfig& config);

// "~/x" under the home directory (every leading "~/" stripped; an absolute rest replaces the
// home directory); anything else, and "~/x" when no home directory is known, unchanged.
std::filesystem::path expand_index_dir(const std::string& index_dir);

}  // namespace tavik_indexer::bm25
