// The magnetospheric models of Swarm and CHAOS against eoxmagmod's
// published values, and against the gradient of their potential taken
// numerically in the geographic frame (the dipole frame's rotation, the
// Legendre functions and the linear interpolation in time written out
// again here, plainly).
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "zavik/core/error.h"
#include "zavik/formats/cdf/cdf.h"
#include "zavik/formats/cdf/cdf_time.h"
#include "zavik/model/magnetospheric.h"

namespace {

const std::string kData = ZAVIK_DATA_DIR;

struct Nec {
  double n, e, c;
};

Nec field(const zavik::MagnetosphericModel& m, zavik::FieldSource s, double mjd, double r, double colat, double lon) {
  double x, y, z;
  zavik::magnetospheric_field(m, s, {&mjd, 1}, {&r, 1}, {&colat, 1}, {&lon, 1}, {&x, 1}, {&y, 1}, {&z, 1});
  return {x, y, z};
}

TEST(Magnetospheric, EqualsEoxmagmodsPublishedValues) {
  // MJD2000 6194.5, 30 N 40 E (geocentric), 8000 km from the centre.
  const auto chaos = zavik::read_magnetospheric(kData + "/cdf/TEST_CHAOS_MMA.cdf");
  const Nec ci = field(chaos, zavik::FieldSource::kInternal, 6194.5, 8000, 60, 40);
  const Nec ce = field(chaos, zavik::FieldSource::kExternal, 6194.5, 8000, 60, 40);
  EXPECT_NEAR(ci.n, 1.8492638, 5e-8);
  EXPECT_NEAR(ci.e, 0.5125018, 5e-8);
  EXPECT_NEAR(ci.c, 1.0821300, 5e-8);
  EXPECT_NEAR(ce.n, -8.6674058, 5e-8);
  EXPECT_NEAR(ce.e, 4.5389678, 5e-8);
  EXPECT_NEAR(ce.c, 6.5762635, 5e-8);
  const auto mma = zavik::read_magnetospheric(kData + "/cdf/TEST_MMA_SHA_2C.cdf");
  const Nec mi = field(mma, zavik::FieldSource::kInternal, 6194.5, 8000, 60, 40);
  EXPECT_NEAR(mi.n, 1.7252468, 5e-8);
  EXPECT_NEAR(mi.e, 0.2779127, 5e-8);
  EXPECT_NEAR(mi.c, -0.1242236, 5e-8);
  const Nec both = field(mma, zavik::FieldSource::kBoth, 6194.5, 8000, 60, 40);
  const Nec me = field(mma, zavik::FieldSource::kExternal, 6194.5, 8000, 60, 40);
  EXPECT_NEAR(both.n, mi.n + me.n, 1e-12);
}
// The coefficients of a file at a time, linear between nodes: (n, m) ->
// value, m < 0 the sine terms, read straight from the CDF.
std::vector<std::array<double, 3>> coefficients(const zavik::cdf::File& f, const std::string& p, double mjd) {
  std::vector<std::array<double, 3>> out;
  for (const std::string suffix : {"_1", "_2"}) {
    std::vector<double> t;
    zavik::cdf::mjd2000_of(f.read(f.variable("t_" + p + suffix)), t);
    const auto nm = f.read_doubles(f.variable("nm_" + p + suffix));
    const auto v = f.read_doubles(f.variable(p + suffix));
    const std::size_t k = nm.size() / 2;
    std::size_t i = 0;
    while (t[i + 1] < mjd) ++i;
    const double w = (mjd - t[i]) / (t[i + 1] - t[i]);
    for (std::size_t j = 0; j < k; ++j)
      out.push_back({nm[2 * j], nm[2 * j + 1], (1 - w) * v[i * k + j] + w * v[(i + 1) * k + j]});
  }
  return out;
}

// Schmidt's P_n^m(cos theta) of degrees 1 to 3, in closed form.
double schmidt(int n, int m, double th) {
  const double c = std::cos(th), s = std::sin(th);
  const double table[4][4] = {{1, 0, 0, 0},
                              {c, s, 0, 0},
                              {(3 * c * c - 1) / 2, std::sqrt(3.0) * c * s, std::sqrt(3.0) / 2 * s * s, 0},
                              {(5 * c * c * c - 3 * c) / 2, std::sqrt(3.0 / 8) * s * (5 * c * c - 1),
                               std::sqrt(15.0) / 2 * c * s * s, std::sqrt(5.0 / 8) * s * s * s}};
  return table[n][m];
}

// The potential (nT km) at a geographic place, of the external or the
// internal coefficients, in the dipole frame of the products.
double potential(const std::vector<std::array<double, 3>>& gh, bool external, double r, double th, double ph) {
  const double a = 6371.2, tb = 9.92 * M_PI / 180, pb = 287.78 * M_PI / 180;
  const double d0 = std::cos(tb) * std::sin(th) * std::cos(ph - pb) - std::sin(tb) * std::cos(th);
  const double d1 = std::sin(th) * std::sin(ph - pb);
  const double d2 = std::sin(tb) * std::sin(th) * std::cos(ph - pb) + std::cos(tb) * std::cos(th);
  const double thd = std::acos(d2), phd = std::atan2(d1, d0);
  double v = 0;
  for (const auto& [nn, mm, value] : gh) {
    const int n = static_cast<int>(nn), m = static_cast<int>(mm);
    const double radial = external ? std::pow(r / a, n) : std::pow(a / r, n + 1);
    v += a * radial * value * (m >= 0 ? std::cos(m * phd) : std::sin(-m * phd)) * schmidt(n, std::abs(m), thd);
  }
  return v;
}

// -grad V by fourth-order central differences (200 m steps: the error of
// the stencil is some (h/r)^4, far below the rounding of V), as N, E, C.
Nec gradient(const std::vector<std::array<double, 3>>& gh, bool external, double r, double th, double ph) {
  const double h = 0.2;
  auto d = [&](auto f) { return (-f(2 * h) + 8 * f(h) - 8 * f(-h) + f(-2 * h)) / (12 * h); };
  const double dr = d([&](double e) { return potential(gh, external, r + e, th, ph); });
  const double dt = d([&](double e) { return potential(gh, external, r, th + e / r, ph); });
  const double dp = d([&](double e) { return potential(gh, external, r, th, ph + e / (r * std::sin(th))); });
  return {dt, -dp, dr};  // N = -B_theta = dV/(r dtheta), E = B_phi, C = -B_r = dV/dr
}

TEST(Magnetospheric, FieldIsMinusTheGradientOfItsPotential) {
  for (const std::string name : {"TEST_CHAOS_MMA.cdf", "TEST_MMA_SHA_2C.cdf"}) {
    const zavik::cdf::File f(kData + "/cdf/" + name);
    const auto model = zavik::read_magnetospheric(kData + "/cdf/" + name);
    for (double mjd : {6179.2, 6194.5, 6205.03}) {
      const auto qs = coefficients(f, "qs", mjd), gh = coefficients(f, "gh", mjd);
      for (int k = 0; k < 12; ++k) {
        const double r = 6400 + 400 * k, colat = 5 + 14.5 * k, lon = -170 + 29 * k;
        for (bool external : {true, false}) {
          const Nec want = gradient(external ? qs : gh, external, r, colat * M_PI / 180, lon * M_PI / 180);
          const Nec got = field(model, external ? zavik::FieldSource::kExternal : zavik::FieldSource::kInternal, mjd, r,
                                colat, lon);
          const double size = std::hypot(want.n, want.e, want.c);
          EXPECT_NEAR(got.n, want.n, 1e-9 * size) << name << " " << mjd << " " << k;
          EXPECT_NEAR(got.e, want.e, 1e-9 * size) << name << " " << mjd << " " << k;
          EXPECT_NEAR(got.c, want.c, 1e-9 * size) << name << " " << mjd << " " << k;
        }
      }
    }
  }
}

// At the dipole frame's own poles (its axis through 80.08 N, 287.78 E and
// the antipode) the field is its limit from places beside them: the
// east component of the order-1 terms goes as P(n,1)/sin(theta), finite
// there, not 0.
TEST(Magnetospheric, FieldIsContinuousAtTheDipoleFramesPoles) {
  const auto model = zavik::read_magnetospheric(kData + "/cdf/TEST_CHAOS_MMA.cdf");
  for (const auto& [colat, lon] : {std::pair{90.0 - 80.08, 287.78}, std::pair{90.0 + 80.08, 107.78}}) {
    for (auto s : {zavik::FieldSource::kExternal, zavik::FieldSource::kInternal}) {
      const Nec at = field(model, s, 6194.5, 7000.0, colat, lon);
      const Nec beside = field(model, s, 6194.5, 7000.0, colat + 1e-6, lon);
      EXPECT_NEAR(at.n, beside.n, 1e-6) << colat;
      EXPECT_NEAR(at.e, beside.e, 1e-6) << colat;
      EXPECT_NEAR(at.c, beside.c, 1e-6) << colat;
    }
  }
}

TEST(Magnetospheric, RefusalsNameTheFileOrThePoint) {
  const auto model = zavik::read_magnetospheric(kData + "/cdf/TEST_MMA_SHA_2C.cdf");
  try {
    field(model, zavik::FieldSource::kBoth, 7000, 7000, 60, 40);
    FAIL();
  } catch (const zavik::Error& e) {
    EXPECT_EQ(e.kind(), zavik::Error::kSpan);
    EXPECT_NE(std::string(e.what()).find("point 1: the time 2019-03-02 is outside the span"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(field(model, zavik::FieldSource::kBoth, 6194.5, 0, 60, 40), zavik::Error);
  try {
    zavik::read_magnetospheric(kData + "/cdf/TEST_MMA_SHA_2F.cdf");
    FAIL();
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("solar-magnetic part is not evaluated"), std::string::npos);
  }
  EXPECT_FALSE(zavik::is_magnetospheric_file(kData + "/cdf/swarm-test_data_01.cdf"));
  EXPECT_TRUE(zavik::is_magnetospheric_file(kData + "/cdf/TEST_CHAOS_MMA.cdf"));
}

}  // namespace
