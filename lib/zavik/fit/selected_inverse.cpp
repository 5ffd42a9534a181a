#include "zavik/fit/selected_inverse.h"

#include <algorithm>
#include <cstddef>

#include "zavik/fit/blas.h"
#include "zavik/fit/bordered.h"

namespace zavik {

std::vector<double> band_of_inverse(int n, int kd, const std::vector<double>& L) {
  std::vector<double> z(static_cast<std::size_t>(n) * static_cast<std::size_t>(kd + 1), 0.0);
  // Z_kj for k, j within the band, either order.
  auto zat = [&](int k, int j) -> double& { return k >= j ? z[band_index(k, j, kd)] : z[band_index(j, k, kd)]; };
  for (int i = n - 1; i >= 0; --i) {
    const double lii = L[band_index(i, i, kd)];
    const int last = std::min(n - 1, i + kd);
    for (int j = last; j >= i; --j) {
      double sum = 0.0;
      for (int k = i + 1; k <= last; ++k) sum += L[band_index(k, i, kd)] * zat(k, j);
      zat(j, i) = ((j == i ? 1.0 / lii : 0.0) - sum) / lii;
    }
  }
  return z;
}

bool add_border_to_band(int n, int kd, const std::vector<double>& factor, int m, const std::vector<double>& border,
                        const std::vector<double>& schur_inverse, std::vector<double>& band) {
  if (m == 0) return true;
  // W = A^-1 B, by the band's factor.
  std::vector<double> w = border;
  const BlasFunctions& b = blas();
  if (b.dpbtrs(LAPACK_COL_MAJOR, 'L', n, kd, m, factor.data(), kd + 1, w.data(), n) != 0) return false;
  // S^-1 = R R' (R lower), so that W S^-1 W' = V V' with V = W R.
  std::vector<double> r = schur_inverse;
  if (b.dpotrf(LAPACK_COL_MAJOR, 'L', m, r.data(), m) != 0) return false;
  std::vector<double> v(static_cast<std::size_t>(n) * static_cast<std::size_t>(m), 0.0);
  for (int q = 0; q < m; ++q)       // column q of V
    for (int p = q; p < m; ++p) {   // R_pq, p >= q
      const double rpq = r[static_cast<std::size_t>(q) * m + p];
      for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(q) * n + i] += w[static_cast<std::size_t>(p) * n + i] * rpq;
    }
  for (int j = 0; j < n; ++j)
    for (int i = j; i <= std::min(n - 1, j + kd); ++i) {
      double sum = 0.0;
      for (int q = 0; q < m; ++q)
        sum += v[static_cast<std::size_t>(q) * n + i] * v[static_cast<std::size_t>(q) * n + j];
      band[band_index(i, j, kd)] += sum;
    }
  return true;
}

}  // namespace zavik
