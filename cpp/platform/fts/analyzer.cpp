/*
 * Implements the analyzer's out-of-line parts: the stop-word test, construction with an optional
 * stemmer, copy-assignment that rebuilds a fresh stemmer instead of sharing one, and collecting
 * tokens into a vector.
 */
#include "platform/fts/analyzer.h"

#include <algorithm>
#include <array>

namespace platform::fts {

namespace {
// Sorted, for a binary search.
constexpr std::array<std::string_view, 33> kStopWords = {
    "a",    "an",   "and",   "are",  "as",    "at",    "be",   "but",  "by",
    "for",  "if",   "in",    "into", "is",    "it",    "no",   "not",  "of",
    "on",   "or",   "such",  "that", "the",   "their", "then", "there", "these",
    "they", "this", "to",    "was",  "will",  "with"};
static_assert(std::ranges::is_sorted(kStopWords));
}  // namespace

bool is_english_stop_word(std::string_view word) {
  // Every listed stop word has at most five letters, so empty or longer words skip the search.
  if (word.empty() || word.size() > 5) return false;
  return std::ranges::binary_search(kStopWords, word);
}

Analyzer::Analyzer(AnalyzerOptions options)
    : options_(options), stemmer_(options.stem_english ? std::make_unique<EnglishStemmer>() : nullptr) {}

Analyzer& Analyzer::operator=(const Analyzer& other) {
  // Builds a new Analyzer from the options and move-assigns it, so the copy owns its own stemmer
  // and scratch.
  if (this != &other) *this = Analyzer(other.options_);
  return *this;
}

std::vector<std::string> Analyzer::tokens(std::string_view text) {
  std::vector<std::string> out;
  analyze(text, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

}  // namespace platform::fts
