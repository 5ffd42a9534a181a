#include "zavik_30/ipow.h"
#include "zavik_30/rows.h"
#include "zavik_30/rows_common.h"

namespace zavik_30 {

namespace {

void bi_row(int component, double epoch, int nmin, int nmax, int e, const double* position,
            double* slice) {
  const double t = (position[3] - epoch) / 365.25;
  auto entry = [&](int q) { return slice + (q - 1) * e; };  // entry of t^0, 0-based
  detail::sph_factors(
      component, 6371.2, nmin, nmax, position,
      [&](int q) {
        double* s = entry(q);
        for (int p = 0; p < e; ++p) s[p] = 0.0;
      },
      [&](int q, double f) {
        double* s = entry(q);
        s[0] = f;
        for (int p = 1; p < e; ++p) s[p] = ipow(t, p) * f;
      });
}

}  // namespace

void xsph_bi(double epoch, int nmin, int nmax, int e, const double* position, double* slice) {
  bi_row(1, epoch, nmin, nmax, e, position, slice);
}

void ysph_bi(double epoch, int nmin, int nmax, int e, const double* position, double* slice) {
  bi_row(2, epoch, nmin, nmax, e, position, slice);
}

void zsph_bi(double epoch, int nmin, int nmax, int e, const double* position, double* slice) {
  bi_row(3, epoch, nmin, nmax, e, position, slice);
}

}  // namespace zavik_30
