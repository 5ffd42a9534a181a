// The scalar factors of the design rows of one field component, shared by the
// time-dependent and the static rows, which differ only in their reference
// radius and in how a factor is placed in the row.
#pragma once

#include <cmath>

#include <algorithm>
#include <vector>

#include "zavik_30/ipow.h"
#include "zavik_30/legendre.h"
#include "zavik_30/model.h"

namespace zavik_30::detail {

// Calls clear(q) for the Gauss coefficients whose row entries are 0 and
// place(q, F) with the factor F of every other Gauss coefficient q (numbered
// from g(nmin,0) = 1) of degrees nmin..nmax, in the order of work of the rows:
// order 0 for all degrees, then the orders 1..nmax, each for its degrees.
// component 1 X (north), 2 Y (east), 3 Z (down); a is the reference radius.
template <class Clear, class Place>
void sph_factors(int component, double a, int nmin, int nmax, const double* position,
                 Clear clear, Place place) {
  if (nmin > nmax) return;
  // The longitude reduced to one turn (exactly: fmod is exact), so that m
  // times it stays finite for any finite longitude; below 360 degrees in
  // magnitude it is the longitude itself.
  const double colat = position[0], lon = std::fmod(position[1], 360.0), r = position[2];
  const double s = dsind_vl(colat), c = dcosd_vl(colat);
  std::vector<double> leg(static_cast<std::size_t>(std::max(nmax + 1, 2)));
  double* p = leg.data();
  auto radial = [&](int n) { return ipow(a / r, n + 2); };

  if (component == 2) {
    // East component: no order-0 term.
    for (int n = nmin; n <= nmax; ++n) clear(gauss_number(n, 0, 'g', nmin));
    for (int m = 1; m <= nmax; ++m) {
      mklf_f(m, nmax, s, c, p);
      const double cm = dcosd_vl(m * lon), sm = dsind_vl(m * lon);
      if (s == 0.0) {
        // At theta = 0 P(n,m)/sin(theta) is taken at its limit.
        if (m == 1)
          pole_p1_over_s(nmax, c, p);
        else
          std::fill(p, p + (nmax - m + 1), 0.0);
      }
      for (int n = std::max(nmin, m); n <= nmax; ++n) {
        const double pn = p[n - m];
        double fg, fh;
        if (s == 0.0) {
          fg = m * sm * radial(n) * pn;
          fh = -m * cm * radial(n) * pn;
        } else {
          fg = m * sm * radial(n) * pn / s;
          fh = -m * cm * radial(n) * pn / s;
        }
        place(gauss_number(n, m, 'g', nmin), fg);
        place(gauss_number(n, m, 'h', nmin), fh);
      }
    }
    return;
  }

  const bool north = component == 1;
  for (int m = 0; m <= nmax; ++m) {
    if (north)
      mkdlf_f(m, nmax, s, c, p);
    else
      mklf_f(m, nmax, s, c, p);
    double cm = 1.0, sm = 0.0;
    if (m >= 1) {
      cm = dcosd_vl(m * lon);
      sm = dsind_vl(m * lon);
    }
    for (int n = std::max(nmin, m); n <= nmax; ++n) {
      const double pn = p[n - m];
      if (m == 0) {
        place(gauss_number(n, 0, 'g', nmin), north ? radial(n) * pn : -(n + 1) * radial(n) * pn);
      } else if (north) {
        place(gauss_number(n, m, 'g', nmin), radial(n) * pn * cm);
        place(gauss_number(n, m, 'h', nmin), radial(n) * pn * sm);
      } else {
        place(gauss_number(n, m, 'g', nmin), -(n + 1) * radial(n) * pn * cm);
        place(gauss_number(n, m, 'h', nmin), -(n + 1) * radial(n) * pn * sm);
      }
    }
  }
}

}  // namespace zavik_30::detail
