// Models of high degree at every co-latitude, the poles included: the plain
// synthesis, the point engine and the grid engine against an independent
// evaluation in quad precision (__float128, whose exponent range holds the
// sectoral terms that underflow a double), to 1e-10 of the field. Near
// degree 2000 the orders that carry the field at co-latitudes of 13 to 30
// degrees have sectoral seeds sin^m below the range of a double.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <quadmath.h>

#include "zavik/synthesis/grid_engine.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/model/spline_model.h"

namespace {

using quad = __float128;

// X, Y, Z (nT) in quad precision at reference radius (a/r = 1), by the
// forward column recursion on the Schmidt functions themselves, with
// dP/dtheta = (n cos P(n,m) - sqrt(n^2-m^2) P(n-1,m)) / sin; at a pole
// (sin = 0) only orders 0 and 1 remain, with their limits.
void quad_field(const std::vector<double>& g, int nmax, double colat_deg, double lon_deg, double& x, double& y,
                double& z) {
  const quad pi = acosq(-1), th = colat_deg * pi / 180, ph = lon_deg * pi / 180;
  const quad s = sinq(th), c = cosq(th);
  const bool north = colat_deg == 0.0, south = colat_deg == 180.0;
  quad X = 0, Y = 0, Z = 0;
  quad seed = 1;  // P(m,m)
  for (int m = 0; m <= nmax; ++m) {
    if (m == 1) seed = s;
    if (m >= 2) seed *= sqrtq((quad)(2 * m - 1) / (2 * m)) * s;
    if (m >= 2 && (seed == 0 || north || south)) break;  // below even quad's range, or a pole
    const quad cm = cosq(m * ph), sm = sinq(m * ph);
    quad p = seed, before = 0;  // P(n,m), P(n-1,m)
    for (int n = m; n <= nmax; ++n) {
      if (n > m) {
        const quad next = ((2 * n - 1) * c * p - sqrtq((quad)(n - 1 - m) * (n - 1 + m)) * before) /
                          sqrtq((quad)(n - m) * (n + m));
        before = p;
        p = next;
      }
      if (n == 0) continue;
      const double gv = g[static_cast<std::size_t>(n * n - 1 + (m == 0 ? 0 : 2 * m - 1))];
      const double hv = m == 0 ? 0.0 : g[static_cast<std::size_t>(n * n - 1 + 2 * m)];
      const quad gc = gv * cm + hv * sm, gs = gv * sm - hv * cm;
      quad dp, ps, pv = p;
      if (!north && !south) {
        dp = (n * c * p - sqrtq((quad)(n - m) * (n + m)) * before) / s;
        ps = p / s;
      } else {
        // The limits at the poles: P(n,0) = 1 (north) or (-1)^n (south),
        // dP(n,0)/dtheta = 0; with k = sqrt(n(n+1)/2), P(n,1)/sin = k and
        // dP(n,1)/dtheta = k in the north, (-1)^(n+1) k and (-1)^n k in the south.
        const quad k = sqrtq((quad)n * (n + 1) / 2), odd = n % 2 == 1 ? -1 : 1;  // (-1)^n
        pv = m == 0 ? (north ? 1 : odd) : 0;
        dp = m == 0 ? 0 : (north ? k : odd * k);
        ps = m == 0 ? 0 : (north ? k : -odd * k);
      }
      X += gc * dp;
      Y += m * gs * ps;
      Z -= (n + 1) * gc * pv;
    }
  }
  x = static_cast<double>(X);
  y = static_cast<double>(Y);
  z = static_cast<double>(Z);
}

// Gauss coefficients of equal power per degree, random, degrees 1..nmax.
std::vector<double> flat_spectrum(int nmax, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> u(0.0, 1.0);
  std::vector<double> g(static_cast<std::size_t>(nmax) * (nmax + 2));
  for (int n = 1; n <= nmax; ++n)
    for (int j = 0; j < 2 * n + 1; ++j) g[static_cast<std::size_t>(n * n - 1 + j)] = u(gen) / std::sqrt(2.0 * n + 1.0);
  return g;
}

zavik::Model timeless(const std::vector<double>& g, int nmax) {
  zavik::Model m;
  m.nmin = 1;
  m.nmax = nmax;
  m.order = 1;
  m.knots = {0.0, 1.0};
  m.timeless = true;
  m.coeffs = g;
  m.source = "flat spectrum";
  zavik::check_model(m);
  return m;
}

double gap(double x, double y, double z, double qx, double qy, double qz) {
  const double f = std::sqrt(qx * qx + qy * qy + qz * qz);
  return std::max({std::fabs(x - qx), std::fabs(y - qy), std::fabs(z - qz)}) / f;
}

// Each engine at each co-latitude: the plain synthesis, the point engine
// and the grid engine (a circle of one longitude).
// GCC 12 at -O2 sees the vectors of this function freed at an offset
// into their storage, which they are not (a false -Wfree-nonheap-object
// of its inliner, reported for std::vector destructors).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
void check_engines(const std::vector<double>& g, int nmax, const std::vector<double>& colats, double lon) {
  const zavik::Model model = timeless(g, nmax);
  const zavik::PointEngine points(model, zavik::Evaluation{});
  const zavik::GridEngine grid(model, zavik::Evaluation{}, 0.0);
  // The quad-precision references, each on a thread of its own (software
  // quad arithmetic is slow).
  std::vector<std::array<double, 3>> want(colats.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < colats.size(); ++k)
      threads.emplace_back([&, k] { quad_field(g, nmax, colats[k], lon, want[k][0], want[k][1], want[k][2]); });
    for (auto& t : threads) t.join();
  }
  for (std::size_t k = 0; k < colats.size(); ++k) {
    const double colat = colats[k], qx = want[k][0], qy = want[k][1], qz = want[k][2];
    double x, y, z;
    zavik::synthesize_point(g.data(), nmax, 6371.2, 6371.2, colat, lon, x, y, z);
    EXPECT_LT(gap(x, y, z, qx, qy, qz), 1e-10) << "plain, degree " << nmax << ", co-latitude " << colat;
    const double mjd = 0.0, r = 6371.2;
    points.evaluate({{&mjd, 1}, {&r, 1}, {&colat, 1}, {&lon, 1}}, {{&x, 1}, {&y, 1}, {&z, 1}}, {.threads = 1});
    EXPECT_LT(gap(x, y, z, qx, qy, qz), 1e-10) << "points, degree " << nmax << ", co-latitude " << colat;
    zavik::GridSurface sphere;
    grid.rows({90.0 - colat}, {lon}, sphere, 0, 1, &x, &y, &z, 1);
    EXPECT_LT(gap(x, y, z, qx, qy, qz), 1e-10) << "grid, degree " << nmax << ", co-latitude " << colat;
  }
  // All the circles in one grid: four co-latitudes in the lanes of one
  // pass, each with its own scale of the seeds, and circles with their
  // image across the equator.
  std::vector<double> lat;
  for (double colat : colats) lat.push_back(90.0 - colat);
  std::vector<double> x(lat.size()), y(lat.size()), z(lat.size());
  grid.rows(lat, {lon}, zavik::GridSurface{}, 0, static_cast<int>(lat.size()), x.data(), y.data(), z.data(), 1);
  for (std::size_t k = 0; k < colats.size(); ++k)
    EXPECT_LT(gap(x[k], y[k], z[k], want[k][0], want[k][1], want[k][2]), 1e-10)
        << "grid of all, degree " << nmax << ", co-latitude " << colats[k];
  // And all the points in one call: four to a pass in the engine's lanes.
  std::vector<double> mjds(colats.size(), 0.0);
  std::vector<double> radii(colats.size(), 6371.2);
  std::vector<double> lons(colats.size(), lon);
  points.evaluate({mjds, radii, colats, lons}, {x, y, z}, {.threads = 1});
  for (std::size_t k = 0; k < colats.size(); ++k)
    EXPECT_LT(gap(x[k], y[k], z[k], want[k][0], want[k][1], want[k][2]), 1e-10)
        << "points together, degree " << nmax << ", co-latitude " << colats[k];
}
#pragma GCC diagnostic pop

