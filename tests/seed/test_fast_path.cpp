// The fast evaluation gives, to the bit, what the plain evaluation through
// full design rows gives: whole maps and scattered points, over epochs,
// radii, derivative orders and truncation degrees.
#include <bit>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <random>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "zavik_30/forward.h"
#include "zavik_30/model.h"
#include "support.h"
#include "workers/workers.h"

using namespace zavik_30;

namespace {

class FastPath : public ::testing::Test {
 protected:
  void SetUp() override {
    bc_.assign(kCoefCapacity, 0.0);
    std::vector<double> model = testsupport::poly_model();
    init_zavik_30(nk_, bc_.data());
    std::copy(model.begin(), model.end(), bc_.begin());
    yong = 'y';
    yonlg = 'n';
  }
  static std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
  // Compares the grid evaluation with the reference at every point.
  void expect_map_identical(double radius, double epoch, int threads) {
    constexpr int kColat = 90, kLon = 180;
    std::vector<double> colat(kColat), lon(kLon);
    for (int i = 0; i < kColat; ++i) colat[i] = 1.0 + 2.0 * i;
    for (int l = 0; l < kLon; ++l) lon[l] = 1.0 + 2.0 * l;
    const std::size_t n = static_cast<std::size_t>(kColat) * kLon;
    std::vector<double> x(n), y(n), z(n), f(n);
    forward_grid_zavik_30(nk_, bc_.data(), kColat, colat.data(), kLon, lon.data(), radius, epoch, x.data(),
                          y.data(), z.data(), f.data(), threads);
    int mismatches = 0;
    for (int i = 0; i < kColat; ++i)
      for (int l = 0; l < kLon; ++l) {
        double rx, ry, rz, rf;
        forward_zavik_30_reference(nk_, bc_.data(), colat[i], lon[l], radius, epoch, rx, ry, rz, rf);
        const std::size_t e = static_cast<std::size_t>(i) * kLon + l;
        if (bits(rx) != bits(x[e]) || bits(ry) != bits(y[e]) || bits(rz) != bits(z[e]) || bits(rf) != bits(f[e]))
          ++mismatches;
      }
    EXPECT_EQ(mismatches, 0) << "radius " << radius << " epoch " << epoch << " idrvg " << idrvg << " iltg "
                             << iltg;
  }
  std::vector<double> bc_;
  int nk_ = 0;
};

TEST_F(FastPath, WholeMapsAreIdenticalToTheBit) {
  struct { double radius, epoch; int d, iltg, threads; } maps[] = {
      {3485.0, 2007.25, 0, 16, 0}, {6371.2, 2001.9, 1, 16, 1}, {20000.0, 2010.6, 2, 18, 0},
      {6371.2, 2005.0, 5, 13, 3},  {3485.0, 2003.3, 3, 7, 0},
  };
  for (const auto& m : maps) {
    idrvg = m.d;
    iltg = m.iltg;
    expect_map_identical(m.radius, m.epoch, m.threads);
  }
}

TEST_F(FastPath, ScatteredPointsAreIdenticalToTheBit) {
  std::mt19937 gen(2026);
  std::uniform_real_distribution<double> colat(0.0, 180.0), lon(-360.0, 720.0), epoch(2000.001, 2011.49);
  std::uniform_int_distribution<int> deriv(0, 5), trunc(0, 20);
  const double radii[] = {3485.0, 6371.2, 20000.0, 3000.0, 1e5};
  int mismatches = 0;
  for (int i = 0; i < 3000; ++i) {
    idrvg = deriv(gen);
    iltg = trunc(gen);
    double th = colat(gen);
    if (i % 97 == 0) th = 0.0;    // the pole cases
    if (i % 89 == 0) th = 180.0;
    const double ph = lon(gen), r = radii[i % 5], ep = epoch(gen);
    double a[4], b[4];
    forward_zavik_30_reference(nk_, bc_.data(), th, ph, r, ep, a[0], a[1], a[2], a[3]);
    forward_zavik_30(nk_, bc_.data(), th, ph, r, ep, b[0], b[1], b[2], b[3]);
    for (int c = 0; c < 4; ++c)
      if (bits(a[c]) != bits(b[c])) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

// Results depend on nothing but the arguments: not on earlier calls, nor on
// the number of threads, nor on the grid a point belongs to.
TEST_F(FastPath, NoResultDependsOnEarlierCalls) {
  double first[4], again[4], other[4];
  forward_zavik_30(nk_, bc_.data(), 33.0, 44.0, 6371.2, 2006.5, first[0], first[1], first[2], first[3]);
  forward_zavik_30(nk_, bc_.data(), 120.0, 300.0, 3485.0, 2002.5, other[0], other[1], other[2], other[3]);
  forward_zavik_30(nk_, bc_.data(), 33.0, 44.0, 6371.2, 2006.5, again[0], again[1], again[2], again[3]);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(bits(first[c]), bits(again[c]));
  const double colat[] = {12.0, 33.0}, lon[] = {5.0, 44.0, 100.0};
  double x[6], y[6], z[6], f[6];
  forward_grid_zavik_30(nk_, bc_.data(), 2, colat, 3, lon, 6371.2, 2006.5, x, y, z, f, 2);
  EXPECT_EQ(bits(x[4]), bits(first[0]));
  EXPECT_EQ(bits(y[4]), bits(first[1]));
  EXPECT_EQ(bits(z[4]), bits(first[2]));
  EXPECT_EQ(bits(f[4]), bits(first[3]));
  // The workers kept between calls serve a forked child as well.
  const auto child = testsupport::run_child([&] {
    double cx[6], cy[6], cz[6], cf[6];
    forward_grid_zavik_30(nk_, bc_.data(), 2, colat, 3, lon, 6371.2, 2006.5, cx, cy, cz, cf, 3);
    std::printf("%d\n", bits(cx[4]) == bits(first[0]) && bits(cf[5]) == bits(f[5]) ? 1 : 0);
  });
  EXPECT_EQ(child.out, "1\n");
  EXPECT_EQ(child.status, 0) << child.err;
}

// A grid whose circles include both poles and whose longitudes fill the
// vector lanes unevenly.
TEST_F(FastPath, GridsThroughThePolesAreIdenticalToTheBit) {
  const std::vector<double> colat = {0.0, 0.5, 90.0, 179.5, 180.0};
  std::vector<double> lon;
  for (int l = 0; l < 21; ++l) lon.push_back(-180.0 + 17.0 * l);
  const std::size_t n = colat.size() * lon.size();
  for (int d : {0, 1, 3}) {
    idrvg = d;
    std::vector<double> x(n), y(n), z(n), f(n);
    forward_grid_zavik_30(nk_, bc_.data(), static_cast<int>(colat.size()), colat.data(), static_cast<int>(lon.size()),
                          lon.data(), 3485.0, 2006.1, x.data(), y.data(), z.data(), f.data(), 2);
    int mismatches = 0;
    for (std::size_t i = 0; i < colat.size(); ++i)
      for (std::size_t l = 0; l < lon.size(); ++l) {
        double r[4];
        forward_zavik_30_reference(nk_, bc_.data(), colat[i], lon[l], 3485.0, 2006.1, r[0], r[1], r[2], r[3]);
        const std::size_t e = i * lon.size() + l;
        if (bits(r[0]) != bits(x[e]) || bits(r[1]) != bits(y[e]) || bits(r[2]) != bits(z[e]) || bits(r[3]) != bits(f[e]))
          ++mismatches;
      }
    EXPECT_EQ(mismatches, 0) << "d=" << d;
  }
  idrvg = 0;
}

TEST_F(FastPath, NegativeTruncationGivesZerosOnTheGrid) {
  iltg = -2;
  const double colat[] = {10.0, 0.0, 95.0}, lon[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0};
  double x[27], y[27], z[27], f[27];
  std::fill(x, x + 27, 1.0);
  forward_grid_zavik_30(nk_, bc_.data(), 3, colat, 9, lon, 6371.2, 2006.0, x, y, z, f, 3);
  for (int e = 0; e < 27; ++e) {
    EXPECT_EQ(x[e], 0.0);
    EXPECT_EQ(f[e], 0.0);
  }
  iltg = 18;
}

// Grid, fork, grid in the child, over and over, while another thread of the
// parent keeps its own grids running: a child must never wait for the
// parent's threads or locks. An alarm ends a child that hangs.
TEST_F(FastPath, ForkedChildrenNeverHang) {
  const double colat[] = {20.0, 60.0, 100.0, 140.0}, lon[] = {0, 20, 40, 60, 80, 100, 120, 140, 160, 180};
  double want[40], wy[40], wz[40], wf[40];
  forward_grid_zavik_30(nk_, bc_.data(), 4, colat, 10, lon, 6371.2, 2006.0, want, wy, wz, wf, 4);
  std::atomic<bool> stop{false};
#ifdef __SANITIZE_ADDRESS__
  // The sanitiser's own allocator may be locked by the other thread at the
  // fork and then hangs the child in malloc: no second thread there.
  stop.store(true);
#endif
  std::thread busy([&] {
    double x[40], y[40], z[40], f[40];
    while (!stop.load()) forward_grid_zavik_30(nk_, bc_.data(), 4, colat, 10, lon, 6371.2, 2006.0, x, y, z, f, 3);
  });
  int hung = 0, wrong = 0;
  for (int round = 0; round < 200 && hung == 0; ++round) {
    double x[40], y[40], z[40], f[40];
    forward_grid_zavik_30(nk_, bc_.data(), 4, colat, 10, lon, 6371.2, 2006.0, x, y, z, f, 4);
#ifdef __SANITIZE_ADDRESS__
    // GCC 12's AddressSanitizer takes no lock of its allocator at a fork: a
    // worker still in its allocator's epilogue when the parent forks leaves
    // the child's allocator locked for good (the child's new workers hang in
    // it, seen under load). The pool is let settle first, there only.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(5);
      forward_grid_zavik_30(nk_, bc_.data(), 4, colat, 10, lon, 6371.2, 2006.0, x, y, z, f, 4);
      forward_grid_zavik_30(nk_, bc_.data(), 4, colat, 10, lon, 6371.2, 2006.0, x, y, z, f, 2);
      for (int e = 0; e < 40; ++e)
        if (bits(x[e]) != bits(want[e])) _exit(1);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++hung;
    else if (WEXITSTATUS(status) != 0) ++wrong;
  }
  stop.store(true);
  busy.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(wrong, 0);
}

// The default number of threads is what the process may use, or
// ZAVIK_THREADS when it names a whole number from 1 up.
TEST(Workers, CountFollowsTheAffinityMaskAndTheEnvironment) {
  const auto o = testsupport::run_child([] {
    unsetenv("ZAVIK_THREADS");
    const int all = available_cpus();
    std::printf("%d ", worker_count() == all ? 1 : 0);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) std::printf("%d ", available_cpus());
    setenv("ZAVIK_THREADS", "3", 1);
    std::printf("%d ", worker_count());
    for (const char* bad : {"0", "-2", "many", ""}) {
      setenv("ZAVIK_THREADS", bad, 1);
      std::printf("%d", worker_count() == available_cpus() ? 1 : 0);
    }
  });
  EXPECT_EQ(o.out, "1 1 3 1111");
}

// When no thread can be started (a process limit), the work runs on the
// calling thread and gives the same values.
TEST_F(FastPath, NoThreadsToBeHadFallsBackToTheCallingThread) {
  const double colat[] = {20.0, 60.0, 100.0, 140.0}, lon[] = {0, 20, 40, 60, 80, 100, 120, 140, 160, 180};
  double want[40], wy[40], wz[40], wf[40];
  forward_grid_zavik_30(nk_, bc_.data(), 4, colat, 10, lon, 6371.2, 2006.0, want, wy, wz, wf, 1);
  const auto o = testsupport::run_child([&] {
    // Root is exempt from the process limit: give the child to nobody.
    if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(7);
    const rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(8);
    bool started = true;
    try {
      std::thread t([] {});
      t.join();
    } catch (const std::system_error&) {
      started = false;
    }
    double x[40], y[40], z[40], f[40];
    forward_grid_zavik_30(nk_, bc_.data(), 4, colat, 10, lon, 6371.2, 2006.0, x, y, z, f, 8);
    int same = 0;
    for (int e = 0; e < 40; ++e) same += bits(x[e]) == bits(want[e]);
    std::printf("%d %d", started ? 1 : 0, same);
    std::fflush(stdout);
    std::_Exit(0);  // a leak checker at exit would need a thread of its own
  });
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "0 40");
}

}  // namespace
