// Local minima on smoothed derivatives; see minima.h.
#include "platform/signal/minima.h"

#include <cmath>

#include "platform/signal/savgol.h"

namespace platform::signal {

Result<Minima> local_minima(std::span<const double> y, size_t window, size_t polyorder, double tolerance) {
  auto slope = savgol_derivative(y, window, polyorder, 1);
  if (!slope) return fail(slope.error());
  auto curvature = savgol_derivative(y, window, polyorder, 2);
  if (!curvature) return fail(curvature.error());
  Minima out;
  for (size_t i = 0; i < y.size(); ++i) {
    // Both derivative arrays hold one entry per sample of y. A sample counts only when its
    // smoothed slope is within the tolerance and its curvature is above kFlatCurvature, so maxima
    // and flat stretches are skipped.
    if (std::fabs((*slope)[i]) < tolerance && (*curvature)[i] > kFlatCurvature) {
      out.positions.push_back(i);
      out.values.push_back(y[i]);
    }
  }
  return out;
}

}  // namespace platform::signal
