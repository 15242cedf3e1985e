// BM25 scores of single documents of a small corpus index, for queries whose every score
// but one or a few would be thrown away (the similarity curve, skip-and-merge).
//
// The result equals the corresponding element of bm25::score_with_reader for the same query
// text, bit for bit: query tokens come from the process-wide analyzer and are added in query
// order in single precision. Thread-safe; the index is only read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/fts/index.h"

namespace tavik_indexer::bm25_cohesion {

// The index's term number of each token of `text` under the process-wide analyzer, in order
// (kNoTerm for a token no document holds).
std::vector<uint32_t> query_term_ids(const platform::fts::Index& index, std::string_view text);

// The score of document `doc` for a query given as term numbers.
float score_document(const platform::fts::Index& index, std::span<const uint32_t> query, uint32_t doc);

}  // namespace tavik_indexer::bm25_cohesion
