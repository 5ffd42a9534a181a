// Design rows and forward evaluation against independent facts: the rows
// are the gradient of the potential, the derivative rows the time
// derivative of the field rows, the static and time-dependent factors agree,
// and the errors stop with their texts.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "zavik_30/calendar.h"
#include "extract_slatec/dbspvn.h"
#include "zavik_30/forward.h"
#include "zavik_30/loader.h"
#include "zavik_30/model.h"
#include "zavik_30/rows.h"
#include "textio/stop.h"
#include "support.h"
#include "zavik/core/bspline.h"
#include "zavik/model/cof_file.h"
#include "zavik/synthesis/design.h"
#include "zavik/model/spline_model.h"

using namespace zavik_30;

namespace {

double factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    bc_.assign(kCoefCapacity, 0.0);
    init_zavik_30(nk_, bc_.data());
    yong = 'y';  // the tests hand their own coefficients
  }
  // Every Gauss coefficient a polynomial in time (the fixture re-initialises
  // the model to find the knots, so the switch is set after it).
  void use_poly_model() {
    std::vector<double> model = testsupport::poly_model();
    std::copy(model.begin(), model.end(), bc_.begin());
    yong = 'y';
  }
  // Every Gauss coefficient constant in time, with value gauss_[q-1].
  void constant_model() {
    gauss_.clear();
    for (int q = 1; q <= 360; ++q) {
      const int n = static_cast<int>(std::sqrt(static_cast<double>(q)));
      const double v = 3.0e4 / std::pow(1.7, n) * std::cos(1.9 * q + 0.3);
      gauss_.push_back(v);
      for (int i = 1; i <= 28; ++i) bc_[spline_entry(q, i) - 1] = v;
    }
  }
  // The potential a sum (a/r)^(n+1) (g cos m phi + h sin m phi) P(n,m), from
  // the standard library's Legendre functions.
  double potential(double theta_deg, double phi_deg, double r, int nmax) const {
    const double a = 3485.0, x = std::cos(theta_deg * M_PI / 180.0), phi = phi_deg * M_PI / 180.0;
    double v = 0.0;
    for (int n = 1; n <= nmax; ++n)
      for (int m = 0; m <= n; ++m) {
        const double p = std::sqrt((m ? 2.0 : 1.0) * factorial(n - m) / factorial(n + m)) *
                         std::assoc_legendre(n, m, x);
        const double g = gauss_[gauss_number(n, m, 'g') - 1];
        const double h = m ? gauss_[gauss_number(n, m, 'h') - 1] : 0.0;
        v += a * std::pow(a / r, n + 1) * (g * std::cos(m * phi) + h * std::sin(m * phi)) * p;
      }
    return v;
  }
  std::vector<double> row(int component, double colat, double lon, double r, double epoch,
                          char mode = 'i') {
    double day = 0;
    dy2mjd(epoch, day);
    const double pos[4] = {colat, lon, r, day};
    std::vector<double> out(nk_, -1.0);
    sub_zavik_30(mode, component, nk_, bc_.data(), pos, out.data());
    return out;
  }
  std::vector<double> bc_, gauss_;
  int nk_ = 0;
};

TEST_F(Rows, FieldIsMinusTheGradientOfThePotential) {
  constant_model();
  const int nmax = 18;
  struct P { double colat, lon, r; } points[] = {
      {30.0, 40.0, 3485.0}, {91.5, 200.0, 4000.0}, {150.0, -75.0, 6371.2}, {5.0, 300.0, 3700.0}};
  for (const auto& p : points) {
    double x, y, z, f;
    forward_zavik_30_reference(nk_, bc_.data(), p.colat, p.lon, p.r, 2006.3, x, y, z, f);
    const double hd = 1e-4, hr = 1e-3, rad = M_PI / 180.0;
    const double dv_dtheta = (potential(p.colat + hd, p.lon, p.r, nmax) - potential(p.colat - hd, p.lon, p.r, nmax)) /
                             (2 * hd * rad);
    const double dv_dphi = (potential(p.colat, p.lon + hd, p.r, nmax) - potential(p.colat, p.lon - hd, p.r, nmax)) /
                           (2 * hd * rad);
    const double dv_dr = (potential(p.colat, p.lon, p.r + hr, nmax) - potential(p.colat, p.lon, p.r - hr, nmax)) / (2 * hr);
    const double scale = f;
    EXPECT_NEAR(x, dv_dtheta / p.r, 1e-6 * scale) << p.colat;
    EXPECT_NEAR(y, -dv_dphi / (p.r * std::sin(p.colat * rad)), 1e-6 * scale) << p.colat;
    EXPECT_NEAR(z, dv_dr, 1e-6 * scale) << p.colat;
    EXPECT_EQ(f, std::sqrt((x * x + y * y) + z * z));
  }
}

