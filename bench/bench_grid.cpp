// Synthesis along circles: the grid engine against GeographicLib's
// CircularEngine on the same 0.25-degree global grid (1441 x 721 nodes) at
// degree 18 and radius 6371.2 km, one core each.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <GeographicLib/CircularEngine.hpp>
#include <GeographicLib/SphericalHarmonic.hpp>

#include "zavik/cof_file.h"
#include "zavik/grid_engine.h"

namespace {

constexpr int kDegree = 18;
constexpr double kStep = 0.25;

struct Grid {
  std::vector<double> lat, lon;
  zavik::Model model = zavik::cof_layout();
  Grid() {
    for (int i = 0; i <= 720; ++i) lat.push_back(-90.0 + kStep * i);
    for (int j = 0; j <= 1440; ++j) lon.push_back(-180.0 + kStep * j);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& c : model.coeffs) c = 1e4 * u(gen);
  }
};

Grid& grid() {
  static Grid g;
  return g;
}

void BM_GridEngine(benchmark::State& state) {
  Grid& g = grid();
  zavik::Evaluation opt;
  opt.nmax = kDegree;
  const zavik::GridEngine engine(g.model, opt, 2000.0);
  zavik::GridSurface sphere;
  const std::size_t n = g.lat.size() * g.lon.size();
  std::vector<double> x(n), y(n), z(n);
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    engine.rows(g.lat, g.lon, sphere, 0, static_cast<int>(g.lat.size()), x.data(), y.data(), z.data(), threads);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GridEngine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerCircularEngine(benchmark::State& state) {
  Grid& g = grid();
  std::vector<double> c((kDegree + 1) * (kDegree + 2) / 2), s(c.size());
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : c) v = 1e4 * u(gen);
  for (auto& v : s) v = 1e4 * u(gen);
  const GeographicLib::SphericalHarmonic sh(c, s, kDegree, 6371.2, GeographicLib::SphericalHarmonic::SCHMIDT);
  const double r = 6371.2;
  for (auto _ : state) {
    for (double lat : g.lat) {
      const double th = (90.0 - lat) * M_PI / 180.0;
      const GeographicLib::CircularEngine circle = sh.Circle(r * std::sin(th), r * std::cos(th), true);
      for (double lon : g.lon) {
        double gx, gy, gz;
        const double v = circle(lon, gx, gy, gz);
        benchmark::DoNotOptimize(v + gx + gy + gz);
      }
    }
  }
  const double n = static_cast<double>(g.lat.size() * g.lon.size());
  state.counters["nodes/s"] = benchmark::Counter(n * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerCircularEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
