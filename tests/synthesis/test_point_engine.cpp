// The engine for scattered points against the seed programs' reference
// evaluation and the model's plain evaluation: scattered points, poles,
// derivative orders, truncation degrees, shared and distinct epochs, any
// number of threads; and its checks.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zavik_30/calendar.h"
#include "zavik_30/forward.h"
#include "zavik_30/model.h"
#include "support.h"
#include "zavik/core/angles.h"
#include "zavik/core/error.h"
#include "zavik/core/kernels.h"
#include "zavik/model/model_file.h"
#include "zavik/synthesis/grid_engine.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/synthesis/station_engine.h"
#include "zavik/model/shc_file.h"

using namespace testsupport;
using zavik::Error;
using zavik::Evaluation;
using zavik::Model;
using zavik::PointEngine;

namespace {

// A model of the coefficient layout with random B-spline coefficients, and
// the same vector for the seed library.
struct CofFixture {
  std::vector<double> bc;
  Model model;
  TempDir dir;
  CofFixture() {
    std::mt19937 gen(31);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 1; n <= 18; ++n)
      for (int j = 0; j < 2 * n + 1; ++j)
        for (int i = 0; i < 28; ++i) bc.push_back(2e5 / std::pow(1.6, n - 1) * u(gen));
    write_file(dir.file("m.cof"), coef_file_text(bc));
    model = zavik::load_model(dir.file("m.cof"));
  }
};

struct Points {
  std::vector<double> mjd, r, colat, lon;
};

Points scattered(std::size_t n, double from_mjd, double to_mjd, unsigned seed, bool shared_epochs) {
  Points p;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    double th = 180.0 * u(gen);
    if (i % 37 == 0) th = 0.0;
    if (i % 41 == 0) th = 180.0;
    if (i % 43 == 0) th = 90.0;
    p.colat.push_back(th);
    p.lon.push_back(720.0 * u(gen) - 360.0);
    p.r.push_back(i % 3 == 0 ? 3485.0 : 3000.0 + 30000.0 * u(gen));
    p.mjd.push_back(shared_epochs && i % 5 != 0 && i > 0 ? p.mjd.back() : from_mjd + (to_mjd - from_mjd) * u(gen));
  }
  return p;
}

double worst_gap(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                 const std::vector<double>& rx, const std::vector<double>& ry, const std::vector<double>& rz) {
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double f = std::sqrt(rx[i] * rx[i] + ry[i] * ry[i] + rz[i] * rz[i]);
    worst = std::max({worst, std::fabs(x[i] - rx[i]) / f, std::fabs(y[i] - ry[i]) / f, std::fabs(z[i] - rz[i]) / f});
  }
  return worst;
}

TEST(PointEngine, AgreesWithTheSeedReferenceEvaluation) {
  CofFixture fx;
  int nk = 0;
  std::vector<double> bc(zavik_30::kCoefCapacity);
  zavik_30::init_zavik_30(nk, bc.data());
  std::copy(fx.bc.begin(), fx.bc.end(), bc.begin());
  zavik_30::yong = 'y';
  zavik_30::yonlg = 'n';
  for (int d = 0; d <= 5; ++d) {
    for (int nmax : {18, 13, 1}) {
      Evaluation opt;
      opt.deriv = d;
      opt.nmax = nmax;
      const PointEngine engine(fx.model, opt);
      std::vector<double> years;
      Points p;
      std::mt19937 gen(d * 100 + nmax);
      std::uniform_real_distribution<double> u(0.0, 1.0);
      for (int i = 0; i < 120; ++i) {
        const double year = 2000.01 + 11.48 * u(gen);
        years.push_back(year);
        double day;
        zavik_30::dy2mjd(year, day);
        p.mjd.push_back(day);
        p.colat.push_back(i % 10 == 0 ? 0.0 : i % 10 == 1 ? 180.0 : 180.0 * u(gen));
        p.lon.push_back(360.0 * u(gen));
        p.r.push_back(i % 2 ? 3485.0 : 6371.2);
      }
      const std::size_t n = p.mjd.size();
      std::vector<double> x(n), y(n), z(n), rx(n), ry(n), rz(n);
      engine.evaluate({{p.mjd.data(), n}, {p.r.data(), n}, {p.colat.data(), n}, {p.lon.data(), n}},
                      {{x.data(), n}, {y.data(), n}, {z.data(), n}}, {.threads = 1});
      zavik_30::idrvg = d;
      zavik_30::iltg = nmax;
      for (std::size_t i = 0; i < n; ++i) {
        double f;
        zavik_30::forward_zavik_30_reference(nk, bc.data(), p.colat[i], p.lon[i], p.r[i], years[i], rx[i], ry[i], rz[i], f);
      }
      EXPECT_LT(worst_gap(x, y, z, rx, ry, rz), 1e-12) << "d=" << d << " nmax=" << nmax;
    }
  }
  zavik_30::idrvg = 0;
  zavik_30::iltg = 18;
}

