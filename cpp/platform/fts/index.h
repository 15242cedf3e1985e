// An immutable BM25 index of one text field: per-document lengths, a term dictionary and,
// per term, its postings (document numbers ascending, with term frequencies) as contiguous
// arrays. Documents are numbered 0, 1, 2, ... in the order they were added.
//
// Ranking is Okapi BM25 in single precision with k1 = 1.2 and b = 0.75, using each
// document's exact length (number of tokens after analysis):
//   idf(t)  = ln(1 + (N - n + 0.5) / (n + 0.5))
//   score   = sum over query terms t in d, in query order, of
//             (idf(t) * (k1 + 1)) * (tf / (tf + k1 * (1 - b + b * dl / avgdl)))
// Every step is rounded to single precision in exactly this grouping, the one Lucene-style
// engines use, so scores agree with theirs bit for bit wherever document lengths are exact.
// Every document holding at least one query term gets its score; the others get 0.
//
// An Index is built by IndexBuilder or read from a file (index_file.h). It never changes
// after that, so any number of threads may score against one Index (or copies of it, which
// share the same arrays) at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fts/analyzer.h"
#include "platform/fts/term_table.h"
#include "platform/result.h"

namespace platform::fts {

inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;

// The arrays an index is made of, wherever they live (vectors of a fresh build, or the
// buffer of a file that was read).
struct IndexArrays {
  uint32_t num_docs = 0;
  uint64_t total_tokens = 0;
  std::span<const uint32_t> doc_lengths;     // num_docs entries
  TermTableView terms;
  std::span<const uint32_t> posting_starts;  // terms.size() + 1 entries, into the next two
  std::span<const uint32_t> posting_docs;
  std::span<const uint32_t> posting_freqs;
};

class Index {
 public:
  // An index of no documents.
  Index();

  uint32_t num_docs() const { return a_.num_docs; }
  uint64_t total_tokens() const { return a_.total_tokens; }
  uint32_t num_terms() const { return a_.terms.size(); }
  // The analyzer settings the documents were indexed with.
  const AnalyzerOptions& analyzer_options() const { return analyzer_options_; }
  const IndexArrays& arrays() const { return a_; }

  // Number of documents that contain `term` (0 for an unknown term).
  uint32_t doc_freq(std::string_view term) const;

  // Adds the BM25 score of every document for the given (already analysed) query terms to
  // `scores`, which must have num_docs() entries. A term given twice counts twice; unknown
  // terms add nothing.
  void add_scores(std::span<const std::string_view> terms, std::span<float> scores) const;
  // The number of an analysed term in this index, kNoTerm when no document holds it.
  uint32_t term_id(std::string_view term) const { return a_.terms.find(term); }
  // What add_scores adds to document `doc` for one occurrence of the term numbered `id` in
  // the query (0 when the document lacks the term), found by a binary search of the term's
  // postings: lets a caller that needs a few documents' scores skip the others, with the
  // same single-precision result.
  float term_score(uint32_t id, uint32_t doc) const;
  // The same into a fresh array of num_docs() zeros.
  std::vector<float> score(std::span<const std::string_view> terms) const;
  std::vector<float> score(const std::vector<std::string>& terms) const;

 private:
  friend class IndexBuilder;
  friend Result<Index> read_index_file(const std::string& path);

  Index(std::shared_ptr<const void> storage, const IndexArrays& arrays, AnalyzerOptions options);

  std::shared_ptr<const void> storage_;  // owns what `a_` points into; shared by copies
  IndexArrays a_;
  AnalyzerOptions analyzer_options_;
  // k1 * (1 - b + b * dl / avgdl) per document: the only per-document part of a term score,
  // computed once so scoring a posting is one multiply, one add and one divide.
  std::shared_ptr<const std::vector<float>> norms_;
};

namespace index_detail {
// The analysed form of a run of consecutive documents: their terms, numbered by first
// appearance, every token's term, and each document's length. One per building thread.
struct DocumentRun {
  explicit DocumentRun(Analyzer a) : analyzer(std::move(a)) {}
  void add(std::string_view text);

  Analyzer analyzer;
  TermTable terms;                     // analysed terms, numbered by first appearance
  TermTable words;                     // lower-cased words seen so far
  std::vector<uint32_t> word_terms;    // per word: its term, or kNoTerm for a stop word
  std::vector<uint32_t> doc_terms;     // every token's term, all documents back to back
  std::vector<uint32_t> doc_lengths;
  std::string scratch;                 // lower-cased words that are not views of the text
  bool too_large = false;
};
}  // namespace index_detail

// Builds an Index from documents added in order. Not synchronised: one thread uses a builder
// at a time. add_documents may analyse a large batch on worker threads of its own, all joined
// before it returns; the index is the same, to the byte, whatever the number of threads.
class IndexBuilder {
 public:
  // `analyzer` is the builder's own copy; documents are analysed with it (and with copies of
  // it on worker threads).
  explicit IndexBuilder(Analyzer analyzer);

  void add_document(std::string_view text) { main_.add(text); }
  // The same as add_document for each text in order. With `max_threads` 0 the batch is split
  // over the hardware threads (at most 8), keeping at least 192 KiB of text per thread, so
  // small batches stay on the caller's thread; otherwise over that many threads exactly
  // (never more than there are texts).
  void add_documents(std::span<const std::string_view> texts, unsigned max_threads = 0);
  void reserve(size_t docs, size_t total_text_bytes);

  // The finished index; fails only when the index outgrows its 32-bit offsets.
  Result<Index> finish() &&;

 private:
  // Appends a run analysed apart from main_, renumbering its terms into main_'s.
  void append_run(const index_detail::DocumentRun& run);

  index_detail::DocumentRun main_;
};

}  // namespace platform::fts