TEST_F(Rows, DerivativeRowsAreTimeDerivativesOfFieldRows) {
  use_poly_model();
  for (double epoch : {2001.3, 2005.0, 2008.77}) {
    for (int d = 1; d <= 3; ++d) {
      const double h = 1e-3;  // in years of model time
      idrvg = d;
      double dx, dy, dz, df;
      forward_zavik_30_reference(nk_, bc_.data(), 62.0, 33.0, 5000.0, epoch, dx, dy, dz, df);
      idrvg = d - 1;
      double e[2][3];
      for (int s = 0; s < 2; ++s) {
        // Shift the day number by +-h model years.
        double day = 0;
        dy2mjd(epoch, day);
        double shifted = 0;
        mjd2dy(day + (s ? h : -h) * 365.25, shifted);
        double f;
        forward_zavik_30_reference(nk_, bc_.data(), 62.0, 33.0, 5000.0, shifted, e[s][0], e[s][1], e[s][2], f);
      }
      const double fd[3] = {(e[1][0] - e[0][0]) / (2 * h), (e[1][1] - e[0][1]) / (2 * h), (e[1][2] - e[0][2]) / (2 * h)};
      const double got[3] = {dx, dy, dz};
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], fd[c], 1e-5 * (std::fabs(fd[c]) + 1.0)) << "d=" << d << " epoch " << epoch;
    }
  }
  idrvg = 0;
}

TEST_F(Rows, ContributionModeSumsToTheComponent) {
  use_poly_model();
  for (int c = 1; c <= 3; ++c) {
    const auto r = row(c, 48.0, 123.0, 6371.2, 2004.2);
    const auto f = row(c, 48.0, 123.0, 6371.2, 2004.2, 'f');
    double sr = 0.0, sf = 0.0;
    for (int k = 0; k < nk_; ++k) {
      sr = sr + r[k] * bc_[k];
      sf = sf + f[k];
      ASSERT_EQ(f[k], r[k] * bc_[k]);
    }
    EXPECT_EQ(sr, sf);
    double x, y, z, ff;
    forward_zavik_30_reference(nk_, bc_.data(), 48.0, 123.0, 6371.2, 2004.2, x, y, z, ff);
    EXPECT_EQ(sr, c == 1 ? x : c == 2 ? y : z);
  }
}

TEST_F(Rows, SparsePlacementAndTruncation) {
  struct { double epoch; int first; } cases[] = {
      {2005.0, 11},                       // t = 0: interval 16, basis functions 11..16
      {2000.0 + 1e-9, 1},                 // first interval
      {2011.0 + 180.999 / 365.0, 23},     // last interval
  };
  for (const auto& cs : cases) {
    for (int c = 1; c <= 3; ++c) {
      const auto r = row(c, 70.0, 10.0, 3485.0, cs.epoch);
      for (int q = 1; q <= 360; ++q) {
        for (int i = 1; i <= 28; ++i) {
          const bool active = i >= cs.first && i < cs.first + 6;
          const double v = r[spline_entry(q, i) - 1];
          if (!active) {
            ASSERT_EQ(v, 0.0) << q << " " << i;
          }
        }
      }
      // The Y row has no order-0 entries.
      if (c == 2) {
        for (int n = 1; n <= 18; ++n)
          for (int i = 1; i <= 28; ++i) ASSERT_EQ(r[spline_entry(gauss_number(n, 0, 'g'), i) - 1], 0.0);
      }
    }
  }
  iltg = 13;
  for (int c = 1; c <= 3; ++c) {
    const auto r = row(c, 70.0, 10.0, 3485.0, 2007.5);
    for (int k = 5461; k <= 10080; ++k) ASSERT_EQ(r[k - 1], 0.0);
    double any = 0.0;
    for (int k = 1; k <= 5460; ++k) any += std::fabs(r[k - 1]);
    EXPECT_GT(any, 0.0);
  }
}

