// B-spline interval search, evaluation and basis, proven against identities,
// closed-form polynomials, numerical derivatives and a plain linear search.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "extract_slatec/dbspvn.h"
#include "extract_slatec/dbvalu.h"
#include "extract_slatec/dintrv.h"
#include "zavik_30/model.h"
#include "textio/stop.h"
#include "support.h"

using namespace extract_slatec;

namespace {

class ModelKnots : public ::testing::Test {
 protected:
  void SetUp() override {
    int nk = 0;
    bc_.assign(zavik_30::kCoefCapacity, 0.0);
    zavik_30::init_zavik_30(nk, bc_.data());
    t_ = zavik_30::tkg;
  }
  // Interval of x for the basis routines (6..28).
  int interval(double x) const {
    int hint = 1, ileft = 0, ipos = 0;
    dintrv(t_, 29, x, hint, ileft, ipos);
    return ipos == 0 ? ileft : 28;
  }
  std::vector<double> samples() const {
    std::vector<double> xs;
    for (int i = 0; i <= 400; ++i) xs.push_back(std::min(t_[33], t_[0] + (t_[33] - t_[0]) * i / 400.0));
    for (int k = 5; k <= 28; ++k) xs.push_back(t_[k]);  // every distinct knot
    return xs;
  }
  std::vector<double> bc_;
  const double* t_ = nullptr;
};

TEST_F(ModelKnots, BasisIsAPartitionOfUnity) {
  for (double x : samples()) {
    const int ileft = interval(x);
    double table[36], work[28];
    dbspvd(t_, 6, 6, x, ileft, 6, table, work);
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
      EXPECT_GE(table[i], 0.0) << x;
      sum += table[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-14) << x;
    for (int m = 1; m < 6; ++m) {
      double dsum = 0.0, scale = 0.0;
      for (int i = 0; i < 6; ++i) {
        dsum += table[m * 6 + i];
        scale += std::fabs(table[m * 6 + i]);
      }
      EXPECT_NEAR(dsum, 0.0, 1e-13 * scale + 1e-300) << x << " column " << m + 1;
    }
  }
}

TEST_F(ModelKnots, SplinesReproducePolynomials) {
  // Greville abscissae as coefficients reproduce t itself.
  std::vector<double> greville(28);
  for (int i = 0; i < 28; ++i) {
    double s = 0.0;
    for (int r = 1; r <= 5; ++r) s += t_[i + r];
    greville[i] = s / 5.0;
  }
  double work[18];
  int hint = 1;
  for (double x : samples()) {
    EXPECT_NEAR(dbvalu(t_, greville.data(), 28, 6, 0, x, hint, work), x, 1e-14) << x;
    EXPECT_NEAR(dbvalu(t_, greville.data(), 28, 6, 1, x, hint, work), 1.0, 1e-13) << x;
    EXPECT_NEAR(dbvalu(t_, greville.data(), 28, 6, 2, x, hint, work), 0.0, 1e-11) << x;
  }
  // A polynomial of degree 5 and all its derivatives.
  const std::vector<double> a = {0.3, -1.2, 0.7, 0.05, -0.02, 0.003};
  const auto c = testsupport::poly_spline(a);
  for (double x : samples()) {
    for (int d = 0; d <= 5; ++d) {
      const double want = testsupport::poly_value(a, d, x);
      const double got = dbvalu(t_, c.data(), 28, 6, d, x, hint, work);
      EXPECT_NEAR(got, want, 1e-10 * (1.0 + std::fabs(want))) << "x=" << x << " d=" << d;
    }
  }
  // All coefficients 1: the constant 1 and zero derivatives.
  std::vector<double> ones(28, 1.0);
  for (double x : samples()) {
    EXPECT_NEAR(dbvalu(t_, ones.data(), 28, 6, 0, x, hint, work), 1.0, 1e-14);
    for (int d = 1; d < 6; ++d) EXPECT_NEAR(dbvalu(t_, ones.data(), 28, 6, d, x, hint, work), 0.0, 1e-9);
  }
}

TEST_F(ModelKnots, BasisDerivativesAgreeWithDifferencesAndWithDbvalu) {
  double work[28], work3[18];
  for (double x : {-4.9, -3.3, -0.2, 0.25, 1.7, 3.0, 4.6, 6.4}) {
    const int ileft = interval(x);
    double table[36];
    dbspvd(t_, 6, 6, x, ileft, 6, table, work);
    // Centred differences of the values (x is inside the interval).
    const double h = 1e-5;
    double up[36], down[36];
    dbspvd(t_, 6, 1, x + h, ileft, 6, up, work);
    dbspvd(t_, 6, 1, x - h, ileft, 6, down, work);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(table[6 + i], (up[i] - down[i]) / (2 * h), 1e-6) << x;
    // Column m is the (m-1)-th derivative of the unit expansion of B(ileft-6+i).
    for (int i = 1; i <= 6; ++i) {
      std::vector<double> unit(28, 0.0);
      unit[ileft - 6 + i - 1] = 1.0;
      int hint = 1;
      for (int m = 1; m <= 6; ++m) {
        const double want = dbvalu(t_, unit.data(), 28, 6, m - 1, x, hint, work3);
        EXPECT_NEAR(table[(m - 1) * 6 + (i - 1)], want, 1e-9 * (1.0 + std::fabs(want))) << x;
      }
    }
  }
}

TEST_F(ModelKnots, EndsOfTheSpan) {
  double work[28], table[36];
  dbspvd(t_, 6, 1, t_[5], 6, 6, table, work);
  EXPECT_NEAR(table[0], 1.0, 2.3e-16);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(table[i], 0.0);
  // X = T(ILEFT+1) is the limit from the left.
  dbspvd(t_, 6, 1, t_[28], 28, 6, table, work);
  EXPECT_NEAR(table[5], 1.0, 2.3e-16);
  // dbvalu at T(6) uses interval 6, at T(29) the limit from the left.
  std::vector<double> c(28);
  for (int i = 0; i < 28; ++i) c[i] = i + 1.0;
  double w3[18];
  int hint = 1;
  EXPECT_NEAR(dbvalu(t_, c.data(), 28, 6, 0, t_[5], hint, w3), 1.0, 1e-14);
  EXPECT_NEAR(dbvalu(t_, c.data(), 28, 6, 0, t_[28], hint, w3), 28.0, 1e-12);
  // The hint carried over, reset, or left far away gives the same value.
  hint = 1;
  const double a = dbvalu(t_, c.data(), 28, 6, 0, 0.3, hint, w3);
  const double b = dbvalu(t_, c.data(), 28, 6, 0, 0.3, hint, w3);
  int far = 28;
  const double d = dbvalu(t_, c.data(), 28, 6, 0, 0.3, far, w3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, d);
  // The last derivative is constant on an interval.
  hint = 1;
  EXPECT_EQ(dbvalu(t_, c.data(), 28, 6, 5, 0.1, hint, w3), dbvalu(t_, c.data(), 28, 6, 5, 0.4, hint, w3));
}

TEST_F(ModelKnots, DbvaluChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> c(28, 1.0);
  struct Case { int n, k, ideriv; double x; const char* message; };
  const Case cases[] = {
      {28, 0, 0, 0.0, "K DOES NOT SATISFY K.GE.1"},
      {5, 6, 0, 0.0, "N DOES NOT SATISFY N.GE.K"},
      {28, 6, 6, 0.0, "IDERIV DOES NOT SATISFY 0.LE.IDERIV.LT.K"},
      {28, 6, -1, 0.0, "IDERIV DOES NOT SATISFY 0.LE.IDERIV.LT.K"},
      {28, 6, 0, std::nextafter(t_[28], 10.0), "X IS NOT LESS THAN OR EQUAL TO T(N+1)"},
      {28, 6, 0, std::nextafter(t_[5], -10.0), "X IS N0T GREATER THAN OR EQUAL TO T(K)"},
      {28, 6, 0, nan, "X IS N0T GREATER THAN OR EQUAL TO T(K)"},
  };
  for (const auto& cs : cases) {
    auto o = testsupport::run_child([&] {
      double w[18];
      int hint = 1;
      dbvalu(t_, c.data(), cs.n, cs.k, cs.ideriv, cs.x, hint, w);
    });
    EXPECT_EQ(o.status, textio::kErrorStatus) << cs.message;
    EXPECT_EQ(o.out, testsupport::level1_report("DBVALU", cs.message));
  }
  // All of T(K)..T(N+1) equal (t(3) = t(4) = 1): no left limit at that point.
  auto o = testsupport::run_child([] {
    const double t[] = {0, 1, 1, 1, 2, 3};
    const double coef[] = {1, 2, 3};
    double w[9];
    int hint = 1;
    dbvalu(t, coef, 3, 3, 0, 1.0, hint, w);
  });
  EXPECT_EQ(o.out, testsupport::level1_report("DBVALU", "A LEFT LIMITING VALUE CANNOT BE OBTAINED AT T(K)"));
}

TEST_F(ModelKnots, DbspvnAndDbspvdChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { int which; double x; int a; int b; const char* routine; const char* message; };
  // which 0: dbspvn(jhigh = a, index = b); 1: dbspvd(nderiv = a, ldvnik = b)
  const Case cases[] = {
      {0, 0.1, 7, 1, "DBSPVN", "JHIGH DOES NOT SATISFY 1.LE.JHIGH.LE.K"},
      {0, 0.1, 0, 1, "DBSPVN", "JHIGH DOES NOT SATISFY 1.LE.JHIGH.LE.K"},
      {0, 0.1, 3, 3, "DBSPVN", "INDEX IS NOT 1 OR 2"},
      {0, 0.6, 3, 1, "DBSPVN", "X DOES NOT SATISFY T(ILEFT).LE.X.LE.T(ILEFT+1)"},
      {0, nan, 3, 1, "DBSPVN", "X DOES NOT SATISFY T(ILEFT).LE.X.LE.T(ILEFT+1)"},
      {1, 0.1, 0, 6, "DBSPVD", "NDERIV DOES NOT SATISFY 1.LE.NDERIV.LE.K"},
      {1, 0.1, 7, 6, "DBSPVD", "NDERIV DOES NOT SATISFY 1.LE.NDERIV.LE.K"},
      {1, 0.1, 2, 5, "DBSPVD", "LDVNIK DOES NOT SATISFY LDVNIK.GE.K"},
      // A point a little beyond the interval is found by dbspvn under its own name.
      {1, std::nextafter(t_[16], 10.0), 2, 6, "DBSPVN", "X DOES NOT SATISFY T(ILEFT).LE.X.LE.T(ILEFT+1)"},
  };
  for (const auto& cs : cases) {
    auto o = testsupport::run_child([&] {
      double b[64], w[28];
      int jcur = 0;
      if (cs.which == 0)
        dbspvn(t_, cs.a, 6, cs.b, cs.x, 16, b, w, jcur);
      else
        dbspvd(t_, 6, cs.a, cs.x, 16, cs.b, b, w);
    });
    EXPECT_EQ(o.out, testsupport::level1_report(cs.routine, cs.message)) << cs.message;
    EXPECT_EQ(o.status, textio::kErrorStatus);
  }
  auto o = testsupport::run_child([&] {
    double b[8], w[12];
    int jcur = 0;
    dbspvn(t_, 1, 0, 1, 0.1, 16, b, w, jcur);
  });
  EXPECT_EQ(o.out, testsupport::level1_report("DBSPVN", "K DOES NOT SATISFY K.GE.1"));
}

TEST_F(ModelKnots, DbspvnStagesAndTableLayout) {
  const double x = 0.3;
  double staged[6], once[6], w1[12], w2[12];
  int j1 = 0, j2 = 0;
  dbspvn(t_, 3, 6, 1, x, 16, staged, w1, j1);
  dbspvn(t_, 5, 6, 2, x, 16, staged, w1, j1);
  dbspvn(t_, 5, 6, 1, x, 16, once, w2, j2);
  EXPECT_EQ(j1, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(staged[i], once[i]);
  // Order 1: the single B-spline of the interval is 1.
  double one[1], w[2];
  int jc = 0;
  dbspvn(t_, 1, 1, 1, x, 16, one, w, jc);
  EXPECT_EQ(one[0], 1.0);
  // Rows beyond K of a taller table are left alone.
  double tall[8 * 3], work[28];
  for (double& v : tall) v = -7.0;
  dbspvd(t_, 6, 3, x, 16, 8, tall, work);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(tall[m * 8 + 6], -7.0);
    EXPECT_EQ(tall[m * 8 + 7], -7.0);
  }
  double narrow[6 * 3];
  dbspvd(t_, 6, 3, x, 16, 6, narrow, work);
  for (int m = 0; m < 3; ++m)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tall[m * 8 + i], narrow[m * 6 + i]);
}

