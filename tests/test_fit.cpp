// Model fits: a known model recovered from noise-free data, the
// regularisation's core-surface norm against a brute-force integral over
// time and the core sphere, outliers down-weighted by Huber's weights, and
// the refusals of a system that cannot be solved.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "zavik/error.h"
#include "zavik/fit.h"
#include "zavik/model_file.h"
#include "zavik/point_engine.h"
#include "zavik/shc_file.h"
#include "zavik/spline_model.h"

namespace {

using zavik::FitData;
using zavik::FitOptions;
using zavik::Model;

// A model of degrees 1..nmax on knots every `step` years from 2000, order k.
Model known_model(int nmax, int k, double years, double step, unsigned seed) {
  Model m;
  m.nmin = 1;
  m.nmax = nmax;
  m.order = k;
  m.knots = zavik::fit_knots(0.0, years * 365.25, step, k);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 1; n <= nmax; ++n)
    for (int j = 0; j < 2 * n + 1; ++j)
      for (int i = 0; i < m.nbasis(); ++i) m.coeffs.push_back(3e4 / std::pow(4.0, n - 1) * u(gen));
  zavik::check_model(m);
  return m;
}

// Vector records of the model at scattered places and times (satellite
// heights), made by the point engine.
FitData records_of(const Model& m, std::size_t n, unsigned seed) {
  FitData d;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    d.mjd.push_back(m.start_mjd() + (m.end_mjd() - m.start_mjd()) * u(gen));
    d.radius_km.push_back(6371.2 + 300.0 + 300.0 * u(gen));
    d.colat_deg.push_back(std::acos(1.0 - 2.0 * u(gen)) * 180.0 / M_PI);
    d.lon_deg.push_back(360.0 * u(gen));
  }
  d.x.resize(n);
  d.y.resize(n);
  d.z.resize(n);
  zavik::PointEngine(m, zavik::Evaluation{})
      .evaluate(n, d.mjd.data(), d.radius_km.data(), d.colat_deg.data(), d.lon_deg.data(), d.x.data(), d.y.data(),
                d.z.data());
  return d;
}

double worst_field_gap(const Model& a, const Model& b, unsigned seed) {
  const FitData da = records_of(a, 2000, seed), db = records_of(b, 2000, seed);
  double worst = 0.0;
  for (std::size_t i = 0; i < da.x.size(); ++i)
    worst = std::max({worst, std::fabs(da.x[i] - db.x[i]), std::fabs(da.y[i] - db.y[i]), std::fabs(da.z[i] - db.z[i])});
  return worst;
}

FitOptions options_for(const Model& m) {
  FitOptions o;
  o.nmin = m.nmin;
  o.nmax = m.nmax;
  o.order = m.order;
  o.knots = m.knots;
  o.huber = 0.0;
  return o;
}

TEST(Fit, RecoversAKnownModelFromNoiseFreeData) {
  const Model truth = known_model(6, 6, 3.0, 0.5, 1);
  const FitData data = records_of(truth, 3000, 2);
  const auto result = zavik::fit_model(data, options_for(truth));
  EXPECT_LT(worst_field_gap(truth, result.model, 3), 1e-6);
  EXPECT_EQ(result.components[zavik::kFitX].count, 3000);
  EXPECT_LT(result.components[zavik::kFitZ].rms, 1e-6);
  // Scalar components may be missing from records: X alone still fits.
  FitData only = data;
  for (auto& v : only.y) v = std::nan("");
  for (std::size_t i = 0; i < only.z.size(); i += 2) only.z[i] = std::nan("");
  const auto partial = zavik::fit_model(only, options_for(truth));
  EXPECT_EQ(partial.components[zavik::kFitY].count, 0);
  EXPECT_EQ(partial.components[zavik::kFitZ].count, 1500);
  EXPECT_LT(worst_field_gap(truth, partial.model, 3), 1e-6);
}