TEST_F(Rows, PolesAreFiniteAndContinuous) {
  constant_model();
  iltg = 13;
  for (double lon : {0.0, 37.0, 200.0}) {
    double pole[4], near[4];
    forward_zavik_30(nk_, bc_.data(), 0.0, lon, 3485.0, 2007.0, pole[0], pole[1], pole[2], pole[3]);
    forward_zavik_30(nk_, bc_.data(), 1e-7, lon, 3485.0, 2007.0, near[0], near[1], near[2], near[3]);
    for (int c = 0; c < 4; ++c) {
      EXPECT_TRUE(std::isfinite(pole[c]));
      EXPECT_NEAR(pole[c], near[c], 1e-6 * pole[3]) << "north, lon " << lon << " component " << c;
    }
    forward_zavik_30(nk_, bc_.data(), 180.0, lon, 3485.0, 2007.0, pole[0], pole[1], pole[2], pole[3]);
    forward_zavik_30(nk_, bc_.data(), 180.0 - 1e-5, lon, 3485.0, 2007.0, near[0], near[1], near[2], near[3]);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(pole[c], near[c], 1e-4 * pole[3]) << "south, lon " << lon << " " << c;
  }
  // At the north pole the Z row holds order 0 only.
  const auto z = row(3, 0.0, 55.0, 3485.0, 2007.0);
  for (int n = 1; n <= 18; ++n)
    for (int m = 1; m <= n; ++m)
      for (int i = 1; i <= 28; ++i) {
        ASSERT_EQ(z[spline_entry(gauss_number(n, m, 'g'), i) - 1], 0.0);
        ASSERT_EQ(z[spline_entry(gauss_number(n, m, 'h'), i) - 1], 0.0);
      }
}

TEST_F(Rows, StaticRowsShareTheFactorsOfTheTimeDependentRows) {
  // At its own reference radius each block has R(n) = 1, so the static entry
  // of a Gauss coefficient is the factor F and the time-dependent entries are
  // F * V(i).
  const double day = 2920.0;  // interval 21
  double table[36], work[28];
  int nk = 0;
  init_zavik_30(nk, bc_.data());
  const double t = (day - ryg) / 365.25;
  extract_slatec::dbspvd(tkg, 6, 1, t, 21, 6, table, work);
  for (int c = 1; c <= 3; ++c) {
    const double core_pos[4] = {40.0, 75.0, 3485.0, day}, static_pos[4] = {40.0, 75.0, 6371.2, day};
    std::vector<double> core(nk_, 0.0), slice(400, -1.0);
    if (c == 1) xsph_bcore_spl3(6, 34, tkg, 21, 0, ryg, 1, 18, core_pos, core.data());
    if (c == 2) ysph_bcore_spl3(6, 34, tkg, 21, 0, ryg, 1, 18, core_pos, core.data());
    if (c == 3) zsph_bcore_spl3(6, 34, tkg, 21, 0, ryg, 1, 18, core_pos, core.data());
    if (c == 1) xsph_bi(ryg, 1, 18, 1, static_pos, slice.data());
    if (c == 2) ysph_bi(ryg, 1, 18, 1, static_pos, slice.data());
    if (c == 3) zsph_bi(ryg, 1, 18, 1, static_pos, slice.data());
    for (int q = 1; q <= 360; ++q)
      for (int i = 1; i <= 6; ++i) ASSERT_EQ(core[spline_entry(q, 15 + i) - 1], slice[q - 1] * table[i - 1]);
    EXPECT_EQ(slice[360], -1.0);  // nothing past the block
  }
  // Three time terms: F, F t, F t^2; at the reference epoch the powers vanish.
  for (double d : {day, ryg}) {
    const double pos[4] = {40.0, 75.0, 7000.0, d};
    std::vector<double> one(5), three(15);
    zsph_bi(ryg, 2, 2, 1, pos, one.data());
    zsph_bi(ryg, 2, 2, 3, pos, three.data());
    const double tt = (d - ryg) / 365.25;
    for (int q = 0; q < 5; ++q) {
      EXPECT_EQ(three[3 * q], one[q]);
      EXPECT_EQ(three[3 * q + 1], tt * one[q]);
      EXPECT_EQ(three[3 * q + 2], tt * tt * one[q]);
    }
    if (d == ryg) {
      EXPECT_EQ(three[1], 0.0);
    }
  }
  // An empty degree range writes nothing; east rows clear their order-0 terms.
  std::vector<double> s(10, -1.0);
  const double pos[4] = {40.0, 75.0, 7000.0, day};
  xsph_bi(ryg, 19, 18, 1, pos, s.data());
  EXPECT_EQ(s[0], -1.0);
  ysph_bi(ryg, 2, 2, 2, pos, s.data());
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(s[1], 0.0);
}

