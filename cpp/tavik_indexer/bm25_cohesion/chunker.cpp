// The cohesion chunker; see chunker.h.
#include "tavik_indexer/bm25_cohesion/chunker.h"

#include <algorithm>
#include <limits>

#include "platform/signal/merge_indices.h"
#include "platform/signal/minima.h"
#include "platform/signal/split_filter.h"
#include "platform/text.h"
#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/bm25/corpus_index.h"
#include "tavik_indexer/bm25_cohesion/similarity_curve.h"
#include "tavik_indexer/bm25_cohesion/target_score.h"

namespace tavik_indexer::bm25_cohesion {

namespace {

namespace signal = platform::signal;

// Clamps to the maximum instead of wrapping; it is used for token sums and for shifting curve
// positions into unit boundaries.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// An empty span gives 0; once the sum saturates it stays at the maximum.
uint64_t token_sum(std::span<const TextUnit> units) {
  uint64_t sum = 0;
  for (const TextUnit& u : units) sum = saturating_add(sum, u.token_count);
  return sum;
}

// A chunk under construction: its extent, and its count while that still is the sum of its
// units' counts (recounted from its text once its extent has changed).
struct Extent {
  // start and end are byte offsets into the chunked text, with start <= end.
  uint64_t start = 0;
  uint64_t end = 0;
  // Meaningful only while recount is false; otherwise the final count is taken from the chunk's
  // text.
  uint64_t token_count = 0;
  bool recount = false;
};

std::string_view slice(std::string_view source, uint64_t start, uint64_t end) {
  return source.substr(start, end - start);
}

// Whether `text` has fewer than `limit` words (maximal runs without White_Space); stops
// reading at the limit, so a chunk that keeps growing by folding is not rescanned whole.
bool fewer_words_than(std::string_view text, uint64_t limit) {
  uint64_t words = 0;
  text = platform::text::trim_start(text);
  // Each loop pass counts the word at the front of text and then moves text past it and past the
  // blanks that follow.
  while (!text.empty()) {
    if (++words >= limit) return false;
    size_t i = 1;
    for (;; ++i) {
      // Reaching the end inside a word means it was the last word, and the check above already
      // found fewer than limit words.
      if (i >= text.size()) return true;
      const std::string_view rest = text.substr(i);
      const std::string_view after = platform::text::trim_start(rest);
      // trim_start removed something, so a blank starts at offset i, which ends the current word.
      if (after.size() != rest.size()) {
        text = after;
        break;
      }
    }
  }
  // Reached when the text is empty after trimming, or ends in blanks after its last word.
  return words < limit;
}

}  // namespace

// The four keys are appended in alphabetical order.
json::Value CohesionChunk::to_value() const {
  json::Object o;
  o.reserve(4);
  o.push_back_sorted("end_index", json::Value(end_index));
  o.push_back_sorted("start_index", json::Value(start_index));
  o.push_back_sorted("text", json::Value(text));
  o.push_back_sorted("token_count", json::Value(token_count));
  return json::Value(std::move(o));
}

platform::Result<Bm25CohesionChunker> Bm25CohesionChunker::create(const Bm25CohesionConfig& config) {
  if (auto error = config.validate()) return platform::fail(std::move(*error));
  // Changes the process-wide analyzer. It keeps the current settings, applies this config's
  // stop-word switch and forces English stemming, so every later user of that analyzer sees these
  // settings.
  analyzer::Bm25AnalyzerConfig settings = analyzer::analyzer_config_snapshot();
  settings.use_stopwords = config.use_stopwords;
  settings.stem_language = "english";
  analyzer::configure_and_refresh(settings);
  return Bm25CohesionChunker(config, token_counter_for_kind(config.token_counter));
}

// units must not be empty. The text runs from the first unit's start to the last unit's end, gaps
// included, and the count is the sum of the unit counts, not a recount.
CohesionChunk Bm25CohesionChunker::units_to_chunk(std::string_view source, std::span<const TextUnit> units) {
  CohesionChunk c;
  c.start_index = units.front().start;
  c.end_index = units.back().end;
  c.text.assign(slice(source, c.start_index, c.end_index));
  c.token_count = token_sum(units);
  return c;
}

std::vector<size_t> Bm25CohesionChunker::split_indices(std::span<const TextUnit> units) const {
  const size_t n = units.size();
  // bounds always starts with 0 and ends with n. If the curve fails, is empty or is shorter than
  // filter_window, it is just {0, n}. Middle entries are not checked for order or range; chunk()
  // filters them.
  std::vector<size_t> bounds = {0};
  auto curve = similarity_curve(units, config_);
  if (curve && !curve->empty() && curve->size() >= config_.filter_window) {
    auto minima = signal::local_minima(*curve, config_.filter_window, config_.filter_polyorder,
                                       config_.filter_tolerance);
    if (minima && !minima->positions.empty()) {
      const std::vector<size_t> kept = signal::filter_split_indices(minima->positions, minima->values,
                                                                    config_.min_units_per_chunk, config_.threshold);
      // Curve position i is the boundary in front of unit i + similarity_window.
      for (size_t position : kept) bounds.push_back(saturating_add(position, config_.similarity_window));
    }
  }
  bounds.push_back(n);
  return bounds;
}

// Each group's joined text becomes one document. From group i, the groups up to skip_window + 1
// ahead are scored against i's text, and i is merged with the best one scoring at least
// merge_threshold, absorbing the groups between them. If no scorer could be built, every score is
// 0, so a threshold at or below 0 merges i with i + 1.
std::vector<UnitGroup> skip_and_merge(std::span<const TextUnit> units, std::span<const UnitGroup> groups,
                                      uint64_t skip_window, double merge_threshold, WindowMode mode) {
  std::vector<UnitGroup> out;
  if (groups.empty()) return out;
  std::vector<std::string> texts;
  texts.reserve(groups.size());
  for (const UnitGroup& g : groups) texts.push_back(join_units(units.data() + g.first, g.last - g.first, mode));
  const bm25::Corpus corpus(texts.begin(), texts.end());
  auto scorer = bm25::CorpusScorer::from_corpus(corpus);

  // The last group is never a merge source; it is emitted alone once reached.
  const size_t last = groups.size() - 1;
  size_t i = 0;
  while (i <= last) {
    if (i == last) {
      out.push_back(groups[last]);
      break;
    }
    // With skip_window 1, i = 2 and last = 10, candidates are j = 3 and 4.
    const size_t end = static_cast<size_t>(std::min<uint64_t>(last, saturating_add(i, saturating_add(skip_window, 1))));
    // Identical texts score alike, so group j's own document stands for the first document
    // with its text.
    std::vector<uint32_t> query;
    if (scorer) query = query_term_ids(scorer->index, texts[i]);
    // chosen 0 can mean "none" because every candidate j is at least 1. best starts below any
    // score, so the first j that meets the threshold is taken unless a later one scores strictly
    // higher.
    double best = -1.0;
    size_t chosen = 0;
    for (size_t j = i + 1; j <= end; ++j) {
      const double score =
          scorer ? static_cast<double>(score_document(scorer->index, query, static_cast<uint32_t>(j))) : 0.0;
      if (score >= merge_threshold && score > best) {
        best = score;
        chosen = j;
      }
    }
    if (chosen != 0) {
      out.push_back({groups[i].first, groups[chosen].last});
      // Resumes after the merged partner, so the absorbed groups are not visited again.
      i = chosen + 1;
    } else {
      out.push_back(groups[i]);
      ++i;
    }
  }
  return out;
}

std::vector<CohesionChunk> Bm25CohesionChunker::chunk(std::string_view text) const {
  const TokenCounter& count = *counter_;
  const uint64_t budget = config_.chunk_size;
  auto whole_text = [&] {
    return std::vector<CohesionChunk>{{std::string(text), 0, text.size(), count.count(text)}};
  };

  // Order of cases: blank text gives no chunks; a zero budget, or a text within budget, gives one
  // chunk of the whole text; otherwise units are split by the curve, optionally merged, cut to the
  // budget, widened over gaps, and small chunks are folded into neighbours.
  if (platform::text::is_blank(text)) return {};
  if (budget == 0) return whole_text();
  const uint64_t total = count.count(text);
  if (total <= budget) return {{std::string(text), 0, text.size(), total}};

  const std::vector<TextUnit> units = segment_units(text, config_, count);
  if (units.empty()) return whole_text();
  const size_t n = units.size();
  // Too few units for a similarity curve. The single chunk spans from the first unit's start to
  // the last unit's end, not necessarily the whole text.
  if (n <= config_.similarity_window) return {units_to_chunk(text, units)};

  std::vector<UnitGroup> groups;
  const std::vector<size_t> bounds = split_indices(units);
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    // Drops empty, backward or out-of-range pairs that split_indices may produce.
    if (bounds[k] < bounds[k + 1] && bounds[k + 1] <= n) groups.push_back({bounds[k], bounds[k + 1]});
  }
  if (groups.empty()) groups.push_back({0, n});
  if (config_.skip_window > 0 && groups.size() >= 2) {
    groups = skip_and_merge(units, groups, config_.skip_window, config_.merge_threshold, config_.window_mode);
  }

