// Model fits: a known model recovered from noise-free data, the
// regularisation's core-surface norm against a brute-force integral over
// time and the core sphere, outliers down-weighted by Huber's weights, and
// the refusals of a system that cannot be solved.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "textio/writer.h"
#include "zavik/core/error.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/time_text.h"
#include "zavik/fit/blas.h"
#include "zavik/fit/bordered.h"
#include "zavik/fit/fit.h"
#include "zavik/model/model_file.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/model/shc_file.h"
#include "zavik/model/spline_model.h"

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
      .evaluate({{d.mjd.data(), n}, {d.radius_km.data(), n}, {d.colat_deg.data(), n}, {d.lon_deg.data(), n}},
                {{d.x.data(), n}, {d.y.data(), n}, {d.z.data(), n}});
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
        .evaluate({{d.mjd.data(), d.mjd.size()},
                   {d.radius_km.data(), d.mjd.size()},
                   {d.colat_deg.data(), d.mjd.size()},
                   {d.lon_deg.data(), d.mjd.size()}},
                  {{d.x.data(), d.mjd.size()}, {d.y.data(), d.mjd.size()}, {d.z.data(), d.mjd.size()}});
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
      .evaluate({{surface.mjd.data(), 2000},
                 {surface.radius_km.data(), 2000},
                 {surface.colat_deg.data(), 2000},
                 {surface.lon_deg.data(), 2000}},
                {{x.data(), 2000}, {y.data(), 2000}, {z.data(), 2000}});
  zavik::PointEngine(truth, zavik::Evaluation{})
      .evaluate({{surface.mjd.data(), 2000},
                 {surface.radius_km.data(), 2000},
                 {surface.colat_deg.data(), 2000},
                 {surface.lon_deg.data(), 2000}},
                {{surface.x.data(), 2000}, {surface.y.data(), 2000}, {surface.z.data(), 2000}});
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

