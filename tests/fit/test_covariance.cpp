// The posterior covariance of a fit's coefficients: the band of the inverse
// by selected inversion against the dense inverse of the whole system
// (Gauss-Jordan elimination), for a bare band, a bordered one, and a fit
// with station biases and regularisation.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zavik/fit/blas.h"
#include "zavik/fit/bordered.h"
#include "zavik/fit/fit.h"
#include "zavik/fit/fit_data.h"
#include "zavik/fit/regularisation.h"
#include "zavik/fit/selected_inverse.h"
#include "zavik/synthesis/point_engine.h"

namespace {

// The inverse of a dense symmetric matrix (t x t, row-major) by Gauss-Jordan
// elimination with partial pivoting: independent of LAPACK and of the band.
std::vector<double> dense_inverse(const std::vector<double>& a, int t) {
  const int w = 2 * t;
  std::vector<double> aug(static_cast<std::size_t>(t) * w, 0.0);
  for (int i = 0; i < t; ++i) {
    for (int j = 0; j < t; ++j) aug[static_cast<std::size_t>(i) * w + j] = a[static_cast<std::size_t>(i) * t + j];
    aug[static_cast<std::size_t>(i) * w + t + i] = 1.0;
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
      if (f == 0.0) continue;
      for (int j = 0; j < w; ++j) aug[static_cast<std::size_t>(i) * w + j] -= f * aug[static_cast<std::size_t>(c) * w + j];
    }
  }
  std::vector<double> inv(static_cast<std::size_t>(t) * t);
  for (int i = 0; i < t; ++i)
    for (int j = 0; j < t; ++j) inv[static_cast<std::size_t>(i) * t + j] = aug[static_cast<std::size_t>(i) * w + t + j];
  return inv;
}

// The whole matrix [A B; B' C] (row-major) of band A, border B, corner C.
std::vector<double> whole_of(int n, int kd, const std::vector<double>& band, int m, const std::vector<double>& border,
                             const std::vector<double>& corner) {
  const int t = n + m;
  std::vector<double> a(static_cast<std::size_t>(t) * t, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = j; i <= std::min(n - 1, j + kd); ++i)
      a[static_cast<std::size_t>(i) * t + j] = a[static_cast<std::size_t>(j) * t + i] = band[zavik::band_index(i, j, kd)];
  for (int p = 0; p < m; ++p) {
    for (int i = 0; i < n; ++i)
      a[static_cast<std::size_t>(i) * t + n + p] = a[static_cast<std::size_t>(n + p) * t + i] =
          border[static_cast<std::size_t>(p) * n + i];
    for (int q = 0; q < m; ++q)
      a[static_cast<std::size_t>(n + p) * t + n + q] = corner[static_cast<std::size_t>(q) * m + p];
  }
  return a;
}

// Every band entry of got against the dense inverse's, relative to the
// inverse's largest diagonal entry in its row and column.
void expect_band_of(const std::vector<double>& got, const std::vector<double>& inv, int n, int kd, int t, double tol) {
  for (int j = 0; j < n; ++j)
    for (int i = j; i <= std::min(n - 1, j + kd); ++i) {
      const double want = inv[static_cast<std::size_t>(i) * t + j];
      const double size = std::sqrt(inv[static_cast<std::size_t>(i) * t + i] * inv[static_cast<std::size_t>(j) * t + j]);
      ASSERT_NEAR(got[zavik::band_index(i, j, kd)], want, tol * size) << i << " " << j;
    }
}

