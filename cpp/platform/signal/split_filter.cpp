// Percentile cutoff and spacing of split points; see split_filter.h.
#include "platform/signal/split_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::signal {

double linear_percentile(std::span<const double> values, double fraction) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sorted(values.begin(), values.end());
  // A strict weak order even with NaN in the input.
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // !(fraction > 0) is also true for NaN, so NaN and negative fractions both read as 0.
  if (!(fraction > 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  // For five values and fraction 0.3: r = 1.2, lo = 1, hi = 2, t = 0.2, giving 0.8*sorted[1] +
  // 0.2*sorted[2]. At fraction 1, the min calls keep lo and hi on the last element.
  const double r = fraction * static_cast<double>(sorted.size() - 1);
  const size_t lo = std::min(static_cast<size_t>(r), sorted.size() - 1);
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  const double t = r - static_cast<double>(lo);
  return sorted[lo] * (1 - t) + sorted[hi] * t;
}

std::vector<size_t> filter_split_indices(std::span<const size_t> positions, std::span<const double> values,
                                         uint64_t min_distance, double fraction) {
  std::vector<size_t> kept;
  const size_t n = std::min(positions.size(), values.size());
  if (n == 0) return kept;
  // The cutoff is taken over the paired values only, not the extra elements of a longer list.
  const double cutoff = linear_percentile(values.first(n), fraction);
  for (size_t i = 0; i < n; ++i) {
    // Written as !(<=) so that NaN values are skipped, and so is every value when the cutoff
    // itself is NaN.
    if (!(values[i] <= cutoff)) continue;
    if (!kept.empty()) {
      // Saturating: a distance beyond every position keeps nothing after the first.
      const uint64_t last = kept.back();
      const uint64_t next_allowed =
          min_distance > std::numeric_limits<uint64_t>::max() - last ? std::numeric_limits<uint64_t>::max()
                                                                       : last + min_distance;
      // Distance is measured from the last kept position, not the last one seen, and positions are
      // compared as given, without assuming they ascend.
      if (positions[i] < next_allowed) continue;
    }
    kept.push_back(positions[i]);
  }
  return kept;
}

}  // namespace platform::signal