  std::vector<Extent> extents;
  std::vector<uint64_t> counts;
  for (const UnitGroup& g : groups) {
    const std::span<const TextUnit> members(units.data() + g.first, g.last - g.first);
    const uint64_t sum = token_sum(members);
    // A group within budget becomes one extent. A larger one is cut at the end indices
    // merge_indices returns for its unit counts; those ends are clamped to the group, and empty or
    // backward pieces are skipped.
    if (sum <= budget) {
      extents.push_back({members.front().start, members.back().end, sum, false});
      continue;
    }
    // counts is reused across groups to avoid reallocating.
    counts.resize(members.size());
    for (size_t k = 0; k < members.size(); ++k) counts[k] = members[k].token_count;
    size_t from = 0;
    for (size_t to : signal::merge_indices(counts, budget)) {
      to = std::min(to, members.size());
      if (to <= from) continue;
      const auto piece = members.subspan(from, to - from);
      extents.push_back({piece.front().start, piece.back().end, token_sum(piece), false});
      from = to;
    }
  }
  if (extents.empty()) return whole_text();

  // Absorb the gaps: each chunk reaches to the next one's start, the last to the text's end.
  for (size_t k = 0; k + 1 < extents.size(); ++k) {
    // Only ends are moved, so any text before the first unit's start stays outside every chunk.
    if (extents[k].end < extents[k + 1].start) {
      extents[k].end = extents[k + 1].start;
      extents[k].recount = true;
    }
  }
  if (extents.back().end < text.size()) {
    extents.back().end = text.size();
    extents.back().recount = true;
  }