// A band of half-width 100 (blocks of rows narrower than the band) and one
// of 7 (a block as wide as the band), each with a border of 4.
class BandOfTheInverse : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(BandOfTheInverse, IsTheDenseInversesBand) {
  const int n = GetParam().first, kd = GetParam().second, m = 4, t = n + m;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // G G' + t I over the bordered band pattern: positive definite.
  std::vector<double> g(static_cast<std::size_t>(t) * t);
  for (double& x : g) x = u(rng);
  std::vector<double> band(static_cast<std::size_t>(kd + 1) * n, 0.0), border(static_cast<std::size_t>(n) * m),
      corner(static_cast<std::size_t>(m) * m);
  auto gg = [&](int i, int j) {
    double v = i == j ? t : 0.0;
    for (int k = 0; k < t; ++k) v += g[static_cast<std::size_t>(i) * t + k] * g[static_cast<std::size_t>(j) * t + k];
    return v;
  };
  for (int j = 0; j < n; ++j)
    for (int i = j; i <= std::min(n - 1, j + kd); ++i) band[zavik::band_index(i, j, kd)] = gg(i, j);
  for (int p = 0; p < m; ++p) {
    for (int i = 0; i < n; ++i) border[static_cast<std::size_t>(p) * n + i] = gg(i, n + p);
    for (int q = 0; q < m; ++q) corner[static_cast<std::size_t>(q) * m + p] = gg(n + p, n + q);
  }
  // The band alone.
  std::vector<double> factor = band;
  ASSERT_EQ(zavik::blas().dpbtrf(LAPACK_COL_MAJOR, 'L', n, kd, factor.data(), kd + 1), 0);
  const std::vector<double> z = zavik::band_of_inverse(n, kd, factor);
  expect_band_of(z, dense_inverse(whole_of(n, kd, band, 0, {}, {}), n), n, kd, n, 1e-12);
  // Bordered: the A block of the whole inverse.
  std::vector<double> r(static_cast<std::size_t>(n), 0.0), s(static_cast<std::size_t>(m), 0.0), schur;
  ASSERT_TRUE(zavik::solve_bordered_band(n, kd, factor, m, border, corner, r, s, schur));
  std::vector<double> zb = z;
  ASSERT_TRUE(zavik::add_border_to_band(n, kd, factor, m, border, schur, zb));
  expect_band_of(zb, dense_inverse(whole_of(n, kd, band, m, border, corner), t), n, kd, t, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Covariance, BandOfTheInverse, ::testing::Values(std::pair{60, 7}, std::pair{300, 100}));

// A fit of degree 3 on order-4 splines with six stations' biases and the
// temporal and spatial regularisation: its covariance band equals the band
// of the dense inverse of the regularised normal matrix at the solution.
TEST(Covariance, FitsBandIsTheInverseOfItsNormalEquations) {
  zavik::Model truth;
  truth.nmin = 1;
  truth.nmax = 3;
  truth.order = 4;
  truth.knots = zavik::fit_knots(0.0, 2.0 * 365.25, 0.5, 4);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int q = 0; q < 15; ++q)
    for (int i = 0; i < truth.nbasis(); ++i) truth.coeffs.push_back(2e4 * u(gen) / (1 + q));
  zavik::FitData d;
  const std::size_t count = 900;
  for (std::size_t i = 0; i < count; ++i) {
    const int st = static_cast<int>(i % 7) - 1;  // -1: a satellite record
    d.mjd.push_back(truth.start_mjd() + (truth.end_mjd() - truth.start_mjd()) * (0.5 + 0.5 * u(gen)));
    d.radius_km.push_back(st < 0 ? 6371.2 + 450.0 : 6371.2);
    d.colat_deg.push_back(st < 0 ? 90.0 + 85.0 * u(gen) : 25.0 + 22.0 * st);
    d.lon_deg.push_back(st < 0 ? 180.0 + 180.0 * u(gen) : 50.0 * st);
    d.station.push_back(st);
  }
  for (int st = 0; st < 6; ++st) d.station_names.push_back(std::string("S").append(std::to_string(st)));
  d.x.resize(count);
  d.y.resize(count);
  d.z.resize(count);
  zavik::PointEngine(truth, zavik::Evaluation{})
      .evaluate({{d.mjd.data(), count}, {d.radius_km.data(), count}, {d.colat_deg.data(), count}, {d.lon_deg.data(), count}},
                {{d.x.data(), count}, {d.y.data(), count}, {d.z.data(), count}});
  zavik::FitOptions o;
  o.nmin = 1;
  o.nmax = 3;
  o.order = 4;
  o.knots = truth.knots;
  o.lambda_t = 1e-2;
  o.lambda_s = 1e-6;
  o.covariance = true;
  // Plain least squares (one solve), and Huber's weights (iterated: the
  // band comes from the equations about the final state); the data carry
  // some noise so that the weights are not all one.
  std::mt19937 noise(9);
  std::normal_distribution<double> gauss(0.0, 5.0);
  for (std::size_t i = 0; i < count; i += 3) d.x[i] += gauss(noise) * (i % 97 == 0 ? 40.0 : 1.0);
  for (double huber : {0.0, 1.5}) {
    o.huber = huber;
    const zavik::FitResult r = zavik::fit_model(d, o);
    const int nc = 15, nb = truth.nbasis(), n = nb * nc, kd = r.covariance_kd;
    ASSERT_EQ(kd, 4 * nc - 1);
    ASSERT_EQ(r.covariance_band.size(), static_cast<std::size_t>(n) * (kd + 1));
    // The normal equations at the solution, the regularisation added, and
    // the biases that have data.
    zavik::FitState state;
    state.model = r.model;
    state.bias.assign(static_cast<std::size_t>(6) * zavik::fit_detail::kBiasKinds, 0.0);
    for (const auto& b : r.biases) state.bias[static_cast<std::size_t>(b.station) * zavik::fit_detail::kBiasKinds + b.component] = b.value;
    const zavik::FitSystem sys = zavik::fit_normal_equations(d, o, &state);
    std::vector<double> band = sys.band;
    zavik::add_core_regularisation(zavik::fit_layout(o), o, band, kd);
    std::vector<int> active;
    for (int j = 0; j < sys.nbias; ++j)
      if (sys.corner[static_cast<std::size_t>(j) * sys.nbias + j] > 0.0) active.push_back(j);
    const int m = static_cast<int>(active.size());
    ASSERT_EQ(m, 18);
    std::vector<double> border(static_cast<std::size_t>(n) * m), corner(static_cast<std::size_t>(m) * m);
    for (int p = 0; p < m; ++p) {
      for (int i = 0; i < n; ++i)
        border[static_cast<std::size_t>(p) * n + i] = sys.border[static_cast<std::size_t>(active[p]) * n + i];
      for (int q = 0; q < m; ++q)
        corner[static_cast<std::size_t>(q) * m + p] = sys.corner[static_cast<std::size_t>(active[q]) * sys.nbias + active[p]];
    }
    const std::vector<double> inv = dense_inverse(whole_of(n, kd, band, m, border, corner), n + m);
    expect_band_of(r.covariance_band, inv, n, kd, n + m, 1e-10);
    // The biases' covariance is the same inverse's corner.
    for (std::size_t p = 0; p < r.biases.size(); ++p) {
      const auto& b = r.biases[p];
      const int at = static_cast<int>(std::find(active.begin(), active.end(), b.station * zavik::fit_detail::kBiasKinds + b.component) -
                                      active.begin());
      if (huber == 0.0) {  // (with Huber's weights the biases' errors are the last iteration's solve's)
        EXPECT_NEAR(b.error * b.error, inv[static_cast<std::size_t>(n + at) * (n + m) + n + at],
                    1e-9 * b.error * b.error);
      }
    }
  }
}

}  // namespace
