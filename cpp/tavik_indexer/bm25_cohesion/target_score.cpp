// Single-document BM25 scores; see target_score.h.
#include "tavik_indexer/bm25_cohesion/target_score.h"

#include "tavik_indexer/analyzer.h"

namespace tavik_indexer::bm25_cohesion {

std::vector<uint32_t> query_term_ids(const platform::fts::Index& index, std::string_view text) {
  // Tokens come from the process-wide analyzer, so the ids depend on its current stopword and stem
  // settings. Repeated tokens are kept, so a word occurring twice in the query is scored twice.
  const std::vector<std::string> tokens = analyzer::analyze_text(text);
  std::vector<uint32_t> ids;
  ids.reserve(tokens.size());
  for (const std::string& t : tokens) ids.push_back(index.term_id(t));
  return ids;
}

float score_document(const platform::fts::Index& index, std::span<const uint32_t> query, uint32_t doc) {
  float score = 0.0f;
  for (uint32_t id : query) {
    if (id != platform::fts::kNoTerm) score += index.term_score(id, doc);
  }
  return score;
}

}  // namespace tavik_indexer::bm25_cohesion