// The default model (the coefficient-file layout: degrees 1 to 18, order 6,
// the 34 knots) from noise-free data of itself, with no regularisation: the
// same model, to 1e-6 nT at the surface.
TEST(Fit, ReproducesTheDefaultModel) {
  const Model truth = zavik::load_model(std::string(ZAVIK_BIN_DIR) + "/default/zavik_30.cof");
  FitData data = records_of(truth, 16000, 21);
  for (std::size_t i = 0; i < data.mjd.size(); ++i) data.radius_km[i] = 6371.2 + (data.radius_km[i] - 6671.2) / 3.0;
  data = [&] {  // the same places at 6371 to 6471 km, where every degree is well held
    FitData d = data;
    zavik::PointEngine(truth, zavik::Evaluation{})
        .evaluate(d.mjd.size(), d.mjd.data(), d.radius_km.data(), d.colat_deg.data(), d.lon_deg.data(), d.x.data(),
                  d.y.data(), d.z.data());
    return d;
  }();
  FitOptions o;
  o.nmin = 1;
  o.nmax = 18;
  o.order = 6;
  for (double k : truth.knots) o.knots.push_back(k + truth.origin_mjd / 365.25);
  o.huber = 0.0;
  const auto result = zavik::fit_model(data, o);
  FitData surface = records_of(truth, 2000, 22);
  for (auto& r : surface.radius_km) r = 6371.2;
  std::vector<double> x(2000), y(2000), z(2000);
  zavik::PointEngine(result.model, zavik::Evaluation{})
      .evaluate(2000, surface.mjd.data(), surface.radius_km.data(), surface.colat_deg.data(), surface.lon_deg.data(),
                x.data(), y.data(), z.data());
  zavik::PointEngine(truth, zavik::Evaluation{})
      .evaluate(2000, surface.mjd.data(), surface.radius_km.data(), surface.colat_deg.data(), surface.lon_deg.data(),
                surface.x.data(), surface.y.data(), surface.z.data());
  double worst = 0.0;
  for (std::size_t i = 0; i < 2000; ++i)
    worst = std::max({worst, std::fabs(x[i] - surface.x[i]), std::fabs(y[i] - surface.y[i]),
                      std::fabs(z[i] - surface.z[i])});
  EXPECT_LT(worst, 1e-6);
}

// Gauss-Legendre nodes and weights on [-1, 1] by Newton's method on P_n.
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.resize(static_cast<std::size_t>(n));
  w.resize(x.size());
  for (int i = 0; i < n; ++i) {
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16) break;
    }
    x[static_cast<std::size_t>(i)] = z;
    w[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

// The core-surface norm of a random model against a brute-force integral:
// Simpson in time, and over the sphere of 3485 km a Gauss-Legendre rule in
// cos(theta) by equal steps in longitude of (d^J B_r/dt^J)^2 from the plain
// synthesis, which is exact for a field of this degree.
TEST(Fit, CoreNormIsTheIntegralOverTimeAndTheCoreSurface) {
  const Model m = known_model(4, 6, 3.0, 0.5, 5);
  std::vector<double> gx, gw;
  gauss_legendre(8, gx, gw);
  const int nlon = 16, steps = 6 * 800;  // 800 Simpson steps in each knot interval
  for (int deriv : {0, 2, 3}) {
    zavik::Evaluation opt;
    opt.deriv = deriv;
    std::vector<double> g(24);
    double total = 0.0;
    const double h = 3.0 / steps;
    for (int s = 0; s <= steps; ++s) {
      const double t = s * h;
      zavik::gauss_coefficients(m, t * 365.25, opt, g.data());
      double mean = 0.0;
      for (std::size_t a = 0; a < gx.size(); ++a)
        for (int b = 0; b < nlon; ++b) {
          double x, y, z;
          zavik::synthesize_point(g.data(), 4, 6371.2, 3485.0, std::acos(gx[a]) * 180.0 / M_PI, 360.0 * b / nlon, x, y,
                                  z);
          mean += gw[a] / 2.0 / nlon * z * z;  // B_r = -Z
        }
      total += (s == 0 || s == steps ? 1.0 : s % 2 == 1 ? 4.0 : 2.0) * h / 3.0 * mean;
    }
    EXPECT_NEAR(zavik::core_smoothness(m, deriv), total, 1e-9 * total) << "derivative " << deriv;
  }
}

// Gross outliers: Huber's weights bring the fit back to the truth, plain
// least squares does not.
TEST(Fit, HuberWeightsDownWeightOutliers) {
  const Model truth = known_model(4, 4, 2.0, 1.0, 7);
  FitData data = records_of(truth, 2000, 8);
  std::mt19937 gen(9);
  std::normal_distribution<double> noise(0.0, 1.0);
  data.sx.assign(2000, 1.0);
  data.sy.assign(2000, 1.0);
  data.sz.assign(2000, 1.0);
  for (std::size_t i = 0; i < 2000; ++i) {
    data.x[i] += noise(gen);
    data.y[i] += noise(gen);
    data.z[i] += noise(gen);
    if (i % 50 == 0) data.z[i] += 500.0;  // 2 per cent gross outliers
  }
  FitOptions o = options_for(truth);
  const double plain = worst_field_gap(truth, zavik::fit_model(data, o).model, 10);
  o.huber = 1.5;
  const auto robust = zavik::fit_model(data, o);
  const double huber = worst_field_gap(truth, robust.model, 10);
  EXPECT_LT(huber, plain / 3.0) << plain << " " << huber;
  EXPECT_GT(robust.iterations, 1);
  int down = 0;
  for (std::size_t d = 2; d < robust.weight.size(); d += 150) down += robust.weight[d] < 0.1;  // z of every 50th record
  EXPECT_GT(down, 10);
}

TEST(Fit, UnsolvableSystemsAreRefusedWithTheReason) {
  const Model truth = known_model(3, 4, 2.0, 0.5, 11);
  FitData data = records_of(truth, 400, 12);
  // No data in the second year: its knot intervals are empty.
  FitData first_year;
  for (std::size_t i = 0; i < data.mjd.size(); ++i)
    if (data.mjd[i] < 365.0) {
      first_year.mjd.push_back(data.mjd[i]);
      first_year.radius_km.push_back(data.radius_km[i]);
      first_year.colat_deg.push_back(data.colat_deg[i]);
      first_year.lon_deg.push_back(data.lon_deg[i]);
      first_year.x.push_back(data.x[i]);
      first_year.y.push_back(data.y[i]);
      first_year.z.push_back(data.z[i]);
    }
  try {
    zavik::fit_model(first_year, options_for(truth));
    ADD_FAILURE() << "accepted";
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("holds no data: give some regularisation"), std::string::npos) << e.what();
  }
  // With temporal smoothing the same data make a model.
  FitOptions smooth = options_for(truth);
  smooth.lambda_t = 1e-3;
  EXPECT_NO_THROW(zavik::fit_model(first_year, smooth));
  // Too few data for the parameters.
  FitData few = records_of(truth, 34, 13);  // 102 data for 105 parameters
  try {
    zavik::fit_model(few, options_for(truth));
    ADD_FAILURE() << "accepted";
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("data for"), std::string::npos) << e.what();
  }
}

}  // namespace

