// The similarity curve; see similarity_curve.h.
//
// Only one document's score is wanted per position, so instead of scoring the whole corpus
// for every query (work growing with the square of the text) each unit is analysed once and
// a position's score is summed over its query's term numbers against the target document
// alone; the sum runs in the engine's order and precision, so the values are those of a full
// scoring. Where that shortcut would not see the query text's own tokens (two sentence units
// that meet inside a word, which only odd delimiters produce) the query text is scored whole.
#include "tavik_indexer/bm25_cohesion/similarity_curve.h"

#include <algorithm>
#include <limits>

#include "platform/fts/tokenizer.h"
#include "tavik_indexer/bm25/corpus_index.h"
#include "tavik_indexer/bm25/score_text.h"
#include "tavik_indexer/bm25_cohesion/target_score.h"

namespace tavik_indexer::bm25_cohesion {

namespace {

namespace fts = platform::fts;

size_t word_count(std::string_view text) {
  std::string scratch;
  size_t n = 0;
  fts::for_each_word(text, scratch, [&](std::string_view) { ++n; });
  return n;
}

std::string_view first_character(std::string_view text) {
  size_t len = 1;
  while (len < text.size() && len < 4 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) ++len;
  return text.substr(0, std::min(len, text.size()));
}

std::string_view last_character(std::string_view text) {
  size_t start = text.size();
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80 || text.size() - start >= 4) break;
  }
  return text.substr(start);
}

// True when two sentence units, joined with nothing between them, read as one word across
// the junction, so the joined text's tokens are not the units' tokens one after the other.
bool units_meet_inside_a_word(std::span<const TextUnit> units) {
  for (size_t k = 0; k + 1 < units.size(); ++k) {
    const std::string_view a = last_character(units[k].text);
    const std::string_view b = first_character(units[k + 1].text);
    if (a.empty() || b.empty() || word_count(a) != 1 || word_count(b) != 1) continue;
    std::string joined(a);
    joined += b;
    if (word_count(joined) == 1) return true;
  }
  return false;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

std::vector<std::string> build_corpus_units(std::span<const TextUnit> units, const Bm25CohesionConfig& config) {
  std::vector<std::string> corpus;
  const size_t n = units.size();
  if (config.window_mode == WindowMode::sentence) {
    corpus.reserve(n);
    for (const TextUnit& u : units) corpus.push_back(u.text);
    return corpus;
  }
  const uint64_t w = config.next_unit_size;
  if (n == 0) return corpus;
  if (n <= w) {
    corpus.push_back(join_units(units.data(), n, WindowMode::word));
    return corpus;
  }
  corpus.reserve(n - w + 1);
  for (size_t i = 0; i + w <= n; ++i) corpus.push_back(join_units(units.data() + i, w, WindowMode::word));
  return corpus;
}

platform::Result<std::vector<double>> similarity_curve(std::span<const TextUnit> units,
                                                       const Bm25CohesionConfig& config) {
  const size_t n = units.size();
  const uint64_t s = config.similarity_window;
  const bool word_mode = config.window_mode == WindowMode::word;
  const uint64_t w = word_mode ? config.next_unit_size : 1;
  if (n <= s) return std::vector<double>{};
  // Target windows reach w units past the query: positions 0 .. n - s - w.
  if (saturating_add(s, w) > n) return std::vector<double>{};
  const size_t positions = n - s - w + 1;

  const std::vector<std::string> corpus = build_corpus_units(units, config);
  const bm25::Corpus views(corpus.begin(), corpus.end());
  auto scorer = bm25::CorpusScorer::from_corpus(views);
  if (!scorer) return platform::fail(scorer.error());
  const fts::Index& index = scorer->index;

  std::vector<double> raw(positions);
  if (!word_mode && units_meet_inside_a_word(units)) {
    for (size_t i = 0; i < positions; ++i) {
      auto scores = scorer->score(join_units(units.data() + i, s, WindowMode::sentence));
      if (!scores) return platform::fail(scores.error());
      raw[i] = (*scores)[i + s];
    }
    return bm25::normalize_scores(raw, bm25::ScoreNormalization::min_max);
  }

  std::vector<std::vector<uint32_t>> unit_terms(n);
  for (size_t k = 0; k < n; ++k) unit_terms[k] = query_term_ids(index, units[k].text);
  // Per target document, its terms' scores by term number; every other entry stays 0, so a
  // query is summed without asking which of its terms the target holds.
  std::vector<float> weight(index.num_terms(), 0.0f);
  for (size_t i = 0; i < positions; ++i) {
    const uint32_t target = static_cast<uint32_t>(i + s);
    for (size_t k = i + s; k < i + s + w; ++k) {
      for (uint32_t id : unit_terms[k]) {
        if (id != fts::kNoTerm) weight[id] = index.term_score(id, target);
      }
    }
    float score = 0.0f;
    for (size_t k = i; k < i + s; ++k) {
      for (uint32_t id : unit_terms[k]) {
        if (id != fts::kNoTerm) score += weight[id];
      }
    }
    raw[i] = static_cast<double>(score);
    for (size_t k = i + s; k < i + s + w; ++k) {
      for (uint32_t id : unit_terms[k]) {
        if (id != fts::kNoTerm) weight[id] = 0.0f;
      }
    }
  }
  return bm25::normalize_scores(raw, bm25::ScoreNormalization::min_max);
}

}  // namespace tavik_indexer::bm25_cohesion
