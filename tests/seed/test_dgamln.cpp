// Logarithm of the gamma function: table, series and domain.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "extract_slatec/dgamln.h"
#include "extract_slatec/machine.h"

using extract_slatec::dgamln;

namespace {

// Checks the log-gamma function against three kinds of reference: exact doubles for the whole
// arguments 1 to 100, std::lgamma or known values within a tolerance elsewhere, and stored bit
// patterns that pin the rounding. The status comes back through the reference argument ierr, 0 for
// a valid argument and 1 for one outside the domain. The tests share no state; each sets ierr to a
// value the first checked call has to change.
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
    // Adding ln(n-1) before the check makes lf equal ln((n-1)!): at n = 4 it holds ln 1 + ln 2 +
    // ln 3 = ln 6.
    lf += std::log(static_cast<double>(n - 1));
    // The tolerance grows with lf because the running sum gathers rounding error; at n = 2 the sum
    // is 0 and only the 1e-300 is left.
    EXPECT_NEAR(dgamln(n, ierr), lf, 1e-13 * lf + 1e-300) << n;
  }
  // Exact small factorials: ln(5!) = ln 120.
  EXPECT_NEAR(dgamln(6.0, ierr), std::log(120.0), 4e-16);
}

TEST(Dgamln, Series) {
  int ierr = -1;
  // 101 is the first whole argument past the 100 table entries, so its value is ln(100!). Near
  // zero the result approaches -ln z: for 0.001 that is 6.9078, close to the 6.9072 listed.
  struct { double z, value, tol; } cases[] = {
      {101.0, 363.739375555563, 1e-12},   {100.5, 361.435540467778, 1e-12},
      {0.5, 0.5723649429247001, 2e-15},   {0.001, 6.90717888538385, 1e-13},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(dgamln(c.z, ierr), c.value, c.tol) << c.z;
    EXPECT_EQ(ierr, 0);
  }
  // 7.0 + 1e-9 lies just off a whole number and must not be taken for the table argument 7.
  for (double z : {0.01, 0.3, 1.5, 2.25, 6.9, 7.0 + 1e-9, 13.7, 55.5, 250.0, 1e5}) {
    const double want = std::lgamma(z);
    // ln Gamma is negative between 1 and 2, about -0.12 at 1.5, so the relative part needs fabs;
    // the added 1e-15 covers results near zero.
    EXPECT_NEAR(dgamln(z, ierr), want, 2e-14 * std::fabs(want) + 1e-15) << z;
  }
  // Just above a whole number: the series, close to ln Gamma(1) = 0.
  EXPECT_NEAR(dgamln(1.0 + 0x1p-52, ierr), 0.0, 1e-15);
}