namespace {

using namespace testsupport;

// zavik fit as a user runs it: records written by zavik point (geocentric,
// and geodetic with its frame), the model fitted, written as SHC and read
// back: the known model again, to 1e-6 nT; and its refusals.
TEST(FitCommand, RecordsOfZavikPointGiveTheirModelBack) {
  TempDir dir;
  const Model truth = known_model(5, 6, 3.0, 0.5, 31);
  write_file(dir.file("truth.shc"), zavik::shc_text(truth, "a known model"));
  const FitData places = records_of(truth, 3000, 32);
  for (bool geocentric : {true, false}) {
    std::string records;
    for (std::size_t i = 0; i < places.mjd.size(); ++i) {
      char line[160];
      std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g\n", places.mjd[i], 90.0 - places.colat_deg[i],
                    places.lon_deg[i], geocentric ? places.radius_km[i] : places.radius_km[i] - 6371.2);
      records += line;
    }
    write_file(dir.file("records.txt"), records);
    std::vector<std::string> point = {"point", "--model", "truth.shc", "--mjd2000", "--precision", "17", "records.txt"};
    if (geocentric) point.push_back("--geocentric");
    auto o = run_program("zavik", "", dir.path(), point);
    ASSERT_EQ(o.status, 0) << o.err;
    write_file(dir.file("data.txt"), o.out);
    std::vector<std::string> fit = {"fit", "--nmax", "5", "--knot-step", "0.5", "--span", "0/1095.75", "--mjd2000",
                                    "--huber", "off", "--residuals", "res.txt", "-o", "fit.shc", "data.txt"};
    if (geocentric) fit.push_back("--geocentric");
    o = run_program("zavik", "", dir.path(), fit);
    ASSERT_EQ(o.status, 0) << o.err;
    const Model back = zavik::load_model(dir.file("fit.shc"));
    EXPECT_LT(worst_field_gap(truth, back, 33), 1e-6) << (geocentric ? "geocentric" : "geodetic");
    const std::string shc = read_file(dir.file("fit.shc"));
    EXPECT_NE(shc.find("# command: zavik fit --nmax 5"), std::string::npos);
    EXPECT_NE(shc.find("# X: 3000 data, rms "), std::string::npos);
    EXPECT_EQ(split_lines(read_file(dir.file("res.txt"))).size(), 1u + 9000u);
  }
  // Refusals: status 2, one line, no model written.
  struct Case { std::vector<std::string> args; std::string err; };
  const Case cases[] = {
      {{"fit", "--nmax", "5", "-o", "x.shc", "data.txt"},
       "zavik: fit needs --knot-step YEARS (with --span T0/T1 or the data's span) or --knots FILE\n"},
      {{"fit", "--nmax", "5", "--knot-step", "0.5", "--span", "5/1", "--mjd2000", "-o", "x.shc", "data.txt"},
       "zavik: --span: '5/1' is not T0/T1 with T0 before T1\n"},
      {{"fit", "--nmax", "5", "--knot-step", "0.5", "--huber", "soft", "-o", "x.shc", "data.txt"},
       "zavik: --huber: 'soft' is not a number above 0 or off\n"},
  };
  for (const auto& c : cases) {
    auto o = run_program("zavik", "", dir.path(), c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_FALSE(std::ifstream(dir.file("x.shc")).good());
}

}  // namespace
