#include "zavik/synthesis/grid_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include <immintrin.h>

#include "workers/workers.h"
#include "textio/writer.h"
#include "zavik/core/angles.h"
#include "zavik/core/error.h"
#include "zavik/core/geodetic.h"
#include "zavik/core/kernels.h"

namespace zavik {

namespace {

bool all_finite(int n, const double* x, const double* y, const double* z) {
  double sum = 0.0;  // a NaN or an infinity in any term leaves its mark
  for (int j = 0; j < n; ++j) sum += x[j] * 0.0 + y[j] * 0.0 + z[j] * 0.0;
  return sum == 0.0;
}

// Four doubles; every operation is the IEEE operation of each lane.
typedef double Vec __attribute__((vector_size(32)));

}  // namespace

// The sums over the orders along a circle, written once
// (grid_order_sums.inc) and compiled twice: with separate products and
// sums on any x86-64 (and AVX2 where there is one), and with fused
// multiply-adds on processors with AVX2 and FMA (Evaluation::kernels; the
// fused path rounds each order's two products into the running sum once,
// where the plain path rounds three times, and agrees with it to some
// 1e-15 of the sums: a test).
namespace generic {
struct Ops {
  // Separate products and sums (no contraction).
  static inline __attribute__((always_inline)) Vec step(Vec acc, double a, Vec c, double b, Vec s) {
    return acc + (a * c + b * s);
  }
  static inline __attribute__((always_inline)) Vec step_y(Vec acc, double a, Vec s, double b, Vec c) {
    return acc + (a * s - b * c);
  }
  static inline __attribute__((always_inline)) double step1(double acc, double a, double c, double b, double s) {
    return acc + (a * c + b * s);
  }
  static inline __attribute__((always_inline)) double step1_y(double acc, double a, double s, double b, double c) {
    return acc + (a * s - b * c);
  }
};
#include "zavik/synthesis/grid_order_sums.inc"
}  // namespace generic

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace fused {
struct Ops {
  // Each order's two products rounded into the running sum once.
  static inline __attribute__((always_inline)) Vec step(Vec acc, double a, Vec c, double b, Vec s) {
    return _mm256_fmadd_pd(_mm256_set1_pd(a), c, _mm256_fmadd_pd(_mm256_set1_pd(b), s, acc));
  }
  static inline __attribute__((always_inline)) Vec step_y(Vec acc, double a, Vec s, double b, Vec c) {
    return _mm256_fmadd_pd(_mm256_set1_pd(a), s, _mm256_fnmadd_pd(_mm256_set1_pd(b), c, acc));
  }
  static inline __attribute__((always_inline)) double step1(double acc, double a, double c, double b, double s) {
    return std::fma(a, c, std::fma(b, s, acc));
  }
  static inline __attribute__((always_inline)) double step1_y(double acc, double a, double s, double b, double c) {
    return std::fma(a, s, std::fma(-b, c, acc));
  }
};
#include "zavik/synthesis/grid_order_sums.inc"
}  // namespace fused
#pragma GCC pop_options

namespace {

__attribute__((target_clones("avx2", "default"))) void order_sums(int nmax, int nlon, const double* ax,
                                                                  const double* bx, const double* ay,
                                                                  const double* by, const double* az,
                                                                  const double* bz, const double* cs,
                                                                  const double* sn, double* x, double* y, double* z) {
  generic::order_sums<generic::Ops>(nmax, nlon, ax, bx, ay, by, az, bz, cs, sn, x, y, z);
}

__attribute__((target("avx2,fma"))) void order_sums_fma(int nmax, int nlon, const double* ax, const double* bx,
                                                        const double* ay, const double* by, const double* az,
                                                        const double* bz, const double* cs, const double* sn,
                                                        double* x, double* y, double* z) {
  fused::order_sums<fused::Ops>(nmax, nlon, ax, bx, ay, by, az, bz, cs, sn, x, y, z);
}

}  // namespace

GridEngine::GridEngine(const Model& model, const Evaluation& options, double mjd)
    : model_(model_frame(model)),
      nmax_(summed_degree(model, options)),
      fma_(options.kernels == Kernels::kBest && fma_available()) {
  gauss_.assign(static_cast<std::size_t>(Model::gauss_count(nmax_)), 0.0);
  gauss_coefficients(model, mjd, options, gauss_.data());
  rings_ = std::make_unique<RingSums>(gauss_.data(), nmax_, fma_);
}

void GridEngine::check(const std::vector<double>& lat, const std::vector<double>& lon,
                       const GridSurface& surface) const {
  for (double v : lat)
    if (!(v >= -90.0 && v <= 90.0)) throw Error(Error::kInput, "latitude " + textio::free_real(v) + " out of range -90 to 90");
  for (double v : lon)
    if (!std::isfinite(v)) throw Error(Error::kInput, "longitude is not a finite number");
  double smallest = 0.0;
  if (surface.geodetic) {
    for (double v : lat)
      if (const std::string why = geodetic_height_problem(v, surface.height_km); !why.empty())
        throw Error(Error::kInput, why);
    smallest = 1e300;
    for (double v : lat) smallest = std::min(smallest, geodetic_to_geocentric(v, 0.0, surface.height_km).radius_km);
    if (lat.empty()) smallest = 1.0;
  } else {
    smallest = surface.radius_km;
  }
  if (!(smallest > 0.0 && std::isfinite(smallest))) throw Error(Error::kInput, "radius is not a finite number above 0 km");
  if (radius_too_small(model_.radius_km, nmax_, smallest))
    throw Error(Error::kInput, "radius is too small: the field is not a finite number there");
}

void GridEngine::circles(const std::vector<double>& lat, const int* rows, const int* mirrors, int count, int i0,
                         const std::vector<double>& lon, const GridSurface& surface, const std::vector<double>& cs,
                         const std::vector<double>& sn, double* x, double* y, double* z, Scratch& scratch) const {
  const int N = nmax_, nlon = static_cast<int>(lon.size());
  const std::size_t stride = static_cast<std::size_t>(6) * (N + 1);
  // The frame of each circle: radius, co-latitude, and on the ellipsoid the
  // rotation to the geodetic frame.
  struct Circle {
    double colat = 0.0, ratio = 1.0, cd = 1.0, sd = 0.0;
  };
  auto circle = [&](double phi) {
    Circle k;
    double r = surface.radius_km, colat = 90.0 - phi;
    if (surface.geodetic) {
      const Geocentric g = geodetic_to_geocentric(phi, 0.0, surface.height_km);
      r = g.radius_km;
      colat = g.colat_deg;
      k.cd = g.cos_delta;
      k.sd = g.sin_delta;
    }
    k.colat = colat;
    k.ratio = model_.radius_km / r;
    return k;
  };
  Circle ring[4], image[4];
  double colat[4], ratio[4];
  for (int k = 0; k < 4; ++k) {
    const int q = std::min(k, count - 1);  // unused lanes repeat the last circle
    ring[k] = circle(lat[static_cast<std::size_t>(rows[q])]);
    if (k < count && mirrors[k] >= 0) image[k] = circle(lat[static_cast<std::size_t>(mirrors[k])]);
    colat[k] = ring[k].colat;
    ratio[k] = ring[k].ratio;
  }
  std::vector<double>& sums = scratch.sums;
  sums.resize(8 * stride);
  double* out[4] = {sums.data(), sums.data() + stride, sums.data() + 2 * stride, sums.data() + 3 * stride};
  double* mirror[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < count; ++k)
    if (mirrors[k] >= 0) mirror[k] = sums.data() + (4 + k) * stride;
  scratch.work.resize(rings_->work_size());
  rings_->sums(colat, ratio, out, mirror, scratch.work.data());
  // The sums over the orders at every longitude, and the geodetic frame.
  auto finish = [&](double* ax, const Circle& k, int row) {
    double *bx = ax + (N + 1), *ay = bx + (N + 1), *by = ay + (N + 1), *az = by + (N + 1), *bz = az + (N + 1);
    if (surface.negated_xz)
      for (int m = 0; m <= N; ++m) {
        ax[m] = -ax[m];
        bx[m] = -bx[m];
        az[m] = -az[m];
        bz[m] = -bz[m];
      }
    const std::size_t e = static_cast<std::size_t>(row - i0) * nlon;
    if (fft_)
      fft_->sums(ax, bx, ay, by, az, bz, nlon, x + e, y + e, z + e, *scratch.fft);
    else
      (fma_ ? order_sums_fma : order_sums)(N, nlon, ax, bx, ay, by, az, bz, cs.data(), sn.data(), x + e, y + e,
                                           z + e);
    if (surface.geodetic) {
      Geocentric rot;
      rot.cos_delta = k.cd;
      rot.sin_delta = k.sd;
      for (int j = 0; j < nlon; ++j) rotate_to_geodetic(rot, x[e + j], z[e + j]);
    }
  };
  for (int k = 0; k < count; ++k) {
    finish(out[k], ring[k], rows[k]);
    if (mirror[k] != nullptr) finish(mirror[k], image[k], mirrors[k]);
  }
}

void GridEngine::rows(const std::vector<double>& lat, const std::vector<double>& lon, const GridSurface& surface,
                      int i0, int i1, double* x, double* y, double* z, int threads) const {
  const int nlon = static_cast<int>(lon.size());
  if (i1 <= i0 || nlon == 0) return;
  // The longitude sums' FFT plan or table of cos and sin of m times every
  // longitude, shared by all circles.
  const int want = threads > 0 ? threads : zavik_30::worker_count();
  std::lock_guard<std::mutex> hold(table_mutex_);  // one caller at a time keeps the table as it is
  prepare_longitudes(lon, want);
  const std::vector<double>&cs = cs_, &sn = sn_;
  // Circles four at a time (the lanes of the per-order sums), each with its
  // mirror image across the equator where the block has it (the same sums
  // serve both).
  std::vector<int> ring, image;
  {
    std::vector<char> taken(static_cast<std::size_t>(i1 - i0), 0);
    std::unordered_map<double, int> where;
    for (int i = i0; i < i1; ++i) where.emplace(lat[static_cast<std::size_t>(i)], i);
    for (int i = i0; i < i1; ++i) {
      if (taken[static_cast<std::size_t>(i - i0)]) continue;
      taken[static_cast<std::size_t>(i - i0)] = 1;
      int j = -1;
      const double phi = lat[static_cast<std::size_t>(i)];
      if (phi != 0.0)
        if (const auto it = where.find(-phi); it != where.end() && !taken[static_cast<std::size_t>(it->second - i0)])
          j = it->second;
      if (j >= 0) taken[static_cast<std::size_t>(j - i0)] = 1;
      ring.push_back(i);
      image.push_back(j);
    }
  }
  const int tasks = static_cast<int>(ring.size()), groups = (tasks + 3) / 4;
  std::atomic<bool> overflow{false};
  zavik_30::run_on_workers(std::max(1, std::min(want, groups)), [&](int w, int nw) {
    Scratch scratch;
    if (fft_) scratch.fft = std::make_unique<CircleFft::Workspace>(fft_->period());
    for (int q = w; q < groups; q += nw) {
      const int t = 4 * q, count = std::min(4, tasks - t);
      circles(lat, ring.data() + t, image.data() + t, count, i0, lon, surface, cs, sn, x, y, z, scratch);
      for (int k = t; k < t + count; ++k)
        for (const int i : {ring[static_cast<std::size_t>(k)], image[static_cast<std::size_t>(k)]}) {
          const std::size_t e = static_cast<std::size_t>(i - i0) * nlon;
          if (i >= 0 && !all_finite(nlon, x + e, y + e, z + e)) overflow = true;
        }
    }
  });
  if (overflow)
    throw Error(Error::kInput, model_.source + ": the field is not a finite number on the grid (the model's values "
                                               "are too large)");
}

void GridEngine::prepare_longitudes(const std::vector<double>& lon, int threads) const {
  if (lon == table_lon_ && (fft_ || !cs_.empty())) return;
  const int N = nmax_, nlon = static_cast<int>(lon.size());
  fft_.reset();
  cs_.clear();
  sn_.clear();
  table_lon_.clear();
  if (const int period = CircleFft::period(lon); CircleFft::pays(period, nlon, N)) {
    fft_ = std::make_unique<CircleFft>(period, lon[0], N);
    table_lon_ = lon;
    return;
  }
  cs_.assign(static_cast<std::size_t>(N + 1) * nlon, 0.0);
  sn_.assign(cs_.size(), 0.0);
  zavik_30::run_on_workers(std::max(1, std::min(threads, N + 1)), [&](int w, int nw) {
    for (int m = w; m <= N; m += nw)
      for (int j = 0; j < nlon; ++j) {
        double s, c;
        sincos_degrees(std::fmod(m * std::fmod(lon[static_cast<std::size_t>(j)], 360.0), 360.0), s, c);
        cs_[static_cast<std::size_t>(m) * nlon + j] = c;
        sn_[static_cast<std::size_t>(m) * nlon + j] = s;
      }
  });
  table_lon_ = lon;
}

}  // namespace zavik