// Against the plain evaluation of the model, for other layouts: a CHAOS-like
// order-6 model of degree 20, an order-2 model, a degree-200 model constant
// in time; distinct and shared epochs; one thread and many.
TEST(PointEngine, AgreesWithThePlainEvaluation) {
  struct Case { Model m; std::size_t points; };
  Model still = random_model(1, 200, 1, 0.0, 1.0, 1, 5);
  still.timeless = true;
  std::vector<Case> cases = {{random_model(1, 20, 6, -1.0, 21.0, 44, 1), 3001},
                             {random_model(2, 13, 2, -100.0, 30.0, 26, 2), 1000},
                             {random_model(14, 40, 3, 0.0, 5.0, 3, 3), 500},
                             {still, 40}};
  for (bool fma : {true, false})
  for (const auto& c : cases) {
    for (int d : {0, 1, 2}) {
      Evaluation opt;
      opt.deriv = d;
      opt.kernels = fma ? zavik::Kernels::kBest : zavik::Kernels::kGeneric;
      if (!zavik::derivative_ok(c.m, d)) {  // order 2 has no second derivative
        EXPECT_THROW(PointEngine(c.m, opt), Error);
        EXPECT_THROW(zavik::gauss_coefficients(c.m, c.m.start_mjd(), opt, nullptr), Error);
        continue;
      }
      const PointEngine engine(c.m, opt);
      for (bool shared : {false, true}) {
        const Points p = scattered(c.points, c.m.start_mjd(), c.m.end_mjd(), 7 + d, shared);
        const std::size_t n = p.mjd.size();
        std::vector<double> rx(n), ry(n), rz(n);
        zavik::field_at_points(c.m, n, p.mjd.data(), p.r.data(), p.colat.data(), p.lon.data(), opt, rx.data(),
                               ry.data(), rz.data());
        for (int threads : {1, 0}) {
          std::vector<double> x(n), y(n), z(n);
          engine.evaluate({{p.mjd.data(), n}, {p.r.data(), n}, {p.colat.data(), n}, {p.lon.data(), n}},
                          {{x.data(), n}, {y.data(), n}, {z.data(), n}}, {.threads = threads});
          const double tol = c.m.nmax > 100 ? 1e-11 : 1e-12;
          EXPECT_LT(worst_gap(x, y, z, rx, ry, rz), tol) << "nmax " << c.m.nmax << " d=" << d << " shared "
                                                          << shared << " threads " << threads << " fma " << fma;
        }
      }
    }
  }
}