// dintrv against a plain linear search, on tables with repeated values and
// from every hint.
TEST(Dintrv, AgreesWithLinearSearch) {
  const std::vector<std::vector<double>> tables = {
      {0, 0, 0, 1, 2, 2, 2, 3, 4, 5, 5, 5, 5, 6},
      {1, 1, 1, 1},
      {-3, -1, 0.5, 0.5, 0.5, 2, 7, 7, 9, 11, 12, 12, 13, 20, 21, 22, 22, 22},
      {4},
      {1, 2},
  };
  std::mt19937 gen(5);
  for (const auto& t : tables) {
    const int nt = static_cast<int>(t.size());
    std::vector<double> xs(t.begin(), t.end());
    std::uniform_real_distribution<double> u(t.front() - 2, t.back() + 2);
    for (int i = 0; i < 60; ++i) xs.push_back(u(gen));
    for (double x : xs) {
      int want_ipos, want_left;
      if (x < t[0]) {
        want_ipos = -1;
        want_left = 1;
      } else if (x >= t[nt - 1]) {
        want_ipos = 1;
        want_left = nt;
      } else {
        want_ipos = 0;
        want_left = 1;
        for (int i = 1; i <= nt; ++i)
          if (t[i - 1] <= x) want_left = i;
      }
      std::vector<int> hints;
      for (int h = 1; h <= nt + 1; ++h) hints.push_back(h);
      hints.insert(hints.end(), {0, -5, 2147483647, -2147483647 - 1});  // clamped into the table
      for (int hint0 : hints) {
        int hint = hint0, ileft = 0, ipos = 0;
        dintrv(t.data(), nt, x, hint, ileft, ipos);
        EXPECT_EQ(ipos, want_ipos) << "x=" << x << " hint=" << hint0;
        EXPECT_EQ(ileft, want_left) << "x=" << x << " hint=" << hint0;
        if (ipos == 0) {
          EXPECT_EQ(hint, ileft);
        }
      }
    }
  }
}