// Records served a slice at a time, for fits over blocks.
class Slices : public zavik::FitBlocks {
 public:
  Slices(const FitData& d, std::vector<std::size_t> sizes) : d_(d), sizes_(std::move(sizes)) {}
  bool next(FitData& block) override {
    if (k_ == sizes_.size()) {
      k_ = 0;
      at_ = 0;
      return false;
    }
    const std::size_t from = at_, to = std::min(d_.size(), at_ + sizes_[k_++]);
    auto cut = [&](const auto& v) {
      using V = std::decay_t<decltype(v)>;
      return v.empty() ? V() : V(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
    };
    block.mjd = cut(d_.mjd);
    block.radius_km = cut(d_.radius_km);
    block.colat_deg = cut(d_.colat_deg);
    block.lon_deg = cut(d_.lon_deg);
    block.x = cut(d_.x);
    block.y = cut(d_.y);
    block.z = cut(d_.z);
    block.f = cut(d_.f);
    block.sx = cut(d_.sx);
    block.sy = cut(d_.sy);
    block.sz = cut(d_.sz);
    block.sf = cut(d_.sf);
    block.rate = cut(d_.rate);
    block.station = cut(d_.station);
    block.cos_delta = cut(d_.cos_delta);
    block.sin_delta = cut(d_.sin_delta);
    block.station_names = d_.station_names;
    at_ = to;
    return true;
  }

 private:
  const FitData& d_;
  std::vector<std::size_t> sizes_;
  std::size_t k_ = 0, at_ = 0;
};

// A fit over blocks is the fit of the records at once: to the bit in one
// block; in uneven blocks the same model, biases, statistics and per-datum
// residuals to the rounding of sums taken in another order. Huber weights
// (iterations), station biases and scalar data about a starting model.
TEST(Fit, FitsOverBlocksAreTheFitOfTheWhole) {
  const Model truth = known_model(4, 4, 2.0, 1.0, 61);
  FitData d = records_of(truth, 4000, 62);
  std::mt19937 gen(63);
  std::normal_distribution<double> noise(0.0, 1.0);
  d.f.assign(d.size(), std::nan(""));
  d.station.assign(d.size(), -1);
  d.station_names = {"A", "B"};
  for (std::size_t i = 0; i < d.size(); ++i) {
    d.x[i] += noise(gen);
    d.z[i] += noise(gen) + (i % 97 == 0 ? 400.0 : 0.0);
    if (i % 5 == 0) {  // scalar records
      d.f[i] = std::sqrt(d.x[i] * d.x[i] + d.y[i] * d.y[i] + d.z[i] * d.z[i]);
      d.x[i] = d.y[i] = d.z[i] = std::nan("");
    } else if (i % 7 == 0) {  // two stations' records, biased
      const int st = static_cast<int>(i % 2);
      d.station[i] = st;
      d.radius_km[i] = 6371.2;
      d.colat_deg[i] = 40.0 + 60.0 * st;
      d.lon_deg[i] = 10.0 + 100.0 * st;
    }
  }
  // The stations' values at their places, with their biases.
  std::vector<std::size_t> at_stations;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (d.station[i] >= 0) at_stations.push_back(i);
  FitData s;
  for (std::size_t i : at_stations) {
    s.mjd.push_back(d.mjd[i]);
    s.radius_km.push_back(d.radius_km[i]);
    s.colat_deg.push_back(d.colat_deg[i]);
    s.lon_deg.push_back(d.lon_deg[i]);
  }
  s.x.resize(s.mjd.size());
  s.y.resize(s.mjd.size());
  s.z.resize(s.mjd.size());
  zavik::PointEngine(truth, zavik::Evaluation{})
      .evaluate({{s.mjd.data(), s.size()}, {s.radius_km.data(), s.size()}, {s.colat_deg.data(), s.size()},
                 {s.lon_deg.data(), s.size()}},
                {{s.x.data(), s.size()}, {s.y.data(), s.size()}, {s.z.data(), s.size()}});
  for (std::size_t k = 0; k < at_stations.size(); ++k) {
    const std::size_t i = at_stations[k];
    const double bias = d.station[i] == 0 ? 50.0 : -30.0;
    d.x[i] = s.x[k] + bias;
    d.y[i] = s.y[k] - bias;
    d.z[i] = s.z[k] + 2.0 * bias;
  }
  FitOptions o = options_for(truth);
  o.huber = 1.5;
  o.start = &truth;  // F is linearised about it
  o.max_iter = 30;
  const zavik::FitResult whole = zavik::fit_model(d, o);
  ASSERT_GT(whole.iterations, 2);
  ASSERT_EQ(whole.biases.size(), 6u);

  Slices one(d, {d.size()});
  const zavik::FitResult same = zavik::fit_model_blocks(one, o);
  EXPECT_EQ(same.model.coeffs, whole.model.coeffs);
  EXPECT_EQ(same.iterations, whole.iterations);
  for (int k = 0; k < zavik::kFitKinds; ++k) {
    EXPECT_EQ(same.components[k].count, whole.components[k].count);
    EXPECT_EQ(same.components[k].rms, whole.components[k].rms);
  }
  for (std::size_t b = 0; b < 6; ++b) EXPECT_EQ(same.biases[b].value, whole.biases[b].value);
  EXPECT_EQ(same.bias_covariance, whole.bias_covariance);

  Slices uneven(d, {1, 999, 37, 2000, 963});
  std::vector<double> residual, weight;
  std::size_t offset = 0;
  const zavik::FitResult parts =
      zavik::fit_model_blocks(uneven, o, [&](const FitData& block, const zavik::FitResult& r) {
        for (std::size_t i = 0; i < r.record.size(); ++i) {
          EXPECT_LT(r.record[i], block.size());
          residual.push_back(r.residual[i]);
          weight.push_back(r.weight[i]);
        }
        offset += block.size();
      });
  EXPECT_EQ(offset, d.size());
  EXPECT_EQ(parts.iterations, whole.iterations);
  double scale = 0.0, gap = 0.0;
  for (std::size_t i = 0; i < whole.model.coeffs.size(); ++i) {
    scale = std::max(scale, std::fabs(whole.model.coeffs[i]));
    gap = std::max(gap, std::fabs(parts.model.coeffs[i] - whole.model.coeffs[i]));
  }
  EXPECT_LT(gap, 1e-10 * scale);
  for (std::size_t b = 0; b < 6; ++b) {
    EXPECT_NEAR(parts.biases[b].value, whole.biases[b].value, 1e-9);
    EXPECT_NEAR(parts.biases[b].error, whole.biases[b].error, 1e-12);
  }
  for (int k = 0; k < zavik::kFitKinds; ++k) {
    EXPECT_EQ(parts.components[k].count, whole.components[k].count);
    EXPECT_NEAR(parts.components[k].rms, whole.components[k].rms, 1e-9 * (1.0 + whole.components[k].rms));
    EXPECT_NEAR(parts.components[k].mean, whole.components[k].mean, 1e-9 * (1.0 + whole.components[k].rms));
  }
  ASSERT_EQ(residual.size(), whole.residual.size());
  for (std::size_t i = 0; i < residual.size(); ++i) {
    EXPECT_NEAR(residual[i], whole.residual[i], 1e-7);
    EXPECT_NEAR(weight[i], whole.weight[i], 1e-9);
  }
  EXPECT_TRUE(parts.residual.empty());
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
    EXPECT_NE(std::string(e.what()).find("holds no data: give some temporal or spatial regularisation, or wider knots"),
              std::string::npos)
        << e.what();
  }
  // The same with F in the second year: the remedy is a starting model.
  FitData scalar_later = first_year;
  scalar_later.f.assign(first_year.size(), std::nan(""));
  for (std::size_t i = 0; i < data.mjd.size(); ++i)
    if (data.mjd[i] >= 365.0) {
      scalar_later.mjd.push_back(data.mjd[i]);
      scalar_later.radius_km.push_back(data.radius_km[i]);
      scalar_later.colat_deg.push_back(data.colat_deg[i]);
      scalar_later.lon_deg.push_back(data.lon_deg[i]);
      for (auto* v : {&scalar_later.x, &scalar_later.y, &scalar_later.z}) v->push_back(std::nan(""));
      scalar_later.f.push_back(std::sqrt(data.x[i] * data.x[i] + data.y[i] * data.y[i] + data.z[i] * data.z[i]));
    }
  try {
    zavik::fit_model(scalar_later, options_for(truth));
    ADD_FAILURE() << "accepted";
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("holds no vector data: give a starting model to linearise the scalar data"),
              std::string::npos)
        << e.what();
  }
  // With temporal smoothing the same data make a model.
  FitOptions smooth = options_for(truth);
  smooth.lambda_t = 1e-3;
  EXPECT_NO_THROW(zavik::fit_model(first_year, smooth));
  // Enough data, all at one place: the field there cannot tell the
  // degrees apart.
  FitData one = records_of(truth, 400, 14);
  for (std::size_t i = 0; i < one.size(); ++i) {
    one.radius_km[i] = 6700.0;
    one.colat_deg[i] = 40.0;
    one.lon_deg[i] = 100.0;
  }
  try {
    zavik::fit_model(one, options_for(truth));
    ADD_FAILURE() << "accepted";
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("are not positive definite (at parameter "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(", B-spline "), std::string::npos) << e.what();
  }
  // Too few data for the parameters, and a system too large for memory:
  // refused before anything of the system's size is made.
  FitData few = records_of(truth, 34, 13);  // 102 data for 105 parameters
  try {
    zavik::fit_model(few, options_for(truth));
    ADD_FAILURE() << "accepted";
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("102 data for at least 105 parameters (degree 3)"), std::string::npos)
        << e.what();
  }
  FitOptions huge = options_for(truth);
  huge.nmax = 999;
  try {
    zavik::fit_model(few, huge);
    ADD_FAILURE() << "accepted";
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("6999993 parameters (degree 999, 7 B-splines) need "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("GB of memory this process may use"), std::string::npos) << e.what();
  }
}