// The engine takes points four at a time, by knot interval and epoch; a
// point's field must come out the same whatever points it is taken with
// (alone, among others on several intervals or at one epoch, in another
// order), to the last bit, with either set of kernels. Orders 6 and 2 have
// kernels of their own, order 8 the general one; a longitude of 1e12
// degrees takes the angle's own path.
TEST(PointEngine, APointsFieldDoesNotDependOnTheOthers) {
  const std::vector<Model> models = {random_model(1, 20, 6, -1.0, 21.0, 44, 1),
                                     random_model(1, 13, 2, -100.0, 30.0, 26, 2),
                                     random_model(1, 10, 8, 0.0, 5.0, 3, 3)};
  for (bool fma : {true, false}) {
    Evaluation kernels;
    kernels.kernels = fma ? zavik::Kernels::kBest : zavik::Kernels::kGeneric;
    for (const Model& m : models) {
      const PointEngine engine(m, kernels);
      Points p = scattered(601, m.start_mjd(), m.end_mjd(), 11, true);
      p.lon[5] = 1e12;
      const std::size_t n = p.mjd.size();
      std::vector<double> x(n), y(n), z(n);
      engine.evaluate({{p.mjd.data(), n}, {p.r.data(), n}, {p.colat.data(), n}, {p.lon.data(), n}},
                      {{x.data(), n}, {y.data(), n}, {z.data(), n}}, {.threads = 1});
      Points back = p;
      std::reverse(back.mjd.begin(), back.mjd.end());
      std::reverse(back.r.begin(), back.r.end());
      std::reverse(back.colat.begin(), back.colat.end());
      std::reverse(back.lon.begin(), back.lon.end());
      std::vector<double> bx(n), by(n), bz(n);
      engine.evaluate({{back.mjd.data(), n}, {back.r.data(), n}, {back.colat.data(), n}, {back.lon.data(), n}},
                      {{bx.data(), n}, {by.data(), n}, {bz.data(), n}}, {.threads = 0});
      for (std::size_t i = 0; i < n; ++i) {
        double ax, ay, az;
        engine.evaluate({{&p.mjd[i], 1}, {&p.r[i], 1}, {&p.colat[i], 1}, {&p.lon[i], 1}},
                        {{&ax, 1}, {&ay, 1}, {&az, 1}}, {.threads = 1});
        ASSERT_EQ(x[i], ax) << "order " << m.order << " point " << i << " fma " << fma;
        ASSERT_EQ(y[i], ay) << "order " << m.order << " point " << i << " fma " << fma;
        ASSERT_EQ(z[i], az) << "order " << m.order << " point " << i << " fma " << fma;
        ASSERT_EQ(x[i], bx[n - 1 - i]) << "order " << m.order << " point " << i << " fma " << fma;
        ASSERT_EQ(z[i], bz[n - 1 - i]) << "order " << m.order << " point " << i << " fma " << fma;
      }
    }
  }
}

// Four angles at once: exact at the quarter turns (any number of turns,
// either sign), within two ulps of sin and cos elsewhere, and each angle
// by itself when it is too large for the lanes or not a number.
TEST(Angles, SinesAndCosinesOfFourAngles) {
  std::vector<double> angles = {0.0, -0.0, 90.0, -90.0, 180.0, -180.0, 270.0, 360.0, -450.0, 9e10, -9e10 + 90.0,
                                45.0, -45.0, 44.999999, 135.0, 1e-300, -1e-20, 30.0, 2e11, -3e15, NAN, 1e12 + 0.5};
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1000.0, 1000.0);
  for (int i = 0; i < 4000; ++i) angles.push_back(u(gen));
  while (angles.size() % 4) angles.push_back(12.5);
  for (std::size_t i = 0; i < angles.size(); i += 4) {
    double s[4], c[4];
    zavik::sincos_degrees4(&angles[i], s, c, true);
    for (int l = 0; l < 4; ++l) {
      const double a = angles[i + l];
      double ws, wc;
      zavik::sincos_degrees(a, ws, wc);
      if (std::isnan(a)) {
        EXPECT_TRUE(std::isnan(s[l]) && std::isnan(c[l]));
      } else if (std::fmod(a, 90.0) == 0.0 || std::fabs(a) > 1.8e11) {
        EXPECT_EQ(s[l], ws) << a;  // exact, and +0 where sincos_degrees gives +0
        EXPECT_EQ(c[l], wc) << a;
        EXPECT_FALSE(std::signbit(s[l]) != std::signbit(ws) || std::signbit(c[l]) != std::signbit(wc)) << a;
      } else {
        // Against long double on the same exact reduction to +-45 degrees.
        const long double r = std::remainder(static_cast<long double>(a), 90.0L);
        const long double q = (static_cast<long double>(a) - r) / 90.0L;
        const long double x = r * (3.14159265358979323846264338327950288L / 180.0L);
        const int k = static_cast<int>(std::fmod(std::fmod(static_cast<double>(q), 4.0) + 4.0, 4.0));
        const long double sx = std::sin(x), cx = std::cos(x);
        const long double es = k == 0 ? sx : k == 1 ? cx : k == 2 ? -sx : -cx;
        const long double ec = k == 0 ? cx : k == 1 ? -sx : k == 2 ? -cx : sx;
        EXPECT_LE(std::fabs(s[l] - es), 4.5e-16) << a;
        EXPECT_LE(std::fabs(c[l] - ec), 4.5e-16) << a;
      }
    }
  }
}