TEST_F(Rows, StaticPartOnlyForTheFieldAboveTheTimeDependentDegrees) {
  constant_model();
  // iltg above ilg with ilcg = ilg: the static rows run on an empty range.
  iltg = 25;
  double a[4], b[4];
  forward_zavik_30_reference(nk_, bc_.data(), 60.0, 60.0, 6371.2, 2006.0, a[0], a[1], a[2], a[3]);
  iltg = 18;
  forward_zavik_30_reference(nk_, bc_.data(), 60.0, 60.0, 6371.2, 2006.0, b[0], b[1], b[2], b[3]);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(a[c], b[c]);
  // Neither part: an all-zero row and no look at the component number.
  yoncg = 'n';
  const auto r = row(4, 60.0, 60.0, 6371.2, 2006.0);
  for (double v : r) ASSERT_EQ(v, 0.0);
}

TEST_F(Rows, ErrorsStopWithTheirTexts) {
  constant_model();
  const std::string span = "ERROR in sub_zavik_30\ndate outside model time span\n";
  struct Case { double colat, lon, r, epoch; int idrv; std::string out; };
  const Case cases[] = {
      {30, 30, 6371.2, 2000.0, 0, span},
      {30, 30, 6371.2, 2011.0 + 181.0 / 365.0, 0, span},
      {30, 30, 6371.2, 2011.5, 0, span},
      {30, 30, 6371.2, 1999.9, 0, span},
      {30, 30, 6371.2, NAN, 0, span},
      {30, 30, 6371.2, 1e12, 0, span},
      {NAN, 30, 6371.2, 2005.0, 0, "ERROR in sub_zavik_30\nco-latitude is not a finite number\n"},
      {30, HUGE_VAL, 6371.2, 2005.0, 0, "ERROR in sub_zavik_30\nlongitude is not a finite number\n"},
      {30, 30, 0.0, 2005.0, 0, "ERROR in sub_zavik_30\nradius is not a finite number above 0 km\n"},
      {30, 30, -6371.2, 2005.0, 0, "ERROR in sub_zavik_30\nradius is not a finite number above 0 km\n"},
      {30, 30, NAN, 2005.0, 0, "ERROR in sub_zavik_30\nradius is not a finite number above 0 km\n"},
      {NAN, 30, 0.0, 2000.0, 0, span},  // the time span is checked first
      // (3485/r)^20 overflows below about 3485 * 1e-15.4 km.
      {30, 30, 1e-300, 2005.0, 0,
       "ERROR in sub_zavik_30\nradius is too small: the field is not a finite number there\n"},
      {30, 30, 1e-13, 2005.0, 0,
       "ERROR in sub_zavik_30\nradius is too small: the field is not a finite number there\n"},
  };
  for (bool fast : {false, true}) {
    for (const auto& c : cases) {
      auto o = testsupport::run_child([&] {
        double x, y, z, f;
        if (fast)
          forward_zavik_30(nk_, bc_.data(), c.colat, c.lon, c.r, c.epoch, x, y, z, f);
        else
          forward_zavik_30_reference(nk_, bc_.data(), c.colat, c.lon, c.r, c.epoch, x, y, z, f);
      });
      EXPECT_EQ(o.out, c.out) << c.colat << " " << c.lon << " " << c.r << " " << c.epoch;
      EXPECT_EQ(o.status, textio::kErrorStatus);
    }
    // A derivative order beyond the spline order is refused by the basis.
    for (int d : {6, -1, 2147483647}) {
      auto o = testsupport::run_child([&] {
        idrvg = d;
        double x, y, z, f;
        if (fast)
          forward_zavik_30(nk_, bc_.data(), 30, 30, 6371.2, 2005.0, x, y, z, f);
        else
          forward_zavik_30_reference(nk_, bc_.data(), 30, 30, 6371.2, 2005.0, x, y, z, f);
      });
      EXPECT_NE(o.out.find(" *  NDERIV DOES NOT SATISFY 1.LE.NDERIV.LE.K\n"), std::string::npos) << d;
      EXPECT_NE(o.out.find(" ***MESSAGE FROM ROUTINE DBSPVD IN LIBRARY SLATEC.\n"), std::string::npos);
      EXPECT_EQ(o.status, textio::kErrorStatus);
    }
  }
  // A bad component number, once the time-dependent part is on.
  auto o = testsupport::run_child([&] { row(4, 30, 30, 6371.2, 2005.0); });
  EXPECT_EQ(o.out, "ERROR in sub_zavik_30\n");
  EXPECT_EQ(o.status, textio::kErrorStatus);
  o = testsupport::run_child([&] { row(4, 30, 30, 6371.2, 2000.0); });
  EXPECT_EQ(o.out, span);
}