// Scalar data: F-only records with a starting model near the truth converge
// (Gauss-Newton) to the truth, as the vector fit does; F beside vector
// records in one fit; and F alone without a start is refused.
TEST(Fit, ScalarDataConvergeFromAStartingModel) {
  const Model truth = known_model(4, 4, 2.0, 1.0, 41);
  const FitData vector = records_of(truth, 2000, 42);
  FitData scalar = vector;
  scalar.f.resize(scalar.size());
  for (std::size_t i = 0; i < scalar.size(); ++i) {
    scalar.f[i] = std::sqrt(vector.x[i] * vector.x[i] + vector.y[i] * vector.y[i] + vector.z[i] * vector.z[i]);
    scalar.x[i] = scalar.y[i] = scalar.z[i] = std::nan("");
  }
  Model start = truth;
  std::mt19937 gen(43);
  std::uniform_real_distribution<double> u(0.98, 1.02);
  for (double& c : start.coeffs) c *= u(gen);
  FitOptions o = options_for(truth);
  const auto reference = zavik::fit_model(vector, o);
  o.start = &start;
  o.max_iter = 30;
  const auto f_only = zavik::fit_model(scalar, o);
  EXPECT_GT(f_only.iterations, 2);
  EXPECT_EQ(f_only.components[zavik::kFitF].count, 2000);
  EXPECT_LT(worst_field_gap(reference.model, f_only.model, 44), 1e-4);
  // Half the records vector, half scalar, no start: the vector data give
  // the first model, F joins from the second solution.
  FitData mixed = vector;
  mixed.f.assign(mixed.size(), std::nan(""));
  for (std::size_t i = 0; i < mixed.size(); i += 2) {
    mixed.f[i] = scalar.f[i];
    mixed.x[i] = mixed.y[i] = std::nan("");
  }
  o.start = nullptr;
  const auto both = zavik::fit_model(mixed, o);
  EXPECT_EQ(both.components[zavik::kFitF].count, 1000);
  EXPECT_LT(worst_field_gap(truth, both.model, 45), 1e-6);
  try {
    zavik::fit_model(scalar, o);
    ADD_FAILURE() << "accepted";
  } catch (const zavik::Error& e) {
    EXPECT_NE(std::string(e.what()).find("scalar data (F) alone need a starting model"), std::string::npos) << e.what();
  }
}

// Observatory records: a constant bias per station and component, found
// with the model from noise-free data; secular-variation records (rates)
// fitted through the splines' first derivative.
TEST(Fit, StationBiasesAndSecularVariationAreRecovered) {
  const Model truth = known_model(4, 4, 2.0, 0.5, 51);
  FitData d = records_of(truth, 1500, 52);
  const int stations = 6;
  const double biases[stations][3] = {{120, -40, 300}, {-75, 10, -150}, {5, 60, 90},
                                      {-210, -5, 40},  {33, 44, -55},   {0.5, -80, 220}};
  FitData obs = records_of(truth, 6 * 200, 53);
  d.station.assign(d.size(), -1);
  for (int s = 0; s < stations; ++s) d.station_names.push_back(std::string("S").append(std::to_string(s)));
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const int s = static_cast<int>(i % stations);
    obs.radius_km[i] = 6371.2 + s * 0.3;  // at the ground, fixed places
    obs.colat_deg[i] = 20.0 + 25.0 * s;
    obs.lon_deg[i] = 55.0 * s;
  }
  zavik::PointEngine(truth, zavik::Evaluation{})
      .evaluate({{obs.mjd.data(), obs.size()},
                 {obs.radius_km.data(), obs.size()},
                 {obs.colat_deg.data(), obs.size()},
                 {obs.lon_deg.data(), obs.size()}},
                {{obs.x.data(), obs.size()}, {obs.y.data(), obs.size()}, {obs.z.data(), obs.size()}});
  // The rates at the same stations, every other record.
  zavik::Evaluation sv;
  sv.deriv = 1;
  std::vector<double> dx(obs.size()), dy(obs.size()), dz(obs.size());
  zavik::PointEngine(truth, sv).evaluate({{obs.mjd.data(), obs.size()},
                                          {obs.radius_km.data(), obs.size()},
                                          {obs.colat_deg.data(), obs.size()},
                                          {obs.lon_deg.data(), obs.size()}},
                                         {{dx.data(), obs.size()}, {dy.data(), obs.size()}, {dz.data(), obs.size()}});
  d.rate.assign(d.size(), 0);
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const int s = static_cast<int>(i % stations);
    const bool rate = (i / stations) % 2 == 1;
    d.mjd.push_back(obs.mjd[i]);
    d.radius_km.push_back(obs.radius_km[i]);
    d.colat_deg.push_back(obs.colat_deg[i]);
    d.lon_deg.push_back(obs.lon_deg[i]);
    d.x.push_back(rate ? dx[i] : obs.x[i] + biases[s][0]);
    d.y.push_back(rate ? dy[i] : obs.y[i] + biases[s][1]);
    d.z.push_back(rate ? dz[i] : obs.z[i] + biases[s][2]);
    d.station.push_back(s);
    d.rate.push_back(rate ? 1 : 0);
  }
  const auto r = zavik::fit_model(d, options_for(truth));
  EXPECT_LT(worst_field_gap(truth, r.model, 54), 1e-6);
  ASSERT_EQ(r.biases.size(), 18u);
  for (const auto& b : r.biases) {
    EXPECT_NEAR(b.value, biases[b.station][b.component], 1e-6) << b.station << " " << b.component;
    EXPECT_TRUE(b.error > 0.0 && b.error < 1.0) << b.error;
  }
  // The full covariance: symmetric, its diagonal the squared errors.
  ASSERT_EQ(r.bias_covariance.size(), 18u * 18u);
  for (std::size_t a = 0; a < 18; ++a) {
    EXPECT_DOUBLE_EQ(r.bias_covariance[a * 18 + a], r.biases[a].error * r.biases[a].error);
    for (std::size_t b = 0; b < 18; ++b) EXPECT_EQ(r.bias_covariance[a * 18 + b], r.bias_covariance[b * 18 + a]);
  }
  EXPECT_EQ(r.components[zavik::kFitDX].count, 600);
  EXPECT_LT(r.components[zavik::kFitDZ].rms, 1e-6);
}

