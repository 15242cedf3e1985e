// The BM25-cohesion chunker: cuts a text into contiguous chunks that each keep to one topic
// and, where the units allow, to a token budget.
//
// The text is cut into units (text_units.h); the similarity curve between each unit and the
// units before it (similarity_curve.h) is smoothed with a Savitzky-Golay filter and the unit
// list split at its deeper local minima; optionally neighbouring groups whose texts match
// well are joined; groups still over the budget are cut by token count; finally the gaps
// between chunks are absorbed and chunks that are too small are folded into a neighbour.
//
// Building a chunker stores its use_stopwords and the stem language "english" into the
// process-wide analyzer settings (tavik_indexer/analyzer.h) for all later BM25 work in the
// process. A chunker is immutable afterwards and may be shared between threads; chunk()
// builds its private indexes and drops them before returning.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/bm25_cohesion/config.h"
#include "tavik_indexer/bm25_cohesion/text_units.h"
#include "tavik_indexer/bm25_cohesion/token_counter.h"

namespace tavik_indexer::bm25_cohesion {

// One chunk: the source between byte offsets start_index (inclusive) and end_index
// (exclusive), which fall on character boundaries.
struct CohesionChunk {
  std::string text;
  uint64_t start_index = 0;
  uint64_t end_index = 0;
  uint64_t token_count = 1;

  // {"end_index", "start_index", "text", "token_count"}.
  json::Value to_value() const;
  bool operator==(const CohesionChunk&) const = default;
};

// Consecutive units, as a half-open range of unit positions.
struct UnitGroup {
  size_t first = 0;
  size_t last = 0;  // exclusive
  bool operator==(const UnitGroup&) const = default;
};

class Bm25CohesionChunker {
 public:
  // Validates the configuration (its error text unchanged, nothing else touched), then
  // stores use_stopwords and stem language "english" into the process-wide analyzer.
  static platform::Result<Bm25CohesionChunker> create(const Bm25CohesionConfig& config);

  // The chunks of `text` in ascending offset order; never fails (a step that cannot be done
  // falls back to keeping the units together). Blank text gives no chunk.
  std::vector<CohesionChunk> chunk(std::string_view text) const;

  // The unit boundaries at the kept split points of the smoothed similarity curve: 0, each
  // kept curve position plus similarity_window, then the number of units. Only 0 and the
  // number of units when the curve is too short, no minimum is found or none is kept.
  std::vector<size_t> split_indices(std::span<const TextUnit> units) const;

  // The chunk from the first unit's start to the last unit's end, with the sum of the units'
  // token counts. `units` must not be empty.
  static CohesionChunk units_to_chunk(std::string_view source, std::span<const TextUnit> units);

  const Bm25CohesionConfig& config() const { return config_; }
  const TokenCounter& counter() const { return *counter_; }

 private:
  Bm25CohesionChunker(const Bm25CohesionConfig& config, std::unique_ptr<TokenCounter> counter)
      : config_(config), counter_(std::move(counter)) {}

  Bm25CohesionConfig config_;
  std::shared_ptr<const TokenCounter> counter_;  // shared by copies of the chunker
};

// Joins each group with the best-matching of the next skip_window + 1 groups (skipped groups
// included) when its raw BM25 score reaches merge_threshold; a group's text queries an
// in-memory index of all group texts. When that index cannot be built, no group is joined
// unless merge_threshold is 0 or below.
std::vector<UnitGroup> skip_and_merge(std::span<const TextUnit> units, std::span<const UnitGroup> groups,
                                      uint64_t skip_window, double merge_threshold, WindowMode mode);

// Convenience for callers with a configuration in hand: create() then chunk().
platform::Result<std::vector<CohesionChunk>> bm25_cohesion_chunk(std::string_view text,
                                                                 const Bm25CohesionConfig& config);

}  // namespace tavik_indexer::bm25_cohesion
