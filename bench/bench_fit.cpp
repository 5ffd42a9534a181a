// Model fits at the size of a satellite-era core-field model: 10^6 vector
// records (3 x 10^6 data), degree 20, order-6 B-splines on half-year knots
// over ten years (440 Gauss coefficients x 25 B-splines = 11,000
// parameters, bandwidth 2,640).
//
// BM_Dgemm measures the machine's BLAS rate on all threads (a square
// product), BM_FitAssembly the rate of the normal equations' banded
// products (rows x K x (K + 1) flops for rows of K = 2,640 entries) and its
// share of the dgemm rate; BM_FitPlain and BM_FitHuber time whole fits
// (one solution; Huber's reweighting to convergence). Every case reports
// the process's peak memory so far (MB). ZAVIK_FIT_RECORDS scales the
// records.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cblas.h>

#include "zavik/fit/blas.h"
#include "zavik/fit/fit.h"
#include "zavik/fit/selected_inverse.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/model/spline_model.h"

namespace {

double g_dgemm = 0.0;  // flop/s, from BM_Dgemm (run first)

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

std::size_t record_count() {
  const char* v = std::getenv("ZAVIK_FIT_RECORDS");
  return v != nullptr && std::atol(v) > 0 ? static_cast<std::size_t>(std::atol(v)) : 1000000;
}

// A degree-20 order-6 model on the fit's own knots (2010 to 2020) as the
// truth, and records of it at satellite heights with 2 nT noise and 1 per
// cent outliers.
struct Problem {
  zavik::Model truth;
  zavik::FitData data;
  zavik::FitOptions options;
};

const Problem& problem() {
  static const Problem p = [] {
    Problem p;
    p.options.nmax = 20;
    p.options.order = 6;
    p.options.knots = zavik::fit_knots(3652.5, 7305.0, 0.5, 6);
    zavik::Model& m = p.truth;
    m.nmin = 1;
    m.nmax = 20;
    m.order = 6;
    m.knots = p.options.knots;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int n = 1; n <= 20; ++n)
      for (int j = 0; j < 2 * n + 1; ++j)
        for (int i = 0; i < m.nbasis(); ++i) m.coeffs.push_back(3e4 / std::pow(3.0, n - 1) * (2.0 * u(gen) - 1.0));
    zavik::check_model(m);
    const std::size_t n = record_count();
    zavik::FitData& d = p.data;
    for (std::size_t i = 0; i < n; ++i) {
      d.mjd.push_back(3652.5 + 3652.5 * (i + 0.5) / n);  // in time order, as a satellite's records come
      d.radius_km.push_back(6371.2 + 450.0 + 100.0 * u(gen));
      d.colat_deg.push_back(std::acos(1.0 - 2.0 * u(gen)) * 180.0 / M_PI);
      d.lon_deg.push_back(360.0 * u(gen));
    }
    d.x.resize(n);
    d.y.resize(n);
    d.z.resize(n);
    zavik::PointEngine(m, zavik::Evaluation{})
        .evaluate({{d.mjd.data(), n}, {d.radius_km.data(), n}, {d.colat_deg.data(), n}, {d.lon_deg.data(), n}},
                  {{d.x.data(), n}, {d.y.data(), n}, {d.z.data(), n}});
    std::normal_distribution<double> noise(0.0, 2.0);
    for (auto* v : {&d.x, &d.y, &d.z})
      for (double& c : *v) c += noise(gen) + (u(gen) < 0.01 ? 500.0 : 0.0);
    for (auto* v : {&d.sx, &d.sy, &d.sz}) v->assign(n, 2.0);
    return p;
  }();
  return p;
}

void BM_Dgemm(benchmark::State& state) {
  const int n = 6000;
  std::vector<double> a(static_cast<std::size_t>(n) * n, 1.0), b(a.size(), 0.5), c(a.size(), 0.0);
  double best = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(c.data());
  }
  g_dgemm = 2.0 * n * n * double(n) / best;
  state.counters["GFLOP/s"] = g_dgemm * 1e-9;
}
BENCHMARK(BM_Dgemm)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitAssembly(benchmark::State& state) {
  const Problem& p = problem();
  zavik::FitOptions o = p.options;
  o.huber = 0.0;
  const double k = 6.0 * 440.0, rows = 3.0 * p.data.size();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const zavik::FitSystem s = zavik::fit_normal_equations(p.data, o, nullptr);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(s.band.data());
  }
  const double rate = rows * k * (k + 1.0) / seconds;
  state.counters["GFLOP/s"] = rate * 1e-9;
  if (g_dgemm > 0.0) state.counters["share_of_dgemm"] = rate / g_dgemm;
  state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_FitAssembly)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void fit(benchmark::State& state, double huber) {
  const Problem& p = problem();
  zavik::FitOptions o = p.options;
  o.huber = huber;
  int iterations = 0;
  for (auto _ : state) iterations = zavik::fit_model(p.data, o).iterations;
  state.counters["solutions"] = iterations;
  state.counters["peak_MB"] = peak_mb();
}

void BM_FitPlain(benchmark::State& state) { fit(state, 0.0); }
BENCHMARK(BM_FitPlain)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FitHuber(benchmark::State& state) { fit(state, 1.5); }
BENCHMARK(BM_FitHuber)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The plain fit with the band of its coefficients' covariance as well (one
// more assembly about the solution, its factorisation and the selected
// inversion).
void BM_FitPlainWithCovariance(benchmark::State& state) {
  const Problem& p = problem();
  zavik::FitOptions o = p.options;
  o.huber = 0.0;
  o.covariance = true;
  for (auto _ : state) benchmark::DoNotOptimize(zavik::fit_model(p.data, o).covariance_band.data());
  state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_FitPlainWithCovariance)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The band of the fit's size alone (degree 20, order 6, half-year knots
// over ten years: 25 B-splines, 11,000 parameters, half-width 2,639; over
// twenty years, CHAOS's: 45 B-splines, 19,800 parameters): its Cholesky
// factorisation (the fit's solve) and the selected inversion of the factor.
std::vector<double> fit_sized_band(int nbasis, int& n, int& kd) {
  n = nbasis * 440;
  kd = 6 * 440 - 1;
  std::vector<double> band(static_cast<std::size_t>(n) * (kd + 1));
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int j = 0; j < n; ++j)
    for (int d = 0; d <= kd && j + d < n; ++d) band[static_cast<std::size_t>(j) * (kd + 1) + d] = d == 0 ? 4.0 * kd : u(gen);
  return band;
}
void BM_BandFactorisation(benchmark::State& state) {
  int n, kd;
  const std::vector<double> band = fit_sized_band(static_cast<int>(state.range(0)), n, kd);
  for (auto _ : state) {
    std::vector<double> f = band;
    benchmark::DoNotOptimize(zavik::blas().dpbtrf(LAPACK_COL_MAJOR, 'L', n, kd, f.data(), kd + 1));
  }
}
BENCHMARK(BM_BandFactorisation)->Arg(25)->Arg(45)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
void BM_BandSelectedInverse(benchmark::State& state) {
  int n, kd;
  std::vector<double> f = fit_sized_band(static_cast<int>(state.range(0)), n, kd);
  zavik::blas().dpbtrf(LAPACK_COL_MAJOR, 'L', n, kd, f.data(), kd + 1);
  for (auto _ : state) benchmark::DoNotOptimize(zavik::band_of_inverse(n, kd, f).data());
}
BENCHMARK(BM_BandSelectedInverse)->Arg(25)->Arg(45)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
