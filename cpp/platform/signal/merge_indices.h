// Greedy cutting of a run of token counts into consecutive pieces within a budget.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::signal {

// The end positions of consecutive pieces of `counts`: each piece, from where the previous
// one ended, is the longest whose sum stays within `budget`, but holds at least one element
// (an element over the budget is a piece by itself). The last end is counts.size(); empty
// input gives no pieces. Sums saturate rather than wrap.
std::vector<size_t> merge_indices(std::span<const uint64_t> counts, uint64_t budget);

}  // namespace platform::signal
