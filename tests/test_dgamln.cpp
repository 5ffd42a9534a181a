// Logarithm of the gamma function: table, series and domain.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dgamln.h"
#include "machine.h"

using extract_slatec::dgamln;

namespace {

TEST(Dgamln, TableOfFactorials) {
  int ierr = -1;
  EXPECT_EQ(dgamln(1.0, ierr), 0.0);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(dgamln(2.0, ierr), 0.0);
  EXPECT_EQ(dgamln(3.0, ierr), 0.6931471805599453);
  EXPECT_EQ(dgamln(100.0, ierr), 359.1342053695754);
  // ln((n-1)!) from the sum of logarithms, for every whole argument used.
  double lf = 0.0;
  for (int n = 2; n <= 100; ++n) {
    lf += std::log(static_cast<double>(n - 1));
    EXPECT_NEAR(dgamln(n, ierr), lf, 1e-13 * lf + 1e-300) << n;
  }
  // Exact small factorials: ln(5!) = ln 120.
  EXPECT_NEAR(dgamln(6.0, ierr), std::log(120.0), 4e-16);
}

TEST(Dgamln, Series) {
  int ierr = -1;
  struct { double z, value, tol; } cases[] = {
      {101.0, 363.739375555563, 1e-12},   {100.5, 361.435540467778, 1e-12},
      {0.5, 0.5723649429247001, 2e-15},   {0.001, 6.90717888538385, 1e-13},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(dgamln(c.z, ierr), c.value, c.tol) << c.z;
    EXPECT_EQ(ierr, 0);
  }
  for (double z : {0.01, 0.3, 1.5, 2.25, 6.9, 7.0 + 1e-9, 13.7, 55.5, 250.0, 1e5}) {
    const double want = std::lgamma(z);
    EXPECT_NEAR(dgamln(z, ierr), want, 2e-14 * std::fabs(want) + 1e-15) << z;
  }
  // Just above a whole number: the series, close to ln Gamma(1) = 0.
  EXPECT_NEAR(dgamln(1.0 + 0x1p-52, ierr), 0.0, 1e-15);
}

TEST(Dgamln, Domain) {
  for (double z : {0.0, -1.0, -3.5, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
    int ierr = 0;
    EXPECT_EQ(dgamln(z, ierr), extract_slatec::d1mach(2)) << z;
    EXPECT_EQ(ierr, 1) << z;
  }
}

}  // namespace
