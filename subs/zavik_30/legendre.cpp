#include "zavik_30/legendre.h"

#include <cmath>

#include "extract_slatec/dgamln.h"
#include "zavik_30/ipow.h"
#include "textio/stop.h"
#include "textio/writer.h"

namespace zavik_30 {

namespace {
constexpr double kDegree = 0.017453292519943295;  // pi / 180
constexpr double kMinusLn2 = -0.6931471805599453;
constexpr double kSqrt2 = 1.4142135623730951;
}  // namespace

double dsind_vl(double x) { return std::sin(kDegree * x); }
double dcosd_vl(double x) { return std::cos(kDegree * x); }

void mklf_f(int m, int L, double s, double c, double* p) {
  int ierr1 = 0, ierr2 = 0;
  const double lf2m = extract_slatec::dgamln(2.0 * m + 1.0, ierr1);
  const double lfm = extract_slatec::dgamln(m + 1.0, ierr2);
  if (ierr1 != 0 || ierr2 != 0) {
    textio::write_line(stdout, "mklf_F: Cannot computes normalisation cst !");
    textio::error_stop();
  }
  double cnorm = std::exp(0.5 * lf2m - lfm + m * kMinusLn2);
  if (m != 0) cnorm = cnorm * kSqrt2;
  double sm;
  if (s == 0.0)
    sm = m == 0 ? 1.0 : s;
  else
    sm = ipow(s, m);
  p[0] = cnorm * sm;
  p[1] = cnorm * sm * c * std::sqrt(2.0 * m + 1.0);
  for (int n = m + 2; n <= L; ++n) {
    const double a = static_cast<double>((n + m) * (n - m));
    const double b = static_cast<double>((n + m - 1) * (n - m - 1));
    p[n - m] = (2.0 * n - 1.0) / std::sqrt(a) * p[n - m - 1] * c - std::sqrt(b / a) * p[n - m - 2];
  }
}

void pole_p1_over_s(int L, double c, double* p) {
  // The order-1 recursion with c = 1 from P(1,1)/s = 1 and P(2,1)/s = sqrt(3).
  const int m = 1;
  p[0] = 1.0;
  if (L >= 1) p[1] = std::sqrt(3.0);
  for (int n = m + 2; n <= L + 1; ++n) {
    const double a = static_cast<double>((n + m) * (n - m));
    const double b = static_cast<double>((n + m - 1) * (n - m - 1));
    p[n - m] = (2.0 * n - 1.0) / std::sqrt(a) * p[n - m - 1] - std::sqrt(b / a) * p[n - m - 2];
  }
  if (c < 0.0)
    for (int k = 1; k <= L; k += 2) p[k] = -p[k];  // even degrees change sign
}

void mkdlf_f(int m, int L, double s, double c, double* p) {
  // Near a pole (n c P(n,m) - sqrt((n+m)(n-m)) P(n-1,m)) / s divides the
  // rounding error of a difference of order 1 by the sine: for order 0 the
  // error is about n eps / |s| while the true value is about |s| n(n+1)/2.
  // The two are equal near |s| = sqrt(eps), so below 2^-26 the limits are
  // closer to the truth than the formula; at 180 degrees (s = 1.2e-16) the
  // formula would give values of order 10 where the derivative is 0.
  if (std::fabs(s) < kPoleSine) {
    if (m == 1) {
      pole_p1_over_s(L, c, p);
      // dP(n,1)/dtheta -> +sqrt(n(n+1)/2) at theta = 0 and
      // (-1)^n sqrt(n(n+1)/2) at 180 degrees, the negative of P/s there.
      if (c < 0.0)
        for (int k = 0; k <= L; ++k) p[k] = -p[k];
    } else {
      for (int k = 0; k <= L; ++k) p[k] = 0.0;
    }
    return;
  }
  mklf_f(m, L, s, c, p);
  if (L < m) return;
  for (int n = L; n >= m; --n) {
    if (n > m) {
      const double a = static_cast<double>((n + m) * (n - m));
      p[n - m] = (n * c * p[n - m] - std::sqrt(a) * p[n - m - 1]) / s;
    } else {
      p[0] = m * c * p[0] / s;
    }
  }
}

}  // namespace zavik_30
