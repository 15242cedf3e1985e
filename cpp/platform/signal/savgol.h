// Savitzky-Golay derivative filters: the least-squares polynomial fit of each window of a
// sampled curve, differentiated at the window's centre.
//
// The coefficients are those of the published method (a polynomial of the given order fitted
// by least squares to an odd window of unit-spaced samples). Samples beyond the ends are read
// by mirroring about the end samples (position -k reads y[k], position m-1+k reads
// y[m-1-k]); where a window is wider than the curve the mirrored index is clamped to the
// curve. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/result.h"

namespace platform::signal {

// Coefficients c[0..window) with derivative(i) = sum_k c[k] * y[i + k - window/2], for unit
// sample spacing. Fails for an even window, an order not less than the window, or a fit the
// floating-point solver cannot resolve (very high orders). A derivative above the order
// gives all zeros.
Result<std::vector<double>> savgol_coefficients(size_t window, size_t polyorder, size_t deriv);

// The filtered derivative at every position of `y`, with mirrored ends; fails as above.
Result<std::vector<double>> savgol_derivative(std::span<const double> y, size_t window, size_t polyorder,
                                              size_t deriv);

// Applies coefficients from savgol_coefficients to `y`, with mirrored ends.
std::vector<double> apply_mirrored(std::span<const double> y, std::span<const double> coefficients);

}  // namespace platform::signal
