#include "zavik/fit/selected_inverse.h"

#include <algorithm>
#include <cstddef>

#include "zavik/fit/blas.h"
#include "zavik/fit/bordered.h"

namespace zavik {

std::vector<double> band_of_inverse(int n, int kd, const std::vector<double>& L) {
  // Blocks of b rows from the last up. For a block I = [i0, i0 + b) and the
  // rows R after it that its columns reach (at most kd of them), L^T Z =
  // L^-1 gives, as the row recurrence above does entry by entry:
  //   Z_RI = -Z_RR L_RI L_II^-1,   Z_II = L_II^-T (L_II^-1 - L_RI^T Z_RI),
  // Z_RR already made (within the band: R spans at most kd rows). The
  // lower triangle of a square window of the band, in LAPACK's band
  // storage, is a column-major matrix of leading dimension kd: Z_RR is
  // read where it lies.
  const BlasFunctions& f = blas();
  const int ld = kd + 1;
  std::vector<double> z(static_cast<std::size_t>(n) * static_cast<std::size_t>(ld), 0.0);
  const int block = std::max(1, std::min(kd, 256));
  std::vector<double> lri, t, t2, lii, p;
  for (int end = n; end > 0; end -= block) {
    const int i0 = std::max(0, end - block), b = end - i0;
    const int r0 = end, nr = std::min(n - r0, kd);  // the rows R
    // L_II (b x b, lower, column-major), L_RI (nr x b; zero beyond the band).
    lii.assign(static_cast<std::size_t>(b) * b, 0.0);
    for (int c = 0; c < b; ++c)
      for (int r = c; r < b; ++r) lii[static_cast<std::size_t>(c) * b + r] = L[band_index(i0 + r, i0 + c, kd)];
    lri.assign(static_cast<std::size_t>(nr) * b, 0.0);
    for (int c = 0; c < b; ++c)
      for (int r = 0; r < nr; ++r)
        if (r0 + r - (i0 + c) <= kd) lri[static_cast<std::size_t>(c) * nr + r] = L[band_index(r0 + r, i0 + c, kd)];
    // L_II^-1.
    if (f.dtrtri(LAPACK_COL_MAJOR, 'L', 'N', b, lii.data(), b) != 0) return {};
    p.assign(static_cast<std::size_t>(b) * b, 0.0);
    if (nr > 0) {
      // T = Z_RR L_RI (nr x b), then Z_RI = -T L_II^-1.
      t.assign(static_cast<std::size_t>(nr) * b, 0.0);
      const double* zrr = &z[static_cast<std::size_t>(r0) * ld];
      f.dsymm(CblasColMajor, CblasLeft, CblasLower, nr, b, 1.0, zrr, kd > 0 ? kd : 1, lri.data(), nr, 0.0, t.data(), nr);
      std::vector<double>& zri = t2;
      zri.assign(static_cast<std::size_t>(nr) * b, 0.0);
      f.dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nr, b, b, -1.0, t.data(), nr, lii.data(), b, 0.0, zri.data(), nr);
      for (int c = 0; c < b; ++c)
        for (int r = 0; r < nr; ++r)
          if (r0 + r - (i0 + c) <= kd) z[band_index(r0 + r, i0 + c, kd)] = zri[static_cast<std::size_t>(c) * nr + r];
      // P = L_RI^T Z_RI (b x b).
      f.dgemm(CblasColMajor, CblasTrans, CblasNoTrans, b, b, nr, 1.0, lri.data(), nr, zri.data(), nr, 0.0, p.data(), b);
    }
    // Z_II = L_II^-T (L_II^-1 - P): Q = L_II^-1 - P, then L_II^-T Q.
    std::vector<double> q(static_cast<std::size_t>(b) * b);
    for (std::size_t k = 0; k < q.size(); ++k) q[k] = -p[k];
    for (int c = 0; c < b; ++c)
      for (int r = c; r < b; ++r) q[static_cast<std::size_t>(c) * b + r] += lii[static_cast<std::size_t>(c) * b + r];
    // lii holds L_II^-1 (lower; zeros above): Z_II = (L_II^-1)^T Q.
    std::vector<double> zii(static_cast<std::size_t>(b) * b, 0.0);
    f.dgemm(CblasColMajor, CblasTrans, CblasNoTrans, b, b, b, 1.0, lii.data(), b, q.data(), b, 0.0, zii.data(), b);
    for (int c = 0; c < b; ++c)
      for (int r = c; r < b; ++r) z[band_index(i0 + r, i0 + c, kd)] = zii[static_cast<std::size_t>(c) * b + r];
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
