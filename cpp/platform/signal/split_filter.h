// Choice of split points among the local minima of a curve: only the deeper minima (at or
// below a percentile of their values), kept at least a given distance apart.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::signal {

// The value at fraction `fraction` (clamped to [0, 1]; NaN reads as 0) of the ascending
// values, linearly interpolated between neighbours. NaN values sort after every number.
// Empty input gives NaN.
double linear_percentile(std::span<const double> values, double fraction);

// Walks (positions[i], values[i]) in order and keeps a position whose value is at most the
// percentile cutoff of `values` and which lies at least `min_distance` after the last kept
// position (the first qualifying one is always kept). NaN values are never kept. Either list
// empty keeps nothing; extra elements of the longer list are ignored.
std::vector<size_t> filter_split_indices(std::span<const size_t> positions, std::span<const double> values,
                                         uint64_t min_distance, double fraction);

}  // namespace platform::signal