TEST(HighDegree, EveryEngineAtEveryCoLatitude) {
  // Below the extended range: the grid engine's four-lane recursion of
  // P/sin(theta), at and near the poles included.
  check_engines(flat_spectrum(999, 4), 999, {0.0, 1e-6, 1e-3, 0.5, 44.0, 90.0, 179.999, 180.0}, 10.0);
  check_engines(flat_spectrum(1000, 1), 1000, {0.0, 1e-5, 20.75, 90.0, 180.0}, 33.3);
  check_engines(flat_spectrum(2000, 2), 2000, {1e-5, 13.0, 20.75, 30.0, 160.0, 180.0}, -71.0);
  check_engines(flat_spectrum(2800, 3), 2800, {0.0, 1e-5, 15.5, 25.0, 155.0, 179.99999, 180.0}, 120.0);
}

// A core field that varies in time (degrees 1-13, cubic splines on ten
// years) summed with a static field to degree 1100: the point engine takes
// the varying degrees by its lane synthesis and the static ones by the
// per-order sums in lanes. Against the model's plain evaluation (degree by
// degree, point by point) at scattered points, the poles included.
TEST(HighDegree, VaryingCoreAndStaticHighDegrees) {
  const int nmax = 1100, nvary = 13;
  zavik::Model m;
  m.nmin = 1;
  m.nmax = nmax;
  m.order = 4;
  for (int k = -3; k <= 13; ++k) m.knots.push_back(365.25 * std::clamp(k, 0, 10));
  m.source = "core and static";
  const int nb = m.nbasis();
  const std::vector<double> g = flat_spectrum(nmax, 9);
  std::mt19937 gen(10);
  std::normal_distribution<double> u(0.0, 1.0);
  for (int n = 1; n <= nmax; ++n)
    for (int j = 0; j < 2 * n + 1; ++j)
      for (int i = 0; i < nb; ++i)
        m.coeffs.push_back(n <= nvary ? 3e4 * u(gen) / (n * n) : g[static_cast<std::size_t>(n * n - 1 + j)]);
  zavik::check_model(m);
  const zavik::PointEngine engine(m, zavik::Evaluation{});
  std::vector<double> mjd, radius, colat, lon;
  std::uniform_real_distribution<double> t(0.0, 3652.0), r(6371.2, 6800.0), th(0.0, 180.0), ph(-180.0, 180.0);
  for (double c : {0.0, 1e-5, 0.3, 179.7, 180.0}) {
    mjd.push_back(t(gen));
    radius.push_back(6371.2);
    colat.push_back(c);
    lon.push_back(ph(gen));
  }
  for (int k = 0; k < 43; ++k) {
    mjd.push_back(t(gen));
    radius.push_back(r(gen));
    colat.push_back(th(gen));
    lon.push_back(ph(gen));
  }
  const std::size_t n = mjd.size();
  std::vector<double> x(n), y(n), z(n), px(n), py(n), pz(n);
  engine.evaluate({mjd, radius, colat, lon}, {x, y, z}, {.threads = 2});
  zavik::field_at_points(m, n, mjd.data(), radius.data(), colat.data(), lon.data(), zavik::Evaluation{}, px.data(),
                         py.data(), pz.data());
  for (std::size_t k = 0; k < n; ++k)
    EXPECT_LT(gap(x[k], y[k], z[k], px[k], py[k], pz[k]), 1e-11) << "point " << k << ", co-latitude " << colat[k];
}

// A model whose only coefficient is g(2000,760) = 1 nT: at latitude 68
// degrees its field is some 27 nT, not 0.
TEST(HighDegree, OneHighOrderCoefficient) {
  const int nmax = 2000;
  std::vector<double> g(static_cast<std::size_t>(nmax) * (nmax + 2), 0.0);
  g[static_cast<std::size_t>(nmax * nmax - 1 + 2 * 760 - 1)] = 1.0;
  double x, y, z;
  zavik::synthesize_point(g.data(), nmax, 6371.2, 6371.2, 22.0, 0.0, x, y, z);
  EXPECT_NEAR(x, 4.97, 0.01);
  EXPECT_NEAR(z, -26.72, 0.01);
  check_engines(g, nmax, {22.0, 158.0}, 0.0);
}

}  // namespace
