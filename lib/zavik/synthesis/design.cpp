#include "zavik/synthesis/design.h"

#include <vector>

#include "zavik/core/angles.h"
#include "zavik/core/gauss_layout.h"
#include "zavik/core/radii.h"
#include "zavik/core/legendre.h"

namespace zavik {

void design_gauss(int nmin, int nmax, double a_km, double radius_km, double colat_deg, double lon_deg, double* dx,
                  double* dy, double* dz) {
  Legendre leg(nmax);
  double s, c, s1, c1;
  sincos_degrees(colat_deg, s, c);
  sincos_degrees(lon_deg, s1, c1);
  leg.compute(c, s);
  // cos and sin of m * lon, by recurrence
  std::vector<double> cm(static_cast<std::size_t>(nmax + 1)), sm(cm.size());
  cm[0] = 1.0;
  sm[0] = 0.0;
  for (int m = 1; m <= nmax; ++m) {
    cm[static_cast<std::size_t>(m)] = cm[static_cast<std::size_t>(m - 1)] * c1 - sm[static_cast<std::size_t>(m - 1)] * s1;
    sm[static_cast<std::size_t>(m)] = sm[static_cast<std::size_t>(m - 1)] * c1 + cm[static_cast<std::size_t>(m - 1)] * s1;
  }
  RadialPowers<double> radial(a_km / radius_km);
  for (int n = 1; n <= nmax; ++n) {
    radial.next();
    const double rn = radial.value();
    if (n < nmin) continue;
    const int i0 = legendre_index(n, 0);
    for (int m = 0; m <= n; ++m) {
      const double dp = leg.dp()[i0 + m], p = leg.p()[i0 + m], ps = leg.ps()[i0 + m];
      const double cc = cm[static_cast<std::size_t>(m)], ss = sm[static_cast<std::size_t>(m)];
      const int g = layout::stored(n, layout::entry(m, false), nmin);
      dx[g] = rn * dp * cc;
      dy[g] = rn * m * ps * ss;
      dz[g] = -(n + 1) * rn * p * cc;
      if (m == 0) continue;
      const int h = g + 1;
      dx[h] = rn * dp * ss;
      dy[h] = -rn * m * ps * cc;
      dz[h] = -(n + 1) * rn * p * ss;
    }
  }
}

}  // namespace zavik