TEST_F(Rows, FirstEvaluationLoadsTheFileOnce) {
  testsupport::TempDir dir;
  std::vector<double> model = testsupport::poly_model();
  testsupport::write_file(dir.file("zavik_30.cof"), testsupport::coef_file_text(model));
  init_zavik_30(nk_, bc_.data());
  const std::string path = dir.file("zavik_30.cof");
  std::fill(nomg, nomg + 100, ' ');
  std::copy(path.begin(), path.end(), nomg);
  double a[4], b[4];
  forward_zavik_30(nk_, bc_.data(), 50, 50, 6371.2, 2006.0, a[0], a[1], a[2], a[3]);
  EXPECT_EQ(yong, 'y');
  for (int k = 0; k < nk_; ++k) ASSERT_EQ(bc_[k], model[k]);
  // A changed file on disk is not read again.
  testsupport::write_file(path, "garbage\n");
  b[0] = b[1] = b[2] = b[3] = 12345.0;
  forward_zavik_30(nk_, bc_.data(), 50, 50, 6371.2, 2006.0, b[0], b[1], b[2], b[3]);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(a[c], b[c]);
  // A missing file stops the first evaluation with the input status.
  init_zavik_30(nk_, bc_.data());
  std::fill(nomg, nomg + 100, ' ');
  const std::string none = dir.file("none.cof");
  std::copy(none.begin(), none.end(), nomg);
  auto o = testsupport::run_child([&] {
    double x, y, z, f;
    forward_zavik_30(nk_, bc_.data(), 50, 50, 6371.2, 2006.0, x, y, z, f);
  });
  EXPECT_EQ(o.status, textio::kInputStatus);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(yong, 'n');
}

// Gauss coefficients that are polynomials of degree 5 in model time: their
// d-th derivatives have closed forms, and a model whose Gauss coefficients
// are those constants (every B-spline coefficient equal, since the basis sums
// to one) gives the d-th derivative of the field independently.
TEST_F(Rows, HighDerivativeOrdersMatchClosedForms) {
  std::vector<std::vector<double>> polys;
  for (int q = 1; q <= 360; ++q) {
    const int n = static_cast<int>(std::sqrt(static_cast<double>(q)));
    const double size = 3.0e4 / std::pow(1.7, n);
    polys.push_back({size * std::cos(q), size * 0.1 * std::sin(2.0 * q), size * 0.01 * std::cos(3.0 * q),
                     size * 1e-3 * std::sin(q + 1.0), size * 1e-3 * std::cos(0.5 * q), size * 1e-3 * std::sin(0.3 * q)});
  }
  for (double epoch : {2001.7, 2005.0, 2010.9}) {
    const double t = testsupport::model_time(epoch);
    for (int d = 4; d <= 5; ++d) {
      for (int q = 1; q <= 360; ++q) {
        const auto c = testsupport::poly_spline(polys[q - 1]);
        for (int i = 1; i <= 28; ++i) bc_[spline_entry(q, i) - 1] = c[i - 1];
      }
      yong = 'y';  // poly_spline re-initialises the model to find the knots
      idrvg = d;
      double got[4], want[4];
      forward_zavik_30_reference(nk_, bc_.data(), 71.0, 250.0, 4200.0, epoch, got[0], got[1], got[2], got[3]);
      double fast[4];
      forward_zavik_30(nk_, bc_.data(), 71.0, 250.0, 4200.0, epoch, fast[0], fast[1], fast[2], fast[3]);
      for (int q = 1; q <= 360; ++q) {
        const double v = testsupport::poly_value(polys[q - 1], d, t);
        for (int i = 1; i <= 28; ++i) bc_[spline_entry(q, i) - 1] = v;
      }
      idrvg = 0;
      forward_zavik_30_reference(nk_, bc_.data(), 71.0, 250.0, 4200.0, epoch, want[0], want[1], want[2], want[3]);
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(got[c], want[c], 1e-7 * want[3]) << "d=" << d << " epoch " << epoch << " component " << c;
        EXPECT_EQ(fast[c], got[c]);
      }
    }
  }
}

