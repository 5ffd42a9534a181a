// Schmidt semi-normalised associated Legendre functions (without the factor
// (-1)^m) and their co-latitude derivatives, to any degree.
#pragma once

#include <cmath>
#include <vector>

namespace zavik {

// Index of degree n, order m in the triangular tables: n(n+1)/2 + m.
inline int legendre_index(int n, int m) { return n * (n + 1) / 2 + m; }

// The factors of the recursions of the Schmidt semi-normalised functions
// that the synthesis engines tabulate, each in its own layout:
//   P(n,m) = a cos(theta) P(n-1,m) - b P(n-2,m)   for n > m,
//   a = (2n - 1) / root, b = sqrt((n-1)^2 - m^2) / root, root = sqrt(n^2 - m^2)
// (root also scales the co-latitude derivative's recursion).
struct LegendreRecursion {
  double a, b, root;
};
inline LegendreRecursion legendre_recursion(int n, int m) {
  const double root = std::sqrt(static_cast<double>(n - m) * (n + m));
  return {(2.0 * n - 1.0) / root, std::sqrt(static_cast<double>(n - 1 - m) * (n - 1 + m)) / root, root};
}
// P(m,m) = sectoral(m) sin(theta) P(m-1,m-1) for m >= 2.
inline double legendre_sectoral(int m) { return std::sqrt((2.0 * m - 1.0) / (2.0 * m)); }
// The factor of P(n,2) in the derivative of order 1, n >= 2:
// 0.5 sqrt((n - 1)(n + 2)).
inline double legendre_order1(int n) { return 0.5 * std::sqrt((n - 1.0) * (n + 2.0)); }

// The tables of one co-latitude, for degrees 0..nmax:
//   p[i]   = P(n,m)(cos theta)
//   dp[i]  = dP(n,m)/dtheta (per radian)
//   ps[i]  = P(n,m) / sin(theta), its limit where sin(theta) = 0 (only
//            order 1 is not zero there)
// at i = legendre_index(n, m). cos and sin of the co-latitude are passed so
// that the caller decides how they are formed; the recursions run in n for
// each m (the standard forward column recursion, stable to high degree:
// Holmes and Featherstone 2002, J. Geodesy 76, 279-299, in Schmidt's
// normalisation) and need no division by sin(theta).
class Legendre {
 public:
  explicit Legendre(int nmax);
  void compute(double cos_theta, double sin_theta);
  int nmax() const { return nmax_; }
  const double* p() const { return p_.data(); }
  const double* dp() const { return dp_.data(); }
  const double* ps() const { return ps_.data(); }

 private:
  int nmax_;
  std::vector<double> p_, dp_, ps_;
  std::vector<double> root_;  // sqrt(k) for k = 0 .. 2 nmax + 2
};

}  // namespace zavik