// The fifth derivative of a spline of order 6 is constant between knots;
// at an interior knot dbvalu takes the interval to its right.
TEST_F(ModelKnots, DbvaluIsRightContinuousAtInteriorKnots) {
  std::vector<double> c(28);
  for (int i = 0; i < 28; ++i) c[i] = 1000.0 * std::sin(1.7 * i + 0.2 * i * i);
  double work[18];
  for (int k = 6; k <= 27; ++k) {
    const double x = t_[k], h = 1e-7;
    int hint = 1;
    const double at = dbvalu(t_, c.data(), 28, 6, 5, x, hint, work);
    const double right = dbvalu(t_, c.data(), 28, 6, 5, x + h, hint, work);
    const double left = dbvalu(t_, c.data(), 28, 6, 5, x - h, hint, work);
    ASSERT_GT(std::fabs(right - left), 1e-3 * std::fabs(right)) << k;  // a real jump
    EXPECT_NEAR(at, right, 1e-9 * std::fabs(right)) << "knot " << k;
  }
}

// Results to the bit where the order of operations is fixed: basis values
// and derivatives at one point, and spline values and derivatives inside,
// at a knot interval's edge and near the ends.
TEST_F(ModelKnots, GoldenValuesToTheBit) {
  double table[36], work[28];
  dbspvd(t_, 6, 3, 1.2345, 18, 6, table, work);
  const double basis[18] = {
      0x1.539f132161d29p-12, 0x1.121097428b2e3p-4,  0x1.ca9d0cf2f2e4dp-2, 0x1.b5e8f6fa87244p-2,
      0x1.d36effdec646ap-5,  0x1.98740a10530a3p-13, -0x1.979fc7b2a83c5p-8, -0x1.a751042b5a6a6p-2,
      -0x1.8ede1ff026fdcp-1, 0x1.a685ce5516527p-1,  0x1.7a22b0c574a03p-2, 0x1.0f5d6eb4706bap-8,
      0x1.8764ffd622ffcp-4,  0x1.c9ec4eb88e35ap+0,  -0x1.0160dcb790118p+1, -0x1.a82af70753f67p+0,
      0x1.b682b6c477a33p+0,  0x1.2075afc0c1091p-4};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(table[i], basis[i]) << i;
  std::vector<double> c(28);
  for (int i = 0; i < 28; ++i) c[i] = 1000.0 * (i % 5) - 37.5 * i;
  const double values[9] = {0x1.97206601ceea3p+9, -0x1.60404fd8c32f4p+14, 0x1.38a88bb60771ep+20,
                            0x1.78dede7306ca3p+10, -0x1.3bf4650cf6f2cp+9, -0x1.da3d4bbce5c8p+19,
                            0x1.0db286df38a8ap+8,  0x1.84debf483e911p+15, -0x1.7e0b23b0b9c3p+22};
  double w[18];
  int hint = 1, e = 0;
  for (double x : {-4.9, 1.2345, 6.4})
    for (int d : {0, 2, 5}) {
      EXPECT_EQ(dbvalu(t_, c.data(), 28, 6, d, x, hint, w), values[e]) << x << " d=" << d;
      ++e;
    }
}

}  // namespace
