// The similarity curve of the cohesion chunker: for every position between units, how well
// the text after it matches the units before it, as min-max normalised BM25 scores.
//
// Curve position i stands for the boundary in front of unit i + similarity_window: the query
// is the similarity_window units before it and the target the unit after it (in word mode
// the next_unit_size words after it), scored against an in-memory index of the units (of
// every next_unit_size-word window in word mode). A low value means the text after the
// boundary has little in common with the text before it.
//
// Thread-safe: each call builds and drops its own index; query analysis goes through the
// process-wide analyzer and its lock.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/result.h"
#include "tavik_indexer/bm25_cohesion/config.h"
#include "tavik_indexer/bm25_cohesion/text_units.h"

namespace tavik_indexer::bm25_cohesion {

// The indexed texts: one per unit in sentence mode; in word mode one per window of
// next_unit_size consecutive units (one of all units when there are no more than that).
std::vector<std::string> build_corpus_units(std::span<const TextUnit> units, const Bm25CohesionConfig& config);

// Values in [0, 1]: n - s of them in sentence mode and n - s - w + 1 in word mode (none when
// there are no more units than the window s, or in word mode fewer than s + w). Fails with
// the index's or the scoring's error text.
platform::Result<std::vector<double>> similarity_curve(std::span<const TextUnit> units,
                                                       const Bm25CohesionConfig& config);

}  // namespace tavik_indexer::bm25_cohesion
