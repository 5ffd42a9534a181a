// The engine for scattered points (each point its own epoch) against
// GeographicLib's SphericalHarmonic point by point at the same degree on the
// same points (with one fixed epoch: it cannot vary it per point).
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <GeographicLib/SphericalHarmonic.hpp>

#include "workers/workers.h"
#include "zavik/cof_file.h"
#include "zavik/point_engine.h"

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
    engine.evaluate(n, mjd.data(), r.data(), colat.data(), lon.data(), x.data(), y.data(), z.data(), threads);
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

void BM_PeerSphericalHarmonic(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> c((kDegree + 1) * (kDegree + 2) / 2, 0.0), s(c.size(), 0.0);
  std::mt19937 gen(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : c) v = 1e4 * u(gen);
  for (auto& v : s) v = 1e4 * u(gen);
  const GeographicLib::SphericalHarmonic sh(c, s, kDegree, 6371.2, GeographicLib::SphericalHarmonic::SCHMIDT);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPoints; ++i) {
      const double th = f.colat[i] * M_PI / 180.0, ph = f.lon[i] * M_PI / 180.0, r = f.r[i];
      double gx, gy, gz;
      const double v =
          sh(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th), gx, gy, gz);
      benchmark::DoNotOptimize(v + gx + gy + gz);
    }
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kPoints) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerSphericalHarmonic)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    engine.evaluate(kStaticPoints, f.mjd.data(), f.r.data(), f.colat.data(), f.lon.data(), x.data(), y.data(),
                    z.data(), 1);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kStaticPoints) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineStatic)->Arg(133)->Arg(185)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerStatic(benchmark::State& state) {
  Fixture& f = fixture();
  const int nmax = static_cast<int>(state.range(0));
  std::vector<double> c((nmax + 1) * (nmax + 2) / 2, 0.0), s(c.size(), 0.0);
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : c) v = 10.0 * u(gen);
  for (auto& v : s) v = 10.0 * u(gen);
  const GeographicLib::SphericalHarmonic sh(c, s, nmax, 6371.2, GeographicLib::SphericalHarmonic::SCHMIDT);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kStaticPoints; ++i) {
      const double th = f.colat[i] * M_PI / 180.0, ph = f.lon[i] * M_PI / 180.0, r = f.r[i];
      double gx, gy, gz;
      const double v =
          sh(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th), gx, gy, gz);
      benchmark::DoNotOptimize(v + gx + gy + gz);
    }
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(kStaticPoints) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerStatic)->Arg(133)->Arg(185)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
