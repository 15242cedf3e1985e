// Local minima of a sampled curve, found on its Savitzky-Golay first and second derivatives.
//
// A position is a minimum when the smoothed slope there is nearly flat (|first derivative|
// below a tolerance) and the smoothed curvature is positive; nothing is interpolated between
// samples. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/result.h"

namespace platform::signal {

struct Minima {
  std::vector<size_t> positions;  // ascending
  std::vector<double> values;     // the unsmoothed curve at each position
};

// Second derivatives this close to zero count as zero: a flat curve has no minima, although
// the rounding of the filter leaves crumbs of either sign there.
inline constexpr double kFlatCurvature = 1e-12;

// Minima of `y` under the filter (window, polyorder) with mirrored ends; fails when the
// filter cannot be built (even window, order not below the window, unsolvable fit).
Result<Minima> local_minima(std::span<const double> y, size_t window, size_t polyorder, double tolerance);

}  // namespace platform::signal
