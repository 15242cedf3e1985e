// Savitzky-Golay coefficients by a QR factorisation of the window's design matrix; see savgol.h.
//
// The fit is solved on sample positions scaled into [-1, 1] and in extended precision: the
// plain monomial design matrix of a wide window has columns that differ by many orders of
// magnitude, and the factorisation keeps the rounding of the coefficients near that of a
// double. The columns are factored left to right, so a fit that loses rank stops early and
// holds memory for the columns reached so far only.
#include "platform/signal/savgol.h"

#include <algorithm>
#include <cmath>

namespace platform::signal {

namespace {

using Real = long double;

// A pivot this small against the first one means the columns are dependent in our
// precision: the coefficients would be noise.
constexpr Real kRankTolerance = 1e-13L;

}  // namespace

Result<std::vector<double>> savgol_coefficients(size_t window, size_t polyorder, size_t deriv) {
  if (window % 2 == 0) return fail("window length must be odd");
  if (polyorder >= window) return fail("polyorder must be less than window length");
  if (deriv > polyorder) return std::vector<double>(window, 0.0);

  const size_t half = window / 2;
  const size_t cols = polyorder + 1;
  const Real scale = half == 0 ? 1.0L : static_cast<Real>(half);
  std::vector<Real> x(window);
  for (size_t k = 0; k < window; ++k) x[k] = (static_cast<Real>(k) - static_cast<Real>(half)) / scale;

  // Householder vectors (each of length window, zero above its column) and R's upper triangle.
  std::vector<std::vector<Real>> reflectors;
  reflectors.reserve(cols);
  std::vector<Real> r(cols * cols, 0.0L);
  std::vector<Real> column(window);
  Real first_pivot = 0;
  for (size_t j = 0; j < cols; ++j) {
    for (size_t k = 0; k < window; ++k) column[k] = j == 0 ? 1.0L : std::pow(x[k], static_cast<Real>(j));
    for (size_t q = 0; q < j; ++q) {
      const std::vector<Real>& v = reflectors[q];
      Real dot = 0;
      for (size_t k = q; k < window; ++k) dot += v[k] * column[k];
      for (size_t k = q; k < window; ++k) column[k] -= 2 * dot * v[k];
    }
    for (size_t q = 0; q < j; ++q) r[q * cols + j] = column[q];
    Real norm = 0;
    for (size_t k = j; k < window; ++k) norm += column[k] * column[k];
    norm = std::sqrt(norm);
    const Real pivot = column[j] > 0 ? -norm : norm;
    if (j == 0) first_pivot = std::fabs(pivot);
    if (!(std::fabs(pivot) > kRankTolerance * first_pivot)) {
      return fail("least-squares fit of order " + std::to_string(polyorder) + " over " + std::to_string(window) +
                  " samples cannot be solved");
    }
    std::vector<Real> v(window, 0.0L);
    for (size_t k = j; k < window; ++k) v[k] = column[k];
    v[j] -= pivot;
    Real vnorm = 0;
    for (size_t k = j; k < window; ++k) vnorm += v[k] * v[k];
    vnorm = std::sqrt(vnorm);
    if (vnorm > 0) {
      for (size_t k = j; k < window; ++k) v[k] /= vnorm;
    }
    reflectors.push_back(std::move(v));
    r[j * cols + j] = pivot;
  }

  // With A^T = QR, the minimum-norm solution of A c = e_d is c = Q R^-T e_d.
  std::vector<Real> z(cols, 0.0L);
  for (size_t i = 0; i < cols; ++i) {
    Real s = i == deriv ? 1.0L : 0.0L;
    for (size_t q = 0; q < i; ++q) s -= r[q * cols + i] * z[q];
    z[i] = s / r[i * cols + i];
  }
  std::vector<Real> c(window, 0.0L);
  for (size_t i = 0; i < cols; ++i) c[i] = z[i];
  for (size_t q = cols; q-- > 0;) {
    const std::vector<Real>& v = reflectors[q];
    Real dot = 0;
    for (size_t k = q; k < window; ++k) dot += v[k] * c[k];
    for (size_t k = q; k < window; ++k) c[k] -= 2 * dot * v[k];
  }
  // d-th derivative in unscaled positions: d! / scale^d.
  Real factor = 1;
  for (size_t i = 2; i <= deriv; ++i) factor *= static_cast<Real>(i);
  factor /= std::pow(scale, static_cast<Real>(deriv));

  std::vector<double> out(window);
  for (size_t k = 0; k < window; ++k) {
    out[k] = static_cast<double>(c[k] * factor);
    if (!std::isfinite(out[k])) return fail("least-squares fit gave a non-finite coefficient");
  }
  return out;
}

std::vector<double> apply_mirrored(std::span<const double> y, std::span<const double> coefficients) {
  const size_t m = y.size();
  const size_t window = coefficients.size();
  const size_t half = window / 2;
  std::vector<double> out(m, 0.0);
  if (m == 0) return out;
  // Mirrored about the end sample, then clamped to the curve.
  auto sample = [&](ptrdiff_t pos) -> double {
    const ptrdiff_t last = static_cast<ptrdiff_t>(m) - 1;
    if (pos < 0) {
      pos = std::min(-pos, last);
    } else if (pos > last) {
      pos = std::max<ptrdiff_t>(2 * last - pos, 0);
    }
    return y[static_cast<size_t>(pos)];
  };
  for (size_t i = 0; i < m; ++i) {
    double acc = 0;
    if (i >= half && i + half < m) {
      const double* base = y.data() + (i - half);
      for (size_t k = 0; k < window; ++k) acc += coefficients[k] * base[k];
    } else {
      for (size_t k = 0; k < window; ++k) {
        acc += coefficients[k] * sample(static_cast<ptrdiff_t>(i + k) - static_cast<ptrdiff_t>(half));
      }
    }
    out[i] = acc;
  }
  return out;
}

Result<std::vector<double>> savgol_derivative(std::span<const double> y, size_t window, size_t polyorder,
                                              size_t deriv) {
  auto c = savgol_coefficients(window, polyorder, deriv);
  if (!c) return fail(c.error());
  return apply_mirrored(y, *c);
}

}  // namespace platform::signal
