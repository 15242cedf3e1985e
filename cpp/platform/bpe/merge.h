// The byte-pair merge of one pre-tokenized piece.
//
// Repeatedly merges the adjacent pair of parts whose joined bytes have the lowest rank,
// the leftmost such pair on ties, until no joined pair is a token. Short pieces use a linear
// scan over a small vector of (start, rank) pairs (cache-friendly, and what nearly every
// piece needs); long pieces use a heap with lazy deletion, so a run of thousands of bytes
// without a split stays O(n log n). Both produce the same parts.
//
// Stateless apart from the caller's output vectors; thread-safe over a shared RankTable.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bpe/rank_table.h"

namespace platform::bpe {

// Pieces at least this long take the heap-based loop.
inline constexpr size_t kHeapMergeThreshold = 128;

// Number of tokens that [p, p + n) merges into (n >= 1). Does not check whether the whole
// piece is a token; callers do that first.
size_t merge_count(const RankTable& ranks, const uint8_t* p, size_t n);

// Appends the ranks of the tokens that [p, p + n) merges into.
void merge_encode(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& out);

// The start offsets of the final parts, by either loop (exposed for tests that compare them).
void merge_linear(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& starts);
void merge_heap(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& starts);

}  // namespace platform::bpe
