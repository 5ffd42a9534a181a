// The engine for scattered points (each point its own epoch) against
// GeographicLib's SphericalHarmonic point by point at the same degree on the
// same points (with one fixed epoch: it cannot vary it per point).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <GeographicLib/SphericalHarmonic.hpp>

#include "workers/workers.h"
#include "zavik/model/cof_file.h"
#include "zavik/coords/batch.h"
#include "zavik/model/composite.h"
#include "zavik/model/model_file.h"
#include "zavik/synthesis/point_engine.h"

namespace {

constexpr int kDegree = 18;
constexpr std::size_t kPoints = 20000;
constexpr std::size_t kManyPoints = 400000;  // for all cores: enough work to share

struct Fixture {
  zavik::Model model = zavik::cof_layout();
  std::vector<double> mjd, r, colat, lon;
  std::vector<double> many_mjd, many_r, many_colat, many_lon;
  Fixture() {
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (auto& c : model.coeffs) c = 1e4 * (u(gen) - 0.5);
    for (std::size_t i = 0; i < kPoints; ++i) {
      mjd.push_back(1.0 + 4197.0 * u(gen));
      r.push_back(6371.2 + 800.0 * u(gen));
      colat.push_back(180.0 * u(gen));
      lon.push_back(360.0 * u(gen));
    }
    for (std::size_t i = 0; i < kManyPoints; ++i) {
      many_mjd.push_back(1.0 + 4197.0 * u(gen));
      many_r.push_back(6371.2 + 800.0 * u(gen));
      many_colat.push_back(180.0 * u(gen));
      many_lon.push_back(360.0 * u(gen));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The engine over one set of points, on state.range(0) threads (0: all).
void time_engine(benchmark::State& state, const std::vector<double>& mjd, const std::vector<double>& r,
                 const std::vector<double>& colat, const std::vector<double>& lon) {
  Fixture& f = fixture();
  zavik::Evaluation opt;
  opt.nmax = kDegree;
  const zavik::PointEngine engine(f.model, opt);
  const std::size_t n = mjd.size();
  std::vector<double> x(n), y(n), z(n);
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    engine.evaluate({{mjd.data(), n}, {r.data(), n}, {colat.data(), n}, {lon.data(), n}},
                    {{x.data(), n}, {y.data(), n}, {z.data(), n}}, {.threads = threads});
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["threads"] = threads > 0 ? threads : zavik_30::worker_count();
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_EnginePoints(benchmark::State& state) {
  Fixture& f = fixture();
  time_engine(state, f.mjd, f.r, f.colat, f.lon);
}
BENCHMARK(BM_EnginePoints)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineManyPoints(benchmark::State& state) {
  Fixture& f = fixture();
  time_engine(state, f.many_mjd, f.many_r, f.many_colat, f.many_lon);
}
BENCHMARK(BM_EngineManyPoints)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// GeographicLib's SphericalHarmonic point by point on the fixture's first
// `points` points at one epoch, with random coefficients of the given size.
void time_peer(benchmark::State& state, int degree, std::size_t points, double size, unsigned seed) {
  Fixture& f = fixture();
  // C holds n, m for m = 0..n; S the same without m = 0 (N(N+1)/2 entries).
  std::vector<double> c((degree + 1) * (degree + 2) / 2, 0.0), s(degree * (degree + 1) / 2, 0.0);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : c) v = size * u(gen);
  for (auto& v : s) v = size * u(gen);
  const GeographicLib::SphericalHarmonic sh(c, s, degree, 6371.2, GeographicLib::SphericalHarmonic::SCHMIDT);
  for (auto _ : state) {
    for (std::size_t i = 0; i < points; ++i) {
      const double th = f.colat[i] * M_PI / 180.0, ph = f.lon[i] * M_PI / 180.0, r = f.r[i];
      double gx, gy, gz;
      const double v =
          sh(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th), gx, gy, gz);
      benchmark::DoNotOptimize(v + gx + gy + gz);
    }
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(points) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_PeerSphericalHarmonic(benchmark::State& state) {
  time_peer(state, static_cast<int>(state.range(0)), kPoints, 1e4, 2);
}
BENCHMARK(BM_PeerSphericalHarmonic)->Arg(18)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// A CHAOS-like core model: degree 20, order-6 splines with knots every half
// year over 22 years; every point at its own epoch, one core, beside the
// peer at degree 20 on the same points. The share of the core's FMA peak
// (the loop of BM_FmaPeak, run again beside each pass) counts the
// floating-point operations of the engine's Gauss coefficients and
// synthesis per point, a fused multiply-add as two: Horner's rule for each
// of the ng coefficients, 2 (k - 1); per degree n the n - 1 orders below
// it, 19 each (the recursion, the rotation by m times the longitude and
// three sums), the sectoral order, 12, and the rest of the degree, 25; the
// cos and sin of m times the longitude, 6 per order.
zavik::Model chaos_like() {
  zavik::Model m;
  m.nmin = 1;
  m.nmax = 20;
  m.order = 6;
  for (int r = 0; r < 5; ++r) m.knots.push_back(-2.0);
  for (int b = 0; b <= 44; ++b) m.knots.push_back(-2.0 + 0.5 * b);
  for (int r = 0; r < 5; ++r) m.knots.push_back(20.0);
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  m.coeffs.resize(static_cast<std::size_t>(m.ncoef()) * m.nbasis());
  for (auto& c : m.coeffs) c = 1e3 * u(gen);
  return m;
}

double engine_flops_per_point(int nmax, int order) {
  const double ng = nmax * (nmax + 2.0);
  return ng * 2.0 * (order - 1) + 19.0 * nmax * (nmax - 1.0) / 2.0 + (12.0 + 25.0 + 6.0) * nmax;
}


double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Twelve independent chains of 4-wide fused multiply-adds: the most flops
// one core does.
__attribute__((target("avx2,fma"))) double fma_loop(long iterations) {
  __m256d a[12];
  const __m256d b = _mm256_set1_pd(0.999999), c = _mm256_set1_pd(1e-7);
  for (int k = 0; k < 12; ++k) a[k] = _mm256_set1_pd(1.0 + k);
  for (long i = 0; i < iterations; ++i)
    for (int k = 0; k < 12; ++k) a[k] = _mm256_fmadd_pd(a[k], b, c);
  __m256d sum = a[0];
  for (int k = 1; k < 12; ++k) sum = _mm256_add_pd(sum, a[k]);
  double out[4];
  _mm256_storeu_pd(out, sum);
  return out[0] + out[1] + out[2] + out[3];
}

void BM_FmaPeak(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    state.SkipWithError("no AVX2 and FMA on this processor");
    return;
  }
  constexpr long kIterations = 20000000;
  double seconds = 0.0;
  for (auto _ : state) {
    const double t0 = seconds_now();
    benchmark::DoNotOptimize(fma_loop(kIterations));
    seconds += seconds_now() - t0;
  }
  const double flops = 2.0 * 4 * 12 * static_cast<double>(kIterations) * state.iterations();
  state.counters["flop/s"] = flops / seconds;
}
BENCHMARK(BM_FmaPeak)->Unit(benchmark::kMillisecond);

void BM_EngineDegree20(benchmark::State& state) {
  Fixture& f = fixture();
  const zavik::Model model = chaos_like();
  const zavik::PointEngine engine(model, zavik::Evaluation{});
  std::vector<double> mjd(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) mjd[i] = -700.0 + 7900.0 * (f.mjd[i] / 4198.0);  // the 22 years
  std::vector<double> x(kPoints), y(kPoints), z(kPoints);
  // The peak is measured again beside every pass (a short FMA loop before
  // it), so that the share compares the two at the same moment: the speed
  // of a shared machine drifts by tens of per cent over seconds.
  const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  constexpr long kPeakIterations = 200000;
  double seconds = 0.0, peak_seconds = 0.0;
  for (auto _ : state) {
    const double t0 = seconds_now();
    if (fma) benchmark::DoNotOptimize(fma_loop(kPeakIterations));
    const double t1 = seconds_now();
    engine.evaluate({{mjd.data(), kPoints}, {f.r.data(), kPoints}, {f.colat.data(), kPoints}, {f.lon.data(), kPoints}},
                    {{x.data(), kPoints}, {y.data(), kPoints}, {z.data(), kPoints}}, {.threads = 1});
    seconds += seconds_now() - t1;
    peak_seconds += t1 - t0;
    benchmark::DoNotOptimize(x.data());
  }
  const double rate = engine_flops_per_point(20, 6) * static_cast<double>(kPoints) * state.iterations() / seconds;
  state.counters["points/s"] = static_cast<double>(kPoints) * state.iterations() / seconds;
  state.counters["flop/s"] = rate;
  if (fma) {
    const double peak = 2.0 * 4 * 12 * static_cast<double>(kPeakIterations) * state.iterations() / peak_seconds;
    state.counters["peak_share"] = rate / peak;
  }
}
BENCHMARK(BM_EngineDegree20)->Unit(benchmark::kMillisecond);

// Static models of high degree (the size of the lithospheric models MF7
// and LCS-1): the engine and the peer on the same 5000 points, one core.
constexpr std::size_t kStaticPoints = 5000;

zavik::Model static_model(int nmax) {
  zavik::Model m;
  m.nmin = 1;
  m.nmax = nmax;
  m.order = 1;
  m.knots = {0.0, 1.0};
  m.timeless = true;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  m.coeffs.resize(static_cast<std::size_t>(m.ncoef()));
  for (auto& c : m.coeffs) c = 10.0 * u(gen);
  return m;
}

void BM_EngineStatic(benchmark::State& state) {
  Fixture& f = fixture();
  const zavik::Model model = static_model(static_cast<int>(state.range(0)));
  const zavik::PointEngine engine(model, zavik::Evaluation{});
  std::vector<double> x(kStaticPoints), y(kStaticPoints), z(kStaticPoints);
  for (auto _ : state) {
    engine.evaluate({{f.mjd.data(), kStaticPoints},
                     {f.r.data(), kStaticPoints},
                     {f.colat.data(), kStaticPoints},
                     {f.lon.data(), kStaticPoints}},
                    {{x.data(), kStaticPoints}, {y.data(), kStaticPoints}, {z.data(), kStaticPoints}}, {.threads = 1});
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kStaticPoints) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineStatic)->Arg(133)->Arg(185)->Arg(720)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine on one core over the fixture's first points (some 10^9
// coefficient terms a run, at least 64 points); s/pt/coef: the time per
// point per coefficient (n+1)^2.
void time_per_coefficient(benchmark::State& state, const zavik::Model& model) {
  Fixture& f = fixture();
  const double coefs = (model.nmax + 1.0) * (model.nmax + 1.0);
  const std::size_t n = std::clamp<std::size_t>(static_cast<std::size_t>(1e9 / coefs) / 4 * 4, 64, kStaticPoints);
  const zavik::PointEngine engine(model, zavik::Evaluation{});
  std::vector<double> x(n), y(n), z(n);
  for (auto _ : state) {
    engine.evaluate({{f.mjd.data(), n}, {f.r.data(), n}, {f.colat.data(), n}, {f.lon.data(), n}},
                    {{x.data(), n}, {y.data(), n}, {z.data(), n}}, {.threads = 1});
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["s/pt/coef"] = benchmark::Counter(static_cast<double>(n) * coefs * state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The rate per point per coefficient across degrees, static models, one
// core: below degree 1000 the lane synthesis, from 1000 on the per-order
// sums of four points in lanes with extended-range seeds.
void BM_EngineStaticDegree(benchmark::State& state) {
  const int nmax = static_cast<int>(state.range(0));
  const zavik::Model model = static_model(nmax);
  time_per_coefficient(state, model);
}
BENCHMARK(BM_EngineStaticDegree)->Arg(100)->Arg(720)->Arg(999)->Arg(1000)->Arg(2000)->Arg(2800)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rate for a sum of a core field varying in time (degrees 1-13,
// cubic splines, 20 yearly knots, every point its own epoch) and a static
// field to the given degree: the lane synthesis for the core, the
// per-order sums in lanes for the rest.
void BM_EngineCoreAndStatic(benchmark::State& state) {
  const int nmax = static_cast<int>(state.range(0));
  zavik::Model model = static_model(nmax);
  model.order = 4;
  model.timeless = false;
  model.knots.clear();
  for (int k = -3; k <= 23; ++k) model.knots.push_back(365.25 * std::clamp(k, 0, 20));
  const int nb = model.nbasis();
  std::vector<double> coeffs;
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int q = 0; q < model.ncoef(); ++q)
    for (int i = 0; i < nb; ++i) coeffs.push_back(q < 13 * 15 ? 1e3 * u(gen) : model.coeffs[static_cast<std::size_t>(q)]);
  model.coeffs = coeffs;
  time_per_coefficient(state, model);
}
BENCHMARK(BM_EngineCoreAndStatic)->Arg(999)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerStatic(benchmark::State& state) {
  time_peer(state, static_cast<int>(state.range(0)), kStaticPoints, 10.0, 8);
}
BENCHMARK(BM_PeerStatic)->Arg(133)->Arg(185)->Arg(720)->Unit(benchmark::kMillisecond)->UseRealTime();

// CHAOS-8.1 whole (the core, degrees 1-20 in time, plus the static
// lithosphere to degree 185) against its static part alone, on the same
// 5000 points at times spread over the core's span: the sum's constant
// degrees are formed once, so that it costs little more than the static
// model of the same degree.
void time_chaos(benchmark::State& state, bool whole) {
  Fixture& f = fixture();
  static const zavik::Model core = zavik::load_model(ZAVIK_DATA_DIR "/CHAOS-8.1_core.shc");
  static const zavik::Model lith = zavik::load_model(ZAVIK_DATA_DIR "/CHAOS-8.1_static.shc");
  static const zavik::Model sum = zavik::sum_models({core, lith});
  const zavik::PointEngine engine(whole ? sum : lith, zavik::Evaluation{});
  std::vector<double> t(kStaticPoints), x(kStaticPoints), y(kStaticPoints), z(kStaticPoints);
  for (std::size_t i = 0; i < kStaticPoints; ++i)
    t[i] = core.start_mjd() + (core.end_mjd() - core.start_mjd()) * (f.mjd[i] - 1.0) / 4197.0;
  for (auto _ : state) {
    engine.evaluate({{t.data(), kStaticPoints},
                     {f.r.data(), kStaticPoints},
                     {f.colat.data(), kStaticPoints},
                     {f.lon.data(), kStaticPoints}},
                    {{x.data(), kStaticPoints}, {y.data(), kStaticPoints}, {z.data(), kStaticPoints}}, {.threads = 1});
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kStaticPoints) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
void BM_ChaosStaticAlone(benchmark::State& state) { time_chaos(state, false); }
void BM_ChaosWhole(benchmark::State& state) { time_chaos(state, true); }
BENCHMARK(BM_ChaosStaticAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChaosWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// Quasi-dipole coordinates by exact tracing of IGRF-14's field lines: per
// point on one core, and on all cores (zavik coords' path).
void time_qd(benchmark::State& state, int threads) {
  Fixture& f = fixture();
  static const zavik::Model igrf = zavik::load_model(ZAVIK_DATA_DIR "/IGRF14.shc");
  constexpr std::size_t kQdPoints = 2000;
  std::vector<double> t(kQdPoints, 7305.0);
  std::vector<zavik::Place> places(kQdPoints);
  for (std::size_t i = 0; i < kQdPoints; ++i) {
    // Latitudes within 70 degrees: the polar caps' lines reach far out.
    places[i].lat_deg = 70.0 - 140.0 * f.colat[i] / 180.0;
    places[i].lon_deg = f.lon[i];
    places[i].height_km = f.r[i] - 6371.2;
  }
  zavik::CoordsRequest q;
  q.apex = true;
  q.threads = threads;
  for (auto _ : state) benchmark::DoNotOptimize(zavik::magnetic_coordinates(igrf, t, places, q).qd_lat.data());
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kQdPoints) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
// The fast path: 10^6 places within 70 degrees at 0 to 40 km, tables of
// the mapping built and interpolated, all cores.
void BM_QdTablesMillion(benchmark::State& state) {
  static const zavik::Model igrf = zavik::load_model(ZAVIK_DATA_DIR "/IGRF14.shc");
  constexpr std::size_t kMillion = 1000000;
  std::vector<double> t(kMillion, 7305.0);
  std::vector<zavik::Place> places(kMillion);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (auto& p : places) {
    p.lat_deg = 140.0 * u(gen) - 70.0;
    p.lon_deg = 360.0 * u(gen) - 180.0;
    p.height_km = 40.0 * u(gen);
  }
  zavik::CoordsRequest q;
  q.apex = true;
  q.tables = zavik::TableUse::kWhereCheaper;
  for (auto _ : state) benchmark::DoNotOptimize(zavik::magnetic_coordinates(igrf, t, places, q).qd_lat.data());
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kMillion) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QdTablesMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_QdExactOneCore(benchmark::State& state) { time_qd(state, 1); }
void BM_QdExactAllCores(benchmark::State& state) { time_qd(state, 0); }
BENCHMARK(BM_QdExactOneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QdExactAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