// The fifth time derivative of a spline of order 6 is constant on each knot
// interval and jumps at the knots; at a knot the evaluation takes the
// interval to its right. 2005.0 is the interior knot at model time 0.
TEST_F(Rows, AnEpochOnAKnotUsesTheIntervalToItsRight) {
  for (int k = 0; k < 360 * 28; ++k) bc_[k] = 1.0e4 * std::sin(0.37 * k + 0.1 * (k % 28) * (k % 28));
  idrvg = 5;
  const double on = 2005.0, eps = 1e-6;
  double a[3][4];
  for (int s = 0; s < 3; ++s) {
    const double epoch = s == 0 ? on : s == 1 ? on + eps : on - eps;
    forward_zavik_30_reference(nk_, bc_.data(), 50.0, 20.0, 3485.0, epoch, a[s][0], a[s][1], a[s][2], a[s][3]);
  }
  for (int c = 0; c < 3; ++c) {
    const double jump = std::fabs(a[1][c] - a[2][c]);
    ASSERT_GT(jump, 1e-3 * a[0][3]) << c;  // the fixture has a real jump here
    EXPECT_NEAR(a[0][c], a[1][c], 1e-9 * a[0][3]) << c;
  }
  double fx, fy, fz, ff;
  forward_zavik_30(nk_, bc_.data(), 50.0, 20.0, 3485.0, on, fx, fy, fz, ff);
  EXPECT_EQ(fx, a[0][0]);
  EXPECT_EQ(fz, a[0][2]);
  idrvg = 0;
}

// The static block through the full evaluation, with a time-dependent part
// of degrees 1..12 and a static one of 13..ilcg: it runs for the field only,
// starts right after the time-dependent block and stops at min(iltg, ilcg).
// The fast path hands such configurations to the reference path.
TEST_F(Rows, StaticBlockThroughTheFullEvaluation) {
  constant_model();
  ilg = 12;
  ilcg = 16;
  const int first = itg * ilg * (ilg + 2);  // 0-based index of the static block
  // The static coefficients of degrees 13..16, constant, at 6371.2 km.
  int e = first;
  std::vector<double> statics;
  for (int n = 13; n <= 16; ++n)
    for (int m = 0; m <= n; ++m)
      for (int h = 0; h < (m == 0 ? 1 : 2); ++h) {
        statics.push_back(50.0 * std::cos(n + 3.0 * m + h));
        bc_[e++] = statics.back();
      }
  // The same field written as a time-dependent model of degrees 1..16 on the
  // full layout gives the reference (the static part refers to 6371.2 km:
  // scaled to 3485 km by (6371.2/3485)^(n+2)).
  std::vector<double> full(kCoefCapacity, 0.0);
  for (int q = 1; q <= 12 * 14; ++q)
    for (int i = 1; i <= 28; ++i) full[spline_entry(q, i) - 1] = gauss_[q - 1];
  int s = 0;
  for (int n = 13; n <= 16; ++n)
    for (int m = 0; m <= n; ++m)
      for (int h = 0; h < (m == 0 ? 1 : 2); ++h, ++s) {
        const int q = gauss_number(n, m, h ? 'h' : 'g');
        for (int i = 1; i <= 28; ++i)
          full[(q - 1) * 28 + i - 1] = statics[s] * std::pow(6371.2 / 3485.0, n + 2);
      }
  struct { int iltg, top; } cases[] = {{16, 16}, {14, 14}, {25, 16}};
  for (const auto& c : cases) {
    iltg = c.iltg;
    yonlg = 'y';
    double got[4], fast[4];
    forward_zavik_30_reference(nk_, bc_.data(), 37.0, 100.0, 6000.0, 2007.2, got[0], got[1], got[2], got[3]);
    forward_zavik_30(nk_, bc_.data(), 37.0, 100.0, 6000.0, 2007.2, fast[0], fast[1], fast[2], fast[3]);
    // The reference: the full layout with degrees 1..top, time-dependent.
    std::vector<double> saved(bc_);
    std::copy(full.begin(), full.end(), bc_.begin());
    ilg = 18;
    ilcg = 18;
    iltg = c.top;
    yonlg = 'n';
    double want[4];
    forward_zavik_30_reference(nk_, bc_.data(), 37.0, 100.0, 6000.0, 2007.2, want[0], want[1], want[2], want[3]);
    bc_ = saved;
    ilg = 12;
    ilcg = 16;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(got[k], want[k], 1e-9 * want[3]) << "iltg " << c.iltg << " component " << k;
      EXPECT_EQ(fast[k], got[k]) << "iltg " << c.iltg;
    }
    // The row: the static entries of degree 13 start at the block's first
    // entry; entries beyond the top degree stay 0.
    iltg = c.iltg;
    yonlg = 'y';
    const auto z = row(3, 37.0, 100.0, 6000.0, 2007.2);
    EXPECT_NE(z[first], 0.0);
    const int used = c.top * (c.top + 2) - 12 * 14;
    EXPECT_NE(z[first + used - 1], 0.0);
    for (int k = first + used; k < first + 16 * 18 - 12 * 14; ++k) ASSERT_EQ(z[k], 0.0) << k;
  }
  // Not for derivatives: the static block is constant in time.
  iltg = 16;
  yonlg = 'y';
  idrvg = 1;
  const auto z = row(3, 37.0, 100.0, 6000.0, 2007.2);
  for (int k = first; k < first + 16 * 18 - 12 * 14; ++k) ASSERT_EQ(z[k], 0.0) << k;
  idrvg = 0;
  ilg = 18;
  ilcg = 18;
}

