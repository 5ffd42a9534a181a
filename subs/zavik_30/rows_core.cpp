#include <vector>

#include "extract_slatec/dbspvn.h"
#include "zavik_30/rows.h"
#include "zavik_30/rows_common.h"

namespace zavik_30 {

namespace {

void bcore_row(int component, int k, int nkg, const double* knots, int j, int d, double epoch,
               int nmin, int nmax, const double* position, double* row) {
  const double t = (position[3] - epoch) / 365.25;
  std::vector<double> table(static_cast<std::size_t>(k) * k);
  std::vector<double> work(static_cast<std::size_t>((k + 1) * (k + 2) / 2));
  // d + 1 columns; an order beyond k - 1 is passed as k + 1 so that it is
  // rejected without an integer overflow.
  const int columns = d < k ? d + 1 : k + 1;
  extract_slatec::dbspvd(knots, k, columns, t, j, k, table.data(), work.data());
  if (d < 0 || d >= k) return;  // reported; nothing to place
  const double* v = table.data() + static_cast<std::size_t>(d) * k;  // column d + 1
  const int nb = nkg - k;
  auto entry = [&](int q) { return row + (q - 1) * nb + (j - k); };  // entry of B(j-k+1), 0-based
  detail::sph_factors(
      component, 3485.0, nmin, nmax, position,
      [&](int q) {
        double* e = entry(q);
        for (int i = 0; i < k; ++i) e[i] = 0.0;
      },
      [&](int q, double f) {
        double* e = entry(q);
        for (int i = 0; i < k; ++i) e[i] = f * v[i];
      });
}

}  // namespace

void xsph_bcore_spl3(int k, int nkg, const double* knots, int j, int d, double epoch, int nmin,
                     int nmax, const double* position, double* row) {
  bcore_row(1, k, nkg, knots, j, d, epoch, nmin, nmax, position, row);
}

void ysph_bcore_spl3(int k, int nkg, const double* knots, int j, int d, double epoch, int nmin,
                     int nmax, const double* position, double* row) {
  bcore_row(2, k, nkg, knots, j, d, epoch, nmin, nmax, position, row);
}

void zsph_bcore_spl3(int k, int nkg, const double* knots, int j, int d, double epoch, int nmin,
                     int nmax, const double* position, double* row) {
  bcore_row(3, k, nkg, knots, j, d, epoch, nmin, nmax, position, row);
}

}  // namespace zavik_30