// The bordered band solve against the whole system solved densely by
// Gaussian elimination: the same x and y, and S^-1 equal to the corner
// block of the inverse of the whole matrix (the block-inverse identity).
TEST(Fit, BorderedBandSolveIsTheWholeSystemsSolution) {
  const int n = 40, kd = 5, m = 3, t = n + m;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // A symmetric positive definite whole matrix: G G' + t I over the band
  // pattern (the model block banded, the border dense).
  std::vector<double> g(static_cast<std::size_t>(t) * t, 0.0), whole(static_cast<std::size_t>(t) * t, 0.0);
  for (int i = 0; i < t; ++i)
    for (int j = 0; j < t; ++j) g[static_cast<std::size_t>(i) * t + j] = u(rng);
  for (int i = 0; i < t; ++i)
    for (int j = 0; j < t; ++j) {
      const bool banded = i < n && j < n;
      if (banded && std::abs(i - j) > kd) continue;
      double v = i == j ? t : 0.0;
      for (int k = 0; k < t; ++k) v += g[static_cast<std::size_t>(i) * t + k] * g[static_cast<std::size_t>(j) * t + k];
      whole[static_cast<std::size_t>(i) * t + j] = v;
    }
  for (int i = 0; i < t; ++i)  // symmetric as built; the band's outside is 0
    for (int j = 0; j < i; ++j) ASSERT_EQ(whole[static_cast<std::size_t>(i) * t + j], whole[static_cast<std::size_t>(j) * t + i]);
  std::vector<double> rhs(static_cast<std::size_t>(t));
  for (double& v : rhs) v = u(rng);
  // Dense: [M | I | rhs] reduced by Gauss-Jordan elimination with partial pivoting.
  const int w = 2 * t + 1;
  std::vector<double> aug(static_cast<std::size_t>(t) * w, 0.0);
  for (int i = 0; i < t; ++i) {
    for (int j = 0; j < t; ++j) aug[static_cast<std::size_t>(i) * w + j] = whole[static_cast<std::size_t>(i) * t + j];
    aug[static_cast<std::size_t>(i) * w + t + i] = 1.0;
    aug[static_cast<std::size_t>(i) * w + 2 * t] = rhs[static_cast<std::size_t>(i)];
  }
  for (int c = 0; c < t; ++c) {
    int p = c;
    for (int i = c + 1; i < t; ++i)
      if (std::fabs(aug[static_cast<std::size_t>(i) * w + c]) > std::fabs(aug[static_cast<std::size_t>(p) * w + c])) p = i;
    for (int j = 0; j < w; ++j) std::swap(aug[static_cast<std::size_t>(c) * w + j], aug[static_cast<std::size_t>(p) * w + j]);
    const double d = aug[static_cast<std::size_t>(c) * w + c];
    for (int j = 0; j < w; ++j) aug[static_cast<std::size_t>(c) * w + j] /= d;
    for (int i = 0; i < t; ++i) {
      if (i == c) continue;
      const double f = aug[static_cast<std::size_t>(i) * w + c];
      for (int j = 0; j < w; ++j) aug[static_cast<std::size_t>(i) * w + j] -= f * aug[static_cast<std::size_t>(c) * w + j];
    }
  }
  // The pieces in the solver's storage.
  std::vector<double> band(static_cast<std::size_t>(kd + 1) * n, 0.0), border(static_cast<std::size_t>(n) * m),
      corner(static_cast<std::size_t>(m) * m), r(rhs.begin(), rhs.begin() + n), s(rhs.begin() + n, rhs.end()), cov;
  for (int j = 0; j < n; ++j)
    for (int i = j; i <= std::min(n - 1, j + kd); ++i) band[zavik::band_index(i, j, kd)] = whole[static_cast<std::size_t>(i) * t + j];
  for (int a = 0; a < m; ++a) {
    for (int i = 0; i < n; ++i) border[static_cast<std::size_t>(a) * n + i] = whole[static_cast<std::size_t>(i) * t + n + a];
    for (int b = 0; b < m; ++b) corner[static_cast<std::size_t>(b) * m + a] = whole[static_cast<std::size_t>(n + a) * t + n + b];
  }
  ASSERT_EQ(zavik::blas().dpbtrf(LAPACK_COL_MAJOR, 'L', n, kd, band.data(), kd + 1), 0);
  ASSERT_TRUE(zavik::solve_bordered_band(n, kd, band, m, border, corner, r, s, cov));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(r[static_cast<std::size_t>(i)], aug[static_cast<std::size_t>(i) * w + 2 * t], 1e-13);
  for (int a = 0; a < m; ++a) {
    EXPECT_NEAR(s[static_cast<std::size_t>(a)], aug[static_cast<std::size_t>(n + a) * w + 2 * t], 1e-13);
    for (int b = 0; b < m; ++b)
      EXPECT_NEAR(cov[static_cast<std::size_t>(b) * m + a], aug[static_cast<std::size_t>(n + a) * w + t + n + b], 1e-13);
  }
  // A border that repeats a column of the band's: S is singular, and said so.
  for (int i = 0; i < n; ++i) border[static_cast<std::size_t>(i)] = whole[static_cast<std::size_t>(i) * t + 0];
  corner[0] = whole[0];
  std::vector<double> band2(static_cast<std::size_t>(kd + 1) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = j; i <= std::min(n - 1, j + kd); ++i) band2[zavik::band_index(i, j, kd)] = whole[static_cast<std::size_t>(i) * t + j];
  ASSERT_EQ(zavik::blas().dpbtrf(LAPACK_COL_MAJOR, 'L', n, kd, band2.data(), kd + 1), 0);
  for (int b = 1; b < m; ++b) corner[static_cast<std::size_t>(b) * m] = corner[static_cast<std::size_t>(b)] = 0.0;
  std::vector<double> r2(rhs.begin(), rhs.begin() + n), s2(rhs.begin() + n, rhs.end());
  EXPECT_FALSE(zavik::solve_bordered_band(n, kd, band2, 1, std::vector<double>(border.begin(), border.begin() + n),
                                          std::vector<double>{corner[0]}, r2, s2, cov));
}

