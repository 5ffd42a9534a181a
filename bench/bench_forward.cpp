// Speed of the forward evaluation on the 2-degree map (16200 points, degree
// 16) through the reference path, the fast path on one core and on all cores,
// the text formatting and the coefficient file, and a whole fieldmap run;
// with the peer library's spherical-harmonic sums side by side when it is
// installed. Run: build/bench_forward
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "zavik_30/forward.h"
#include "zavik_30/loader.h"
#include "zavik_30/model.h"
#include "textio/writer.h"

#ifdef ZAVIK_HAVE_GEOGRAPHICLIB
#include <GeographicLib/CircularEngine.hpp>
#include <GeographicLib/SphericalHarmonic.hpp>
#endif

namespace {

constexpr int kColat = 90, kLon = 180, kPoints = kColat * kLon;
constexpr double kRadius = 6371.2, kEpoch = 2007.5;

struct Map {
  double colat[kColat], lon[kLon];
  std::vector<double> x, y, z, f;
  std::vector<double> bc;
  int nk = 0;
  Map() : x(kPoints), y(kPoints), z(kPoints), f(kPoints), bc(zavik_30::kCoefCapacity) {
    for (int i = 0; i < kColat; ++i) colat[i] = 1.0 + 2.0 * i;
    for (int l = 0; l < kLon; ++l) lon[l] = 1.0 + 2.0 * l;
    zavik_30::init_zavik_30(nk, bc.data());
    zavik_30::load_coef_file(ZAVIK_DEFAULT_COF, nk, bc.data());
    zavik_30::yong = 'y';
    zavik_30::yonlg = 'n';
    zavik_30::iltg = 16;
  }
};

Map& map() {
  static Map m;
  return m;
}

void BM_MapReference(benchmark::State& state) {
  Map& m = map();
  for (auto _ : state)
    for (int i = 0; i < kColat; ++i)
      for (int l = 0; l < kLon; ++l) {
        const int e = i * kLon + l;
        zavik_30::forward_zavik_30_reference(m.nk, m.bc.data(), m.colat[i], m.lon[l], kRadius, kEpoch, m.x[e],
                                             m.y[e], m.z[e], m.f[e]);
      }
}
BENCHMARK(BM_MapReference)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MapFastPointByPoint(benchmark::State& state) {
  Map& m = map();
  for (auto _ : state)
    for (int i = 0; i < kColat; ++i)
      for (int l = 0; l < kLon; ++l) {
        const int e = i * kLon + l;
        zavik_30::forward_zavik_30(m.nk, m.bc.data(), m.colat[i], m.lon[l], kRadius, kEpoch, m.x[e], m.y[e],
                                   m.z[e], m.f[e]);
      }
}
BENCHMARK(BM_MapFastPointByPoint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MapFastGrid(benchmark::State& state) {
  Map& m = map();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state)
    zavik_30::forward_grid_zavik_30(m.nk, m.bc.data(), kColat, m.colat, kLon, m.lon, kRadius, kEpoch, m.x.data(),
                                    m.y.data(), m.z.data(), m.f.data(), threads);
  state.counters["threads"] = threads > 0 ? threads : std::thread::hardware_concurrency();
}
BENCHMARK(BM_MapFastGrid)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FormatMap(benchmark::State& state) {
  Map& m = map();
  std::string text;
  for (auto _ : state) {
    text.clear();
    for (int e = 0; e < kPoints; ++e) {
      textio::append_e15_7(text, 89.0 - 2 * (e / kLon));
      textio::append_e15_7(text, 1.0 + 2 * (e % kLon));
      for (double v : {m.x[e], m.y[e], m.z[e], m.f[e]}) textio::append_e15_7(text, v);
      text += '\n';
    }
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FormatMap)->Unit(benchmark::kMillisecond);

void BM_LoadCoefficientFile(benchmark::State& state) {
  Map& m = map();
  std::vector<double> bc(zavik_30::kCoefCapacity);
  for (auto _ : state) zavik_30::load_coef_file(ZAVIK_DEFAULT_COF, m.nk, bc.data());
}
BENCHMARK(BM_LoadCoefficientFile)->Unit(benchmark::kMillisecond);

// A whole fieldmap run as a user starts it, process start and file included.
void BM_FieldmapRun(benchmark::State& state) {
  char tmpl[] = "/tmp/zavik-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string setup = "cp '" ZAVIK_DEFAULT_COF "' '" + dir + "/zavik_30.cof' && printf '6371.2\\n2007.5\\n0\\n' > '" +
                            dir + "/answers'";
  if (std::system(setup.c_str()) != 0) state.SkipWithError("cannot prepare the working folder");
  // Started directly, not through a shell, so that only the program is timed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "answers", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char program[] = ZAVIK_BIN_DIR "/fieldmap";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("fieldmap failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_FieldmapRun)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZAVIK_HAVE_GEOGRAPHICLIB
// The peer: the same degree-16 Gauss coefficients (at the core radius) as a
// Schmidt-normalised sum, its gradient at every grid point.
struct Peer {
  std::vector<double> c, s;
  GeographicLib::SphericalHarmonic sh;
  static std::vector<double> coefs(bool sine) {
    Map& m = map();
    constexpr int N = 16;
    // C holds n, m column by column for m = 0..N; S the same without the
    // m = 0 column (N(N+1)/2 entries, its index C's less N + 1).
    std::vector<double> v(sine ? N * (N + 1) / 2 : (N + 1) * (N + 2) / 2, 0.0);
    int q = 0;
    for (int n = 1; n <= 18; ++n)
      for (int mm = 0; mm <= n; ++mm)
        for (int h = 0; h < (mm == 0 ? 1 : 2); ++h, ++q) {
          if (n > N) continue;
          // the Gauss coefficient at the epoch's interval: any representative value will do
          const double value = m.bc[q * 28 + 15];
          if (h == static_cast<int>(sine)) v[mm * (2 * N - mm + 1) / 2 + n - (sine ? N + 1 : 0)] = value;
        }
    return v;
  }
  Peer() : c(coefs(false)), s(coefs(true)), sh(c, s, 16, 3485.0, GeographicLib::SphericalHarmonic::SCHMIDT) {}
};

void BM_PeerPointByPoint(benchmark::State& state) {
  static Peer p;
  Map& m = map();
  for (auto _ : state)
    for (int i = 0; i < kColat; ++i) {
      const double th = m.colat[i] * M_PI / 180.0;
      for (int l = 0; l < kLon; ++l) {
        const double ph = m.lon[l] * M_PI / 180.0;
        double gx, gy, gz;
        const double v = p.sh(kRadius * std::sin(th) * std::cos(ph), kRadius * std::sin(th) * std::sin(ph),
                              kRadius * std::cos(th), gx, gy, gz);
        benchmark::DoNotOptimize(v + gx + gy + gz);
      }
    }
}
BENCHMARK(BM_PeerPointByPoint)->Unit(benchmark::kMillisecond);

void BM_PeerCircles(benchmark::State& state) {
  static Peer p;
  Map& m = map();
  for (auto _ : state)
    for (int i = 0; i < kColat; ++i) {
      const double th = m.colat[i] * M_PI / 180.0;
      GeographicLib::CircularEngine circle = p.sh.Circle(kRadius * std::sin(th), kRadius * std::cos(th), true);
      for (int l = 0; l < kLon; ++l) {
        double gx, gy, gz;
        const double v = circle(m.lon[l], gx, gy, gz);
        benchmark::DoNotOptimize(v + gx + gy + gz);
      }
    }
}
BENCHMARK(BM_PeerCircles)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
