// The byte-pair merge of one pre-tokenized piece.
//
// Repeatedly merges the adjacent pair of parts whose joined bytes have the lowest rank,
// the leftmost such pair on ties, until no joined pair is a token. Short pieces use a linear
// scan over a small vector of (start, rank) pairs (cache-friendly, and what nearly every
// piece needs); long pieces use a heap with lazy deletion, so a run of thousands of bytes
// without a split stays O(n log n). Both produce the same parts.
//
// Very long pieces (a base64 blob, a run of one letter, a page of CJK text) are merged window
// by window, so time stays linear and memory stays bounded by the window: each window is
// merged whole, its parts are kept except those near its end, and the next window starts
// where the kept parts end. The merged result is the unique sequence of tokens in which
// every two neighbours, merged on their own, stay those two tokens; within a window that
// holds by construction, and where two windows meet the pair is merged on its own to check
// it. A pair that fails the check (not seen in practice) makes the loop start over with
// windows eight times larger, and then the piece merge whole.
//
// Stateless apart from the caller's output vectors; thread-safe over a shared RankTable.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bpe/rank_table.h"

namespace platform::bpe {

// Pieces at least this long take the heap-based loop.
inline constexpr size_t kHeapMergeThreshold = 128;
// Pieces at least this long are merged window by window.
inline constexpr size_t kWindowMergeThreshold = 16384;
inline constexpr size_t kMergeWindow = 8192;
// Parts that end this close to a window's end are left to the next window; more than twice
// the longest token of any encoding.
inline constexpr size_t kMergeWindowMargin = 1024;

// Number of tokens that [p, p + n) merges into (n >= 1). Does not check whether the whole
// piece is a token; callers do that first.
size_t merge_count(const RankTable& ranks, const uint8_t* p, size_t n);

// Appends the ranks of the tokens that [p, p + n) merges into.
void merge_encode(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& out);

// The start offsets of the final parts, by either loop (exposed for tests that compare them).
void merge_linear(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& starts);
void merge_heap(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& starts);
// The window loop with the given sizes (window > margin > 0); false when a check where two
// windows meet failed, `starts` then being unspecified.
bool merge_windowed(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& starts,
                    size_t window = kMergeWindow, size_t margin = kMergeWindowMargin);

}  // namespace platform::bpe