// Two polar satellites (inclination 87.4 degrees, 460 and 510 km) over a
// year, the CHAOS-8.1 core field of degree 20 as the truth on its own
// knots, 2 nT Gaussian noise and 2 per cent gross outliers: the Huber fit
// comes as close to the truth at the surface as a fit of the same records
// without outliers, which the noise alone limits; plain least squares does
// not, and the outliers get small weights.
TEST(Fit, TwoSatellitesOfTheChaosCoreField) {
  const Model chaos = zavik::load_model(std::string(ZAVIK_DATA_DIR) + "/CHAOS-8.1_core.shc");
  // One year of its knots, from 2015.1.
  std::vector<double> knots;
  for (double k : chaos.knots) knots.push_back(k + chaos.origin_mjd / 365.25);
  std::vector<double> breaks;
  for (double k : knots)
    if ((breaks.empty() || k > breaks.back() + 1e-9) && k > 15.0 && k < 16.2) breaks.push_back(k);
  breaks.resize(3);
  FitOptions o;
  o.nmax = 20;
  o.order = 6;
  for (int r = 0; r < 5; ++r) o.knots.push_back(breaks.front());
  for (double b : breaks) o.knots.push_back(b);
  for (int r = 0; r < 5; ++r) o.knots.push_back(breaks.back());
  const double t0 = breaks.front() * 365.25, t1 = breaks.back() * 365.25;
  FitData clean;
  const double mu = 398600.4418, earth_rate = 2.0 * M_PI / 86164.1;  // km^3/s^2, rad/s
  const double inclination = 87.4 * M_PI / 180.0;
  for (int sat = 0; sat < 2; ++sat) {
    const double r = 6371.2 + (sat == 0 ? 460.0 : 510.0);
    const double motion = std::sqrt(mu / (r * r * r));  // rad/s
    const int n = 6000;
    for (int i = 0; i < n; ++i) {
      const double seconds = (t1 - t0) * 86400.0 * (i + 0.5) / n;
      const double u = motion * seconds + sat * 1.3, node = sat * 2.1 - earth_rate * seconds;
      const double lat = std::asin(std::sin(inclination) * std::sin(u));
      const double lon = node + std::atan2(std::cos(inclination) * std::sin(u), std::cos(u));
      clean.mjd.push_back(t0 + seconds / 86400.0);
      clean.radius_km.push_back(r);
      clean.colat_deg.push_back(90.0 - lat * 180.0 / M_PI);
      clean.lon_deg.push_back(std::remainder(lon * 180.0 / M_PI, 360.0));
    }
  }
  const std::size_t n = clean.size();
  clean.x.resize(n);
  clean.y.resize(n);
  clean.z.resize(n);
  zavik::PointEngine(chaos, zavik::Evaluation{})
      .evaluate(
          {{clean.mjd.data(), n}, {clean.radius_km.data(), n}, {clean.colat_deg.data(), n}, {clean.lon_deg.data(), n}},
          {{clean.x.data(), n}, {clean.y.data(), n}, {clean.z.data(), n}});
  std::mt19937 gen(61);
  std::normal_distribution<double> noise(0.0, 2.0);
  for (auto* v : {&clean.x, &clean.y, &clean.z})
    for (double& c : *v) c += noise(gen);
  for (auto* v : {&clean.sx, &clean.sy, &clean.sz}) v->assign(n, 2.0);
  FitData dirty = clean;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::size_t> outliers;
  for (std::size_t i = 0; i < n; ++i)
    if (u(gen) < 0.02) {
      dirty.y[i] += (u(gen) < 0.5 ? -1.0 : 1.0) * (200.0 + 800.0 * u(gen));
      outliers.push_back(i);
    }
  // The fitted field against the truth at the surface, rms over a scatter
  // of places and times in the span.
  FitData surface = records_of(chaos, 3000, 62);
  for (std::size_t i = 0; i < surface.size(); ++i) {
    surface.mjd[i] = t0 + (t1 - t0) * (i + 0.5) / 3000.0;
    surface.radius_km[i] = 6371.2;
  }
  zavik::PointEngine(chaos, zavik::Evaluation{})
      .evaluate({{surface.mjd.data(), 3000},
                 {surface.radius_km.data(), 3000},
                 {surface.colat_deg.data(), 3000},
                 {surface.lon_deg.data(), 3000}},
                {{surface.x.data(), 3000}, {surface.y.data(), 3000}, {surface.z.data(), 3000}});
  auto surface_rms = [&](const Model& m) {
    std::vector<double> x(3000), y(3000), z(3000);
    zavik::PointEngine(m, zavik::Evaluation{})
        .evaluate({{surface.mjd.data(), 3000},
                   {surface.radius_km.data(), 3000},
                   {surface.colat_deg.data(), 3000},
                   {surface.lon_deg.data(), 3000}},
                  {{x.data(), 3000}, {y.data(), 3000}, {z.data(), 3000}});
    double sum = 0.0;
    for (std::size_t i = 0; i < 3000; ++i)
      sum += std::pow(x[i] - surface.x[i], 2) + std::pow(y[i] - surface.y[i], 2) + std::pow(z[i] - surface.z[i], 2);
    return std::sqrt(sum / 9000.0);
  };
  o.huber = 0.0;
  const double limit = surface_rms(zavik::fit_model(clean, o).model);
  const double plain = surface_rms(zavik::fit_model(dirty, o).model);
  o.huber = 1.5;
  const auto robust = zavik::fit_model(dirty, o);
  const double huber = surface_rms(robust.model);
  EXPECT_LT(limit, 3.0);  // 2 nT noise on 36000 data for 3080 parameters, continued down 460-510 km
  EXPECT_LT(huber, 1.3 * limit) << limit << " " << huber;
  EXPECT_GT(plain, 3.0 * huber) << plain << " " << huber;
  long down = 0;
  for (std::size_t k = 0; k < robust.record.size(); ++k)
    if (robust.component[k] == zavik::kFitY && std::binary_search(outliers.begin(), outliers.end(), robust.record[k]))
      down += robust.weight[k] < 0.05;
  EXPECT_GT(down, static_cast<long>(0.95 * outliers.size())) << down << " of " << outliers.size();
  std::printf("surface rms: clean %.3f nT, outliers plain %.3f nT, Huber %.3f nT in %d iterations\n", limit, plain,
              huber, robust.iterations);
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
      // A step longer than the span: no knot interval inside it.
      {{"fit", "--nmax", "5", "--knot-step", "1000", "--span", "0/1095.75", "--mjd2000", "-o", "x.shc", "data.txt"},
       "zavik: --knot-step: 1000.0 years is longer than the span of 3.0 years: not one knot interval "
       "would lie inside it (give a shorter step or a longer --span)\n"},
  };
  for (const auto& c : cases) {
    auto o = run_program("zavik", "", dir.path(), c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_FALSE(std::ifstream(dir.file("x.shc")).good());
}

// Observatory records in zavik fit: daily IAGA-2002 files of three
// stations made by the engine plus constant biases and 0.3 nT noise, beside
// satellite records, and one station's secular variation as zavik
// residuals --sv writes it: the biases come back to the noise level.
TEST(FitCommand, StationBiasesFromIagaFiles) {
  TempDir dir;
  const Model truth = known_model(4, 4, 2.0, 0.5, 71);
  write_file(dir.file("truth.shc"), zavik::shc_text(truth, "a known model"));
  const FitData sat = records_of(truth, 1500, 72);
  std::string records = "time lat lon radius X Y Z\n";
  for (std::size_t i = 0; i < sat.size(); ++i) {
    char line[200];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", sat.mjd[i], 90.0 - sat.colat_deg[i],
                  sat.lon_deg[i], sat.radius_km[i], sat.x[i], sat.y[i], sat.z[i]);
    records += line;
  }
  write_file(dir.file("sat.txt"), records);
  struct Site { const char* code; double lat, lon, elevation, bias[3]; };
  const Site sites[] = {{"AAA", 40.1, 254.8, 1682, {120.0, -35.0, 310.0}},
                        {"BBB", -20.5, 30.2, 200, {-80.0, 12.5, -150.0}},
                        {"CCC", 65.0, 150.0, 50, {15.0, 60.0, 95.0}}};
  std::mt19937 gen(73);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::vector<std::string> args = {"fit", "--nmax", "4", "--order", "4", "--knot-step", "0.5", "--span", "0/730.5",
                                   "--mjd2000", "--geocentric", "--huber", "off", "-o", "fit.shc", "sat.txt"};
  const zavik::PointEngine engine(truth, zavik::Evaluation{});
  for (const Site& site : sites) {
    std::string text = std::string(" Format                 IAGA-2002                                    |\n") +
                       " IAGA CODE              " + site.code + "                                          |\n" +
                       " Geodetic Latitude      " + std::to_string(site.lat) + "                                    |\n" +
                       " Geodetic Longitude     " + std::to_string(site.lon) + "                                   |\n" +
                       " Elevation              " + std::to_string(site.elevation) + "                               |\n" +
                       " Reported               XYZF                                         |\n" +
                       " Data Interval Type     1-day                                        |\n" +
                       "DATE       TIME         DOY     " + site.code + "X      " + site.code + "Y      " + site.code +
                       "Z      " + site.code + "F   |\n";
    const zavik::Geocentric g = zavik::geodetic_to_geocentric(site.lat, site.lon, site.elevation / 1000.0);
    for (int day = 0; day < 730; ++day) {
      const double mjd = day + 0.5;
      double x, y, z;
      engine.evaluate({{&mjd, 1}, {&g.radius_km, 1}, {&g.colat_deg, 1}, {&g.lon_deg, 1}}, {{&x, 1}, {&y, 1}, {&z, 1}});
      zavik::rotate_to_geodetic(g, x, z);
      int yy, mo, dd;
      double sec;
      zavik::calendar_date(mjd, yy, mo, dd, sec);
      char line[200];
      std::snprintf(line, sizeof line, "%04d-%02d-%02d 12:00:00.000 %03d   %10.2f%10.2f%10.2f%10.2f\n", yy, mo, dd,
                    static_cast<int>(mjd - zavik::date_mjd(yy, 1, 1)) + 1, x + site.bias[0] + noise(gen),
                    y + site.bias[1] + noise(gen), z + site.bias[2] + noise(gen), 88888.0);
      text += line;
    }
    write_file(dir.file(std::string(site.code) + ".day"), text);
    args.push_back(std::string(site.code) + ".day");
  }
  // The secular variation of the first station, monthly, with no bias.
  std::string sv = "# station time dX dX_model dX_res dY dY_model dY_res dZ dZ_model dZ_res\n";
  zavik::Evaluation rate;
  rate.deriv = 1;
  const zavik::PointEngine rates(truth, rate);
  const zavik::Geocentric g = zavik::geodetic_to_geocentric(40.1, 254.8, 1.682);
  for (int m = 0; m < 24; ++m) {
    const double mjd = 15.0 + 30.4 * m;
    double x, y, z;
    rates.evaluate({{&mjd, 1}, {&g.radius_km, 1}, {&g.colat_deg, 1}, {&g.lon_deg, 1}}, {{&x, 1}, {&y, 1}, {&z, 1}});
    zavik::rotate_to_geodetic(g, x, z);
    char line[240];
    std::snprintf(line, sizeof line, "AAA %.17g %.17g 0 0 %.17g 0 0 %.17g 0 0\n", mjd, x, y, z);
    sv += line;
  }
  write_file(dir.file("sv.txt"), sv);
  args.push_back("sv.txt");
  const auto o = run_program("zavik", "", dir.path(), args);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("dX: 24 data"), std::string::npos) << o.err;
  const std::string shc = read_file(dir.file("fit.shc"));
  for (const Site& site : sites)
    for (int c = 0; c < 3; ++c) {
      const std::string key = std::string("# ") + site.code + ' ' + "XYZ"[c] + ' ';
      const std::size_t at = shc.find(key);
      ASSERT_NE(at, std::string::npos) << key << "\n" << shc.substr(0, 3000);
      double bias = 0, error = 0;
      ASSERT_EQ(std::sscanf(shc.c_str() + at + key.size(), "%lf %lf", &bias, &error), 2);
      EXPECT_NEAR(bias, site.bias[c], std::max(5.0 * error, 0.05)) << key;
      EXPECT_LT(error, 0.3) << key;  // with the default 1 nT standard deviations
    }
  EXPECT_LT(worst_field_gap(truth, zavik::load_model(dir.file("fit.shc")), 74), 0.5);

  // The records file read again in every iteration, 97 records at a time
  // (Huber weights: several iterations): the same model, biases and
  // residuals as the fit of the records held at once.
  args[12] = "1.5";
  ASSERT_EQ(args[11], "--huber");
  std::vector<std::string> held = args, streamed = args;
  held.insert(held.end(), {"--residuals", "held.txt"});
  streamed.insert(streamed.end(), {"--residuals", "streamed.txt", "--block-records", "97"});
  streamed[14] = "streamed.shc";
  const auto a = run_program("zavik", "", dir.path(), held);
  const auto b = run_program("zavik", "", dir.path(), streamed);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  // Iterations and biases as printed (3 decimals); the misfits (printed in full) to their rounding.
  EXPECT_EQ(a.err.substr(a.err.find("; ")), b.err.substr(b.err.find("; ")));
  for (const char* part : {"X: 3690 data", "dZ: 24 data", "Z: 3690 data, rms 0.2294810031"})
    EXPECT_TRUE(a.err.find(part) != std::string::npos && b.err.find(part) != std::string::npos) << part;
  const Model ma = zavik::load_model(dir.file("fit.shc")), mb = zavik::load_model(dir.file("streamed.shc"));
  ASSERT_EQ(ma.coeffs.size(), mb.coeffs.size());
  for (std::size_t i = 0; i < ma.coeffs.size(); ++i) EXPECT_NEAR(mb.coeffs[i], ma.coeffs[i], 1e-9 * (1.0 + std::fabs(ma.coeffs[i])));
  std::istringstream ra(read_file(dir.file("held.txt"))), rb(read_file(dir.file("streamed.txt")));
  std::string la, lb;
  long lines = 0;
  while (std::getline(ra, la)) {
    ASSERT_TRUE(static_cast<bool>(std::getline(rb, lb)));
    ++lines;
    std::istringstream fa(la), fb(lb);
    std::vector<std::string> wa, wb;
    for (std::string w; fa >> w;) wa.push_back(w);
    for (std::string w; fb >> w;) wb.push_back(w);
    ASSERT_EQ(wa.size(), wb.size()) << la;
    for (std::size_t k = 0; k < wa.size(); ++k) {
      if (k < 6 || la[0] == '#')
        EXPECT_EQ(wa[k], wb[k]) << la;
      else
        EXPECT_NEAR(std::stod(wa[k]), std::stod(wb[k]), 0.0011) << la;
    }
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(rb, lb)));
  EXPECT_GT(lines, 3 * 1500 + 3 * 730 * 3);
}

}  // namespace