TEST(PointEngine, EveryPointIsCheckedFirst) {
  const Model m = random_model(1, 5, 2, 0.0, 10.0, 10, 9);
  const PointEngine engine(m, Evaluation{});
  struct Case { double mjd, r, colat, lon; Error::Kind kind; std::string what; };
  const double nan = std::nan("");
  const Case cases[] = {
      {100.0, 6371.2, nan, 0.0, Error::kInput, "point 3: position is not a finite number"},
      {100.0, 6371.2, 10.0, HUGE_VAL, Error::kInput, "point 3: position is not a finite number"},
      {100.0, 0.0, 10.0, 0.0, Error::kInput, "point 3: radius is not a finite number above 0 km"},
      {100.0, -1.0, 10.0, 0.0, Error::kInput, "point 3: radius is not a finite number above 0 km"},
      {100.0, 1e-300, 10.0, 0.0, Error::kInput, "point 3: radius is too small: the field is not a finite number there"},
      {nan, 6371.2, 10.0, 0.0, Error::kInput, "point 3: time is not a finite number"},
      {-1.0, 6371.2, 10.0, 0.0, Error::kSpan,
       "point 3: time 1999-12-31 (MJD2000 -1.0) is outside the model span 2000-01-01 to 2009-12-31T12:00:00"},
  };
  for (const auto& c : cases) {
    const double mjd[3] = {1.0, 2.0, c.mjd}, r[3] = {6371.2, 6371.2, c.r}, th[3] = {1, 2, c.colat},
                 ph[3] = {0, 0, c.lon};
    double x[3] = {7, 7, 7}, y[3], z[3];
    try {
      engine.evaluate({{mjd, 3}, {r, 3}, {th, 3}, {ph, 3}}, {{x, 3}, {y, 3}, {z, 3}});
      ADD_FAILURE() << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), c.what);
      EXPECT_EQ(x[0], 7.0);  // nothing evaluated
    }
  }
  // Spans of unequal lengths: refused before anything is read or written.
  const double t[3] = {1, 2, 3}, r[3] = {6371.2, 6371.2, 6371.2}, th[3] = {1, 2, 3}, ph[3] = {0, 0, 0};
  double x[3] = {7, 7, 7}, y[3], z[3];
  EXPECT_THROW(engine.evaluate({{t, 3}, {r, 3}, {th, 2}, {ph, 3}}, {{x, 3}, {y, 3}, {z, 3}}), Error);
  EXPECT_THROW(engine.evaluate({{t, 3}, {r, 3}, {th, 3}, {ph, 3}}, {{x, 3}, {y, 2}, {z, 3}}), Error);
  EXPECT_EQ(x[0], 7.0);
}

}  // namespace