TEST(Dgamln, Domain) {
  // NaN needs its own case because a check such as z <= 0 is false for it.
  for (double z : {0.0, -1.0, -3.5, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
    int ierr = 0;
    EXPECT_EQ(dgamln(z, ierr), extract_slatec::d1mach(2)) << z;
    EXPECT_EQ(ierr, 1) << z;
  }
}

// Every entry of the table is the double nearest to ln((n-1)!) (computed
// for this test with 80-digit decimal logarithms), and values off the table
// stay what the fixed order of operations gives.
TEST(Dgamln, TableEntriesAreCorrectlyRoundedAndSeriesValuesFixed) {
  // Hexadecimal literals give each double exactly, with no decimal conversion to round. Entry n-1
  // holds ln((n-1)!), so the first two are ln 0! = ln 1! = 0 and the third is ln 2.
  static const double exact[100] = {
      0x0.0p+0, 0x0.0p+0, 0x1.62e42fefa39efp-1, 0x1.cab0bfa2a2002p+0,
      0x1.96ca77c922cf9p+1, 0x1.326643c4479c9p+2, 0x1.a51273acf01cap+2, 0x1.10ce1f32dcc30p+3,
      0x1.5358e82fcb70dp+3, 0x1.99a8921a7f7cfp+3, 0x1.e357590954d15p+3, 0x1.180973f3a8d74p+4,
      0x1.3fcba16d50143p+4, 0x1.68d5a9c3b32cep+4, 0x1.930f3df162a42p+4, 0x1.be636a63fd346p+4,
      0x1.eabff061f1a84p+4, 0x1.0c0a63f2f353ap+5, 0x1.2329df2d5ee52p+5, 0x1.3ab8153363985p+5,
      0x1.52af57aed77bep+5, 0x1.6b0a8643472a9p+5, 0x1.83c4faba84f06p+5, 0x1.9cda78b856a45p+5,
      0x1.b6472034e8d14p+5, 0x1.d007622cd65e7p+5, 0x1.ea17f717c6794p+5, 0x1.023aeb67e4fefp+6,
      0x1.0f8f18d330240p+6, 0x1.1d07353917231p+6, 0x1.2aa208b59d0e5p+6, 0x1.385e6fd9e5a40p+6,
      0x1.463b59b942084p+6, 0x1.5437c633ace4ap+6, 0x1.6252c474896bap+6, 0x1.708b719e11658p+6,
      0x1.7ee0f79b26758p+6, 0x1.8d528c1243d96p+6, 0x1.9bdf6f75257a3p+6, 0x1.aa86ec2969812p+6,
      0x1.b94855c702ba2p+6, 0x1.c8230869ca105p+6, 0x1.d7166813e12eep+6, 0x1.e621e01eeba4fp+6,
      0x1.f544e2ba69cf1p+6, 0x1.023f743addd9fp+7, 0x1.09e7b7ea41ea9p+7, 0x1.119afe762626bp+7,
      0x1.19590c853a559p+7, 0x1.2121a930c6ec3p+7, 0x1.28f49ddeb1f31p+7, 0x1.30d1b61e86335p+7,
      0x1.38b8bf8931ddbp+7, 0x1.40a989a33a6cdp+7, 0x1.48a3e5c12af19p+7, 0x1.50a7a6ee08711p+7,
      0x1.58b4a1d39da73p+7, 0x1.60caaca474746p+7, 0x1.68e99f0757979p+7, 0x1.711152043b2c4p+7,
      0x1.79419ff26dc59p+7, 0x1.817a6467f6fb9p+7, 0x1.89bb7c2a0aea1p+7, 0x1.9204c51e7c761p+7,
      0x1.9a561e3e1a4bdp+7, 0x1.a2af6787e4609p+7, 0x1.ab1081f509726p+7, 0x1.b3794f6d9d7afp+7,
      0x1.bbe9b2bdfb621p+7, 0x1.c4618f8cc56f7p+7, 0x1.cce0ca5179100p+7, 0x1.d567484b8b7b6p+7,
      0x1.ddf4ef7a05a70p+7, 0x1.e689a69396befp+7, 0x1.ef2554ff15148p+7, 0x1.f7c7e2cc66183p+7,
      0x1.00389c56e3462p+8, 0x1.04909ff8b652bp+8, 0x1.08ebf13dbf263p+8, 0x1.0d4a85602b129p+8,
      0x1.11ac51df8932ap+8, 0x1.16114c7e34736p+8, 0x1.1a796b3ede1acp+8, 0x1.1ee4a46236d3ep+8,
      0x1.2352ee64b46d5p+8, 0x1.27c43ffc72962p+8, 0x1.2c3890172d057p+8, 0x1.30afd5d851956p+8,
      0x1.352a089728f1bp+8, 0x1.39a71fdd14947p+8, 0x1.3e271363e0df7p+8, 0x1.42a9db142a36ap+8,
      0x1.472f6f03d410cp+8, 0x1.4bb7c77491066p+8, 0x1.5042dcd27af64p+8, 0x1.54d0a7b2ba658p+8,
      0x1.596120d23c4ecp+8, 0x1.5df4411475a1cp+8, 0x1.628a018233bedp+8, 0x1.67225b4879462p+8,
  };
  int ierr = -1;
  for (int n = 1; n <= 100; ++n) EXPECT_EQ(dgamln(n, ierr), exact[n - 1]) << n;
  // These compare for equality, so even an equally accurate reordering of the arithmetic can fail
  // here while the tolerance checks above still pass.
  struct { double z, value; } golden[] = {{0.5, 0x1.250d048e7a1b3p-1}, {7.3, 0x1.c97712336d05fp+2},
                                          {100.5, 0x1.696f7f9481308p+8}, {150.25, 0x1.2ca178f6d1adep+9},
                                          {1e10, 0x1.9a43710f467c1p+37}};
  for (const auto& g : golden) EXPECT_EQ(dgamln(g.z, ierr), g.value) << g.z;
}

// +infinity has the limit +infinity, a valid result; NaN is never valid.
TEST(Dgamln, Infinity) {
  int ierr = -1;
  // Equality works for infinities, whereas a tolerance check would subtract them and get NaN.
  EXPECT_EQ(dgamln(HUGE_VAL, ierr), HUGE_VAL);
  EXPECT_EQ(ierr, 0);
  dgamln(std::numeric_limits<double>::quiet_NaN(), ierr);
  EXPECT_EQ(ierr, 1);
}

}  // namespace