namespace {

using namespace testsupport;

// What the fit's text files may not hold, refused with the file and line
// (status 2, one line, nothing written): a line that starts with a comma
// (an empty first field, never read past its end), a header naming a
// column twice, a record with more fields than the header, a standard
// deviation not above 0; and F alone, whose remedy names the option.
TEST(FitCommand, MalformedDataFilesAreRefusedWithTheirLine) {
  TempDir dir;
  write_file(dir.file("data.txt"), "time lat lon radius X\n0 10 20 6371.2 100\n,\n");
  write_file(dir.file("good.txt"), "time lat lon radius X Y Z\n0 10 20 6371.2 1 2 3\n400 10 20 6371.2 1 2 3\n");
  write_file(dir.file("k.txt"), "0\n,\n400\n");
  write_file(dir.file("sv.txt"), "station time dX dY dZ lat lon height\n,AAA 100 1 2 3 10 20 0\n");
  write_file(dir.file("twice.txt"), "time lat lon radius X X\n0 10 20 6371.2 1 2\n");
  write_file(dir.file("extra.txt"), "time lat lon radius X\n0 10 20 6371.2 1 2\n");
  write_file(dir.file("sigma.txt"), "time lat lon radius X sX\n0 10 20 6371.2 1 0\n");
  write_file(dir.file("scalar.txt"), "time lat lon radius F\n0 10 20 6371.2 40000\n400 10 20 6371.2 40000\n");
  struct Case { std::vector<std::string> args; std::string err; };
  const std::vector<std::string> base = {"fit", "--nmax", "1", "--lambda-t", "1", "--mjd2000", "--geocentric",
                                         "-o", "o.shc"};
  const Case cases[] = {
      {{"--knots", "k.txt", "good.txt"}, "zavik: k.txt, line 2: '' is not a number of days"},
      {{"--knot-step", "1", "data.txt"}, "zavik: data.txt, line 3: expected 5 fields, found 2"},
      {{"--knot-step", "1", "good.txt", "sv.txt"}, "zavik: sv.txt, line 2: "},
      {{"--knot-step", "1", "twice.txt"}, "zavik: twice.txt, line 1: the header names the column 'X' twice"},
      {{"--knot-step", "1", "extra.txt"}, "zavik: extra.txt, line 2: expected 5 fields, found 6"},
      {{"--knot-step", "1", "sigma.txt"}, "zavik: sigma.txt, line 2: '0' is not a standard deviation above 0 (sX)"},
      {{"--knot-step", "1", "scalar.txt"},
       "zavik: scalar data (F) alone need a starting model (--start-model FILE) to linearise them about"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto o = run_program("zavik", "", dir.path(), args);
    EXPECT_EQ(o.status, 2) << c.args[1] << ": " << o.err;
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  EXPECT_FALSE(std::ifstream(dir.file("o.shc")).good());
  // A nan standard deviation is 1 nT, and counted.
  write_file(dir.file("nan.txt"), "time lat lon radius X Y Z sX\n0 10 20 6371.2 1 2 3 nan\n400 10 20 6371.2 1 2 3 2\n");
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--lambda-s", "1", "--lambda-end", "5", "--knot-step", "1", "nan.txt"});
  const auto o = run_program("zavik", "", dir.path(), args);
  EXPECT_EQ(o.status, 0) << o.err;
  // The end-point weight reaches the fit and its record in the file.
  EXPECT_NE(read_file(dir.file("o.shc")).find("lambda_end 5.0, lambda_s 1.0"), std::string::npos);
  EXPECT_NE(o.err.find("zavik: 1 values with an empty or nan standard deviation: 1 nT taken for them"),
            std::string::npos)
      << o.err;
}

}  // namespace

namespace {

using namespace testsupport;

// A geodetic record with one component is one datum of that component in
// its geodetic frame: Z alone (and X alone) from zavik point give the
// known model back; records with no value at all are refused, never an
// empty model with status 0.
TEST(FitCommand, OneGeodeticComponentIsOneDatum) {
  TempDir dir;
  const Model truth = known_model(4, 4, 2.0, 0.5, 91);
  write_file(dir.file("truth.shc"), zavik::shc_text(truth, "a known model"));
  const FitData places = records_of(truth, 3000, 92);
  std::string records;
  for (std::size_t i = 0; i < places.mjd.size(); ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g\n", places.mjd[i], 90.0 - places.colat_deg[i],
                  places.lon_deg[i], places.radius_km[i] - 6371.2);
    records += line;
  }
  write_file(dir.file("records.txt"), records);
  auto o = run_program("zavik", "", dir.path(),
                       {"point", "--model", "truth.shc", "--mjd2000", "--precision", "17", "records.txt"});
  ASSERT_EQ(o.status, 0) << o.err;
  // zavik point's columns: time lat lon height X Y Z ...; keep one component.
  const std::vector<std::string> lines = split_lines(o.out);
  for (const char* keep : {"Z", "X"}) {
    std::string data = std::string("time lat lon height ") + keep + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::istringstream in(lines[i]);
      std::string t, la, lo, h, x, y, z;
      in >> t >> la >> lo >> h >> x >> y >> z;
      data += t + ' ' + la + ' ' + lo + ' ' + h + ' ' + (keep[0] == 'Z' ? z : x) + '\n';
    }
    write_file(dir.file("one.txt"), data);
    o = run_program("zavik", "", dir.path(),
                    {"fit", "--nmax", "4", "--order", "4", "--knot-step", "0.5", "--span", "0/730.5", "--mjd2000",
                     "--huber", "off", "-o", "fit.shc", "one.txt"});
    ASSERT_EQ(o.status, 0) << keep << ": " << o.err;
    EXPECT_NE(o.err.find(std::string(keep) + ": 3000 data"), std::string::npos) << o.err;
    EXPECT_LT(worst_field_gap(truth, zavik::load_model(dir.file("fit.shc")), 93), 1e-6) << keep;
  }
  // Heights in metres, said by the column's name or by --height-unit: the same truth recovered.
  for (const bool by_name : {true, false}) {
    std::string data = std::string("time lat lon ") + (by_name ? "height_m" : "height") + " Z\n";
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::istringstream in(lines[i]);
      std::string t, la, lo, h, x, y, z;
      in >> t >> la >> lo >> h >> x >> y >> z;
      data += t + ' ' + la + ' ' + lo + ' ' + textio::free_real(std::stod(h) * 1000.0) + ' ' + z + '\n';
    }
    write_file(dir.file("metres.txt"), data);
    std::vector<std::string> args = {"fit", "--nmax", "4", "--order", "4", "--knot-step", "0.5", "--span", "0/730.5",
                                     "--mjd2000", "--huber", "off", "-o", "fit.shc", "metres.txt"};
    if (!by_name) args.insert(args.end(), {"--height-unit", "m"});
    o = run_program("zavik", "", dir.path(), args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("heights are km"), std::string::npos) << o.err;
    EXPECT_LT(worst_field_gap(truth, zavik::load_model(dir.file("fit.shc")), 93), 1e-6) << by_name;
  }
  write_file(dir.file("none.txt"), "time lat lon height Z\n100 10 20 0 nan\n200 10 20 0 nan\n");
  o = run_program("zavik", "", dir.path(),
                  {"fit", "--nmax", "1", "--knot-step", "1", "--lambda-t", "1", "--mjd2000", "-o", "x.shc", "none.txt"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("no records with data"), std::string::npos) << o.err;
  EXPECT_FALSE(std::ifstream(dir.file("x.shc")).good());
}

}  // namespace

