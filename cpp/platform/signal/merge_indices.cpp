// Greedy pieces within a budget; see merge_indices.h.
#include "platform/signal/merge_indices.h"

#include <limits>

namespace platform::signal {

std::vector<size_t> merge_indices(std::span<const uint64_t> counts, uint64_t budget) {
  std::vector<size_t> ends;
  const size_t m = counts.size();
  size_t start = 0;
  while (start < m) {
    uint64_t sum = counts[start];
    size_t end = start + 1;
    while (end < m) {
      const uint64_t c = counts[end];
      // Testing c > budget first keeps budget - c from wrapping. For budget 10 and counts 4, 5, 3,
      // the ends are 2 and 3.
      if (c > budget || sum > budget - c) break;
      sum += c;
      ++end;
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

}  // namespace platform::signal