  // Fold chunks with too few words or units into a neighbour; a grown chunk is tested again.
  // One pass into a new list: a small chunk grows into the next one, and a small last chunk
  // into the kept chunks before it, from the end.
  if (extents.size() >= 2) {
    // Every chunk holds a unit, so in sentence mode it has at least one.
    const bool sentences_matter =
        config_.minimum_sentences > (config_.window_mode == WindowMode::sentence ? 1u : 0u);
    // The word test runs first. count_units only runs when the sentence minimum can actually fail.
    auto small = [&](const Extent& e) {
      const std::string_view t = slice(text, e.start, e.end);
      if (config_.minimum_words > 0 && fewer_words_than(t, config_.minimum_words)) return true;
      return sentences_matter && count_units(t, config_) < config_.minimum_sentences;
    };
    std::vector<Extent> kept;
    kept.reserve(extents.size());
    Extent current = extents.front();
    for (size_t k = 1; k < extents.size(); ++k) {
      // A small chunk keeps its start and takes over the next chunk's extent. With [0,10) small
      // and next [10,50), current becomes [0,50) and is tested again.
      if (small(current)) {
        const uint64_t start = current.start;
        current = extents[k];
        current.start = start;
        current.recount = true;
      } else {
        kept.push_back(current);
        current = extents[k];
      }
    }
    // A small trailing chunk is folded backwards into kept chunks, repeatedly, until it is no
    // longer small or nothing is left to fold into.
    while (!kept.empty() && small(current)) {
      const uint64_t end = current.end;
      current = kept.back();
      kept.pop_back();
      current.end = end;
      current.recount = true;
    }
    kept.push_back(current);
    extents = std::move(kept);
  }

  std::vector<CohesionChunk> chunks;
  chunks.reserve(extents.size());
  for (const Extent& e : extents) {
    CohesionChunk c;
    c.start_index = e.start;
    c.end_index = e.end;
    c.text.assign(slice(text, e.start, e.end));
    // Extents whose bounds changed are counted again with the counter; the rest keep their unit
    // sum.
    c.token_count = e.recount ? count.count(c.text) : e.token_count;
    chunks.push_back(std::move(c));
  }
  return chunks;
}

platform::Result<std::vector<CohesionChunk>> bm25_cohesion_chunk(std::string_view text,
                                                                 const Bm25CohesionConfig& config) {
  // A new chunker is created on every call, so each call also reconfigures the process-wide
  // analyzer.
  auto chunker = Bm25CohesionChunker::create(config);
  if (!chunker) return platform::fail(std::move(chunker.error()));
  return chunker->chunk(text);
}

}  // namespace tavik_indexer::bm25_cohesion