namespace {

// The assembly reports its progress: shares that grow to the whole, on
// every solution.
TEST(Fit, AssemblyReportsItsProgress) {
  const Model truth = known_model(3, 4, 2.0, 0.5, 41);
  const FitData data = records_of(truth, 3000, 42);
  FitOptions o = options_for(truth);
  std::vector<double> shares;
  o.assembly = [&](double share) { shares.push_back(share); };
  zavik::fit_model(data, o);
  ASSERT_GE(shares.size(), 2u);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_GT(shares.front(), 0.0);
}

}  // namespace

namespace {

// The iteration stops where the documented rule says: one more solution
// from the converged Huber fit changes its weighted misfit by less than
// 1e-4 of itself (a looser stopping rule leaves more change behind).
TEST(Fit, HuberIterationStopsWhereTheMisfitHasSettled) {
  const Model truth = known_model(4, 4, 2.0, 1.0, 17);
  FitData data = records_of(truth, 2000, 18);
  std::mt19937 gen(19);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (std::size_t i = 0; i < 2000; ++i) {
    data.x[i] += noise(gen);
    data.y[i] += noise(gen);
    data.z[i] += noise(gen) + (i % 25 == 0 ? 300.0 : 0.0);
  }
  FitOptions o = options_for(truth);
  o.huber = 1.5;
  o.max_iter = 100;
  const auto fitted = zavik::fit_model(data, o);
  ASSERT_LT(fitted.iterations, 100);
  zavik::FitState state{fitted.model, {}};
  const double misfit = zavik::fit_misfit(data, o, state);
  FitOptions once = o;
  once.start = &fitted.model;
  once.max_iter = 1;
  const auto next = zavik::fit_model(data, once);
  const double after = zavik::fit_misfit(data, o, zavik::FitState{next.model, {}});
  EXPECT_LT(std::fabs(after - misfit), 1e-4 * misfit) << misfit << " " << after << " in " << fitted.iterations;
}

// The end-point norm weighs the second time derivative of B_r at the two
// ends of the span: with a large weight the Gauss coefficients' second
// derivatives there vanish, their first derivatives do not.
TEST(Fit, EndPenaltyFlattensTheSecondDerivativeAtTheEnds) {
  const Model truth = known_model(3, 4, 2.0, 0.5, 21);
  const FitData data = records_of(truth, 3000, 22);
  FitOptions o = options_for(truth);
  auto ends = [&](const Model& m, int deriv) {
    zavik::Evaluation e;
    e.deriv = deriv;
    std::vector<double> g(static_cast<std::size_t>(m.ncoef()));
    double worst = 0.0;
    for (double t : {m.start_mjd(), m.end_mjd()}) {
      zavik::gauss_coefficients(m, t, e, g.data());
      for (double v : g) worst = std::max(worst, std::fabs(v));
    }
    return worst;
  };
  const auto plain = zavik::fit_model(data, o);
  o.lambda_e = 1e12;
  const auto flat = zavik::fit_model(data, o);
  EXPECT_LT(ends(flat.model, 2), 1e-5 * ends(plain.model, 2)) << ends(plain.model, 2) << " " << ends(flat.model, 2);
  EXPECT_GT(ends(flat.model, 1), 0.1 * ends(plain.model, 1));
}

}  // namespace
