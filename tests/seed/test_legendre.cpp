// Schmidt semi-normalised Legendre functions and their co-latitude
// derivatives against closed forms, std::assoc_legendre, centred differences
// and the pole limits.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "zavik_30/legendre.h"
#include "textio/stop.h"
#include "support.h"

using namespace zavik_30;

namespace {

constexpr int L = 18;

double factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

// Independent Schmidt functions: the standard library's associated Legendre
// functions (no Condon-Shortley phase) times the Schmidt factor.
double schmidt(int n, int m, double theta_deg) {
  const double x = std::cos(theta_deg * M_PI / 180.0);
  const double norm = std::sqrt((m == 0 ? 1.0 : 2.0) * factorial(n - m) / factorial(n + m));
  return norm * std::assoc_legendre(n, m, x);
}

std::vector<double> functions(int m, double theta) {
  std::vector<double> p(L + 1);
  mklf_f(m, L, dsind_vl(theta), dcosd_vl(theta), p.data());
  return p;
}

std::vector<double> derivatives(int m, double theta) {
  std::vector<double> p(L + 1);
  mkdlf_f(m, L, dsind_vl(theta), dcosd_vl(theta), p.data());
  return p;
}

TEST(Legendre, ClosedForms) {
  for (double theta : {0.0, 17.0, 45.0, 90.0, 123.4, 179.0, 180.0}) {
    const double s = dsind_vl(theta), c = dcosd_vl(theta);
    double p[L + 1];
    mklf_f(0, 2, s, c, p);
    EXPECT_NEAR(p[0], 1.0, 1e-15);
    EXPECT_NEAR(p[1], c, 1e-15);
    EXPECT_NEAR(p[2], (3 * c * c - 1) / 2, 1e-15);
    mklf_f(1, 2, s, c, p);
    EXPECT_NEAR(p[0], s, 1e-15);
    EXPECT_NEAR(p[1], std::sqrt(3.0) * s * c, 1e-15);
    mklf_f(2, 2, s, c, p);
    EXPECT_NEAR(p[0], std::sqrt(3.0) / 2 * s * s, 1e-15);
    mkdlf_f(0, 2, s, c, p);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_NEAR(p[1], -s, 1e-13);  // the formula divides rounding error by s
  }
  EXPECT_EQ(dsind_vl(90.0), 1.0);
  EXPECT_NEAR(dcosd_vl(90.0), 6.1e-17, 1e-18);
  EXPECT_NEAR(dsind_vl(180.0), 1.2e-16, 1e-17);
}

TEST(Legendre, AgreeWithStandardLibrary) {
  for (double theta : {0.5, 10.0, 33.3, 60.0, 90.0, 111.0, 150.0, 179.5}) {
    for (int m = 0; m <= L; ++m) {
      const auto p = functions(m, theta);
      for (int n = m; n <= L; ++n) EXPECT_NEAR(p[n - m], schmidt(n, m, theta), 1e-13) << n << "," << m << " " << theta;
    }
  }
}

// The derivative equals a centred difference of the functions, for every
// order and degree, also a hair from both poles.
TEST(Legendre, DerivativesAgreeWithCentredDifferences) {
  for (double theta : {1e-4, 0.3, 7.0, 45.0, 89.9, 90.0, 135.0, 179.7, 180.0 - 1e-4}) {
    const double h = std::min(1e-4, theta / 4.0) * (theta > 90 ? std::min(1.0, (180.0 - theta) / 4e-4) : 1.0);
    for (int m = 0; m <= L; ++m) {
      const auto d = derivatives(m, theta);
      const auto up = functions(m, theta + h), down = functions(m, theta - h);
      for (int n = m; n <= L; ++n) {
        const double fd = (up[n - m] - down[n - m]) / (2 * h * M_PI / 180.0);
        EXPECT_NEAR(d[n - m], fd, 2e-6 * (1.0 + std::fabs(fd))) << n << "," << m << " at " << theta;
      }
    }
  }
}

TEST(Legendre, NorthPole) {
  for (int m = 0; m <= L; ++m) {
    const auto p = functions(m, 0.0);
    for (int n = m; n <= L; ++n) {
      if (m == 0) {
        EXPECT_NEAR(p[n], 1.0, 4e-15);
      } else {
        EXPECT_EQ(p[n - m], 0.0);
      }
    }
    std::vector<double> d(L + 1, 99.0);
    mkdlf_f(m, L, 0.0, 1.0, d.data());
    for (int k = 0; k <= L; ++k) {
      if (m == 1) {
        EXPECT_NEAR(d[k], std::sqrt((k + 1.0) * (k + 2.0) / 2.0), 1e-14) << k;
      } else {
        EXPECT_EQ(d[k], 0.0) << m << " " << k;
      }
    }
  }
}

// At 180 degrees the sine is 1.2e-16, not 0: the limits are used, signed for
// the south pole, and they continue the values along the meridian.
TEST(Legendre, SouthPole) {
  for (int m = 0; m <= L; ++m) {
    const auto d = derivatives(m, 180.0);
    const auto near = derivatives(m, 180.0 - 1e-3);
    for (int n = m; n <= L; ++n) {
      double want = 0.0;
      if (m == 1) want = ((n % 2) ? -1.0 : 1.0) * std::sqrt(n * (n + 1) / 2.0);
      EXPECT_NEAR(d[n - m], want, 1e-14) << n << "," << m;
      EXPECT_NEAR(d[n - m], near[n - m], 1e-3 * n * n) << n << "," << m;
    }
  }
}

TEST(Legendre, ShortDegreeRanges) {
  double p[2] = {9, 9};
  mklf_f(3, 3, 0.5, std::sqrt(0.75), p);
  EXPECT_NEAR(p[0], schmidt(3, 3, 30.0), 1e-15);
  EXPECT_NEAR(p[1], schmidt(4, 3, 30.0), 1e-15);  // written even though L = m
  double d[2] = {9, 9};
  mkdlf_f(3, 3, 0.5, std::sqrt(0.75), d);
  EXPECT_NEAR(d[0], 3 * std::sqrt(0.75) * schmidt(3, 3, 30.0) / 0.5, 1e-14);
}

TEST(Legendre, NegativeOrderStops) {
  auto o = testsupport::run_child([] {
    double p[4];
    mklf_f(-1, 2, 0.5, 0.5, p);
    std::printf("RETURNED\n");
  });
  EXPECT_EQ(o.out, "mklf_F: Cannot computes normalisation cst !\n");
  EXPECT_EQ(o.status, textio::kErrorStatus);
}

}  // namespace