namespace {

using zavik::Extrapolation;

std::vector<double> coefficients(const Model& m, double mjd, Extrapolation mode, int deriv = 0) {
  Evaluation opt;
  opt.extrapolate = mode;
  opt.deriv = deriv;
  std::vector<double> g(static_cast<std::size_t>(Model::gauss_count(m.nmax)));
  zavik::gauss_coefficients(m, mjd, opt, g.data());
  return g;
}

// Outside the span: a Taylor expansion at the nearer end of the order each
// mode names. Identities: an order-4 spline's end polynomial is its own
// cubic expansion; the constant mode holds the end value, the linear mode
// the end rate; the point engine agrees with the plain evaluation in every
// mode, inside the span and on both sides of it.
TEST(PointEngine, ExtrapolationByTaylorExpansion) {
  const Model cubic = random_model(1, 3, 4, 0.0, 10.0, 5, 11);
  const double before = zavik::mjd_from_year(1997.5), after = zavik::mjd_from_year(2013.25);
  for (double t : {before, after}) {
    const auto spline = coefficients(cubic, t, Extrapolation::kSpline);
    const auto taylor = coefficients(cubic, t, Extrapolation::kCubic);
    for (std::size_t q = 0; q < spline.size(); ++q) EXPECT_NEAR(taylor[q], spline[q], 1e-9 * std::fabs(spline[q]) + 1e-9);
  }
  const Model m = random_model(1, 8, 6, 0.0, 10.0, 20, 12);
  const double end = m.end_mjd();
  EXPECT_EQ(coefficients(m, after, Extrapolation::kConstant), coefficients(m, end, Extrapolation::kOff));
  EXPECT_EQ(coefficients(m, after, Extrapolation::kConstant, 1), std::vector<double>(80, 0.0));
  const auto rate = coefficients(m, end, Extrapolation::kOff, 1);
  const auto lin = coefficients(m, after, Extrapolation::kLinear, 1);
  for (std::size_t q = 0; q < rate.size(); ++q) EXPECT_NEAR(lin[q], rate[q], 1e-12 * std::fabs(rate[q]));
  EXPECT_THROW(coefficients(m, after, Extrapolation::kOff), Error);

  Points p = scattered(400, m.start_mjd() - 2000.0, m.end_mjd() + 2000.0, 21, false);
  const std::size_t n = p.mjd.size();
  for (auto mode : {Extrapolation::kSpline, Extrapolation::kConstant, Extrapolation::kLinear,
                    Extrapolation::kQuadratic, Extrapolation::kCubic})
    for (int d : {0, 1, 2}) {
      Evaluation opt;
      opt.extrapolate = mode;
      opt.deriv = d;
      std::vector<double> rx(n), ry(n), rz(n), x(n), y(n), z(n);
      zavik::field_at_points(m, n, p.mjd.data(), p.r.data(), p.colat.data(), p.lon.data(), opt, rx.data(), ry.data(),
                             rz.data());
      PointEngine(m, opt).evaluate({{p.mjd.data(), n}, {p.r.data(), n}, {p.colat.data(), n}, {p.lon.data(), n}},
                                   {{x.data(), n}, {y.data(), n}, {z.data(), n}}, {.threads = 0});
      EXPECT_LT(worst_gap(x, y, z, rx, ry, rz), 1e-12) << static_cast<int>(mode) << " d=" << d;
    }
}

}  // namespace

namespace {

// An engine keeps what it needs of its model: one made from a temporary
// model (gone before the engine evaluates) gives the field of one made from
// a model that lives on, for points, grids and stations alike.
TEST(Engines, OutliveTheModelTheyWereMadeFrom) {
  const Model kept = random_model(1, 12, 4, 0.0, 6.0, 6, 21);
  const zavik::Evaluation opt;
  const PointEngine points(random_model(1, 12, 4, 0.0, 6.0, 6, 21), opt), points_kept(kept, opt);
  const zavik::GridEngine grid(random_model(1, 12, 4, 0.0, 6.0, 6, 21), opt, 700.0), grid_kept(kept, opt, 700.0);
  const zavik::StationEngine station(random_model(1, 12, 4, 0.0, 6.0, 6, 21), opt, 6500.0, 40.0, 10.0),
      station_kept(kept, opt, 6500.0, 40.0, 10.0);
  const Points p = scattered(300, kept.start_mjd(), kept.end_mjd(), 22, false);
  const std::size_t n = p.mjd.size();
  std::vector<double> x(n), y(n), z(n), kx(n), ky(n), kz(n);
  points.evaluate({{p.mjd.data(), n}, {p.r.data(), n}, {p.colat.data(), n}, {p.lon.data(), n}},
                  {{x.data(), n}, {y.data(), n}, {z.data(), n}});
  points_kept.evaluate({{p.mjd.data(), n}, {p.r.data(), n}, {p.colat.data(), n}, {p.lon.data(), n}},
                       {{kx.data(), n}, {ky.data(), n}, {kz.data(), n}});
  EXPECT_EQ(x, kx);
  EXPECT_EQ(z, kz);
  station.evaluate(n, p.mjd.data(), x.data(), y.data(), z.data());
  station_kept.evaluate(n, p.mjd.data(), kx.data(), ky.data(), kz.data());
  EXPECT_EQ(y, ky);
  const std::vector<double> lat = {-60.0, 0.0, 45.0}, lon = {0.0, 90.0, 200.0};
  zavik::GridSurface sphere;
  std::vector<double> gx(9), gy(9), gz(9), hx(9), hy(9), hz(9);
  grid.rows(lat, lon, sphere, 0, 3, gx.data(), gy.data(), gz.data(), 1);
  grid_kept.rows(lat, lon, sphere, 0, 3, hx.data(), hy.data(), hz.data(), 1);
  EXPECT_EQ(gz, hz);
}

}  // namespace