// A truncation degree below 1 selects no degree: both paths give zeros.
TEST_F(Rows, TruncationBelowOneGivesZeros) {
  constant_model();
  for (int t : {0, -1, -2, -1000, -2147483647}) {
    iltg = t;
    double r[4] = {1, 1, 1, 1}, f[4] = {1, 1, 1, 1};
    forward_zavik_30_reference(nk_, bc_.data(), 30.0, 30.0, 6371.2, 2006.0, r[0], r[1], r[2], r[3]);
    forward_zavik_30(nk_, bc_.data(), 30.0, 30.0, 6371.2, 2006.0, f[0], f[1], f[2], f[3]);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(r[c], 0.0) << t;
      EXPECT_EQ(f[c], 0.0) << t;
    }
  }
  iltg = 18;
}

}  // namespace

namespace {

// The toolkit's design rows (design_gauss, times the B-splines of the
// coefficient-file layout at the epoch) equal the core library's rows entry
// by entry: the same partial derivatives by another road.
TEST_F(Rows, ToolkitDesignRowsEqualTheCoreRows) {
  const zavik::Model layout = zavik::cof_layout();
  const int ng = 360;
  std::vector<double> dx(ng), dy(ng), dz(ng), basis(6);
  const double places[][4] = {{70.0, 10.0, 3485.0, 2007.5}, {12.5, -150.0, 6371.2, 2001.25}, {133.0, 300.0, 7000.0, 2010.9}};
  for (const auto& p : places) {
    zavik::design_gauss(1, 18, 3485.0, p[2], p[0], p[1], dx.data(), dy.data(), dz.data());
    double day = 0;
    dy2mjd(p[3], day);
    const double t = zavik::model_years(layout, day);
    const int left = zavik::find_interval(layout.knots, 6, t);
    zavik::basis_values(layout.knots, 6, left, t, 0, basis.data());
    const std::vector<double>* want[3] = {nullptr, nullptr, nullptr};
    const auto rx = row(1, p[0], p[1], p[2], p[3]), ry = row(2, p[0], p[1], p[2], p[3]), rz = row(3, p[0], p[1], p[2], p[3]);
    want[0] = &rx;
    want[1] = &ry;
    want[2] = &rz;
    const std::vector<double>* got[3] = {&dx, &dy, &dz};
    double worst = 0.0, scale = 0.0;
    for (int c = 0; c < 3; ++c)
      for (int q = 1; q <= ng; ++q)
        for (int r = 0; r < 6; ++r) {
          const int i = left - 6 + 1 + r + 1;  // 1-based basis function
          const double core = (*want[c])[static_cast<std::size_t>(spline_entry(q, i) - 1)];
          const double mine = (*got[c])[static_cast<std::size_t>(q - 1)] * basis[static_cast<std::size_t>(r)];
          worst = std::max(worst, std::fabs(core - mine));
          scale = std::max(scale, std::fabs(core));
        }
    EXPECT_LT(worst, 1e-12 * scale) << p[0] << " " << p[1];
  }
}

}  // namespace
