#include "zavik/synthesis/ring_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "zavik/core/angles.h"
#include "zavik/core/degree_sums.h"
#include "zavik/core/legendre.h"
#include "zavik/core/radii.h"
#include "zavik/model/spline_model.h"

namespace zavik {

namespace {

// Four doubles; every operation is the IEEE operation of each lane.
typedef double Vec __attribute__((vector_size(32)));

inline Vec broadcast(double v) { return Vec{v, v, v, v}; }

// Vectors in std::vector<double> (a vector of Vec would not keep Vec's
// alignment): loaded and stored without it.
inline Vec load(const double* p) {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void put(double* p, Vec v) { std::memcpy(p, &v, sizeof v); }

inline bool all_zero(Vec v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0 && v[3] == 0.0; }

}  // namespace

RingSums::RingSums(const double* gauss, int nmax, bool fma) : nmax_(nmax), fma_(fma) {
  const int N = nmax;
  start_.resize(static_cast<std::size_t>(N) + 2);
  std::size_t size = 0;
  for (int m = 0; m <= N; ++m) {
    start_[static_cast<std::size_t>(m)] = size;
    size += static_cast<std::size_t>(N - m + 1);
  }
  start_[static_cast<std::size_t>(N) + 1] = size;
  a_.assign(size, 0.0);
  b_.assign(size, 0.0);
  e_.assign(size, 0.0);
  g_.assign(size, 0.0);
  h_.assign(size, 0.0);
  for (int m = 0; m <= N; ++m) {
    const std::size_t s0 = start_[static_cast<std::size_t>(m)];
    for (int n = m; n <= N; ++n) {
      const std::size_t i = s0 + static_cast<std::size_t>(n - m);
      const LegendreRecursion f = n > m ? legendre_recursion(n, m) : LegendreRecursion{0.0, 0.0, 0.0};
      a_[i] = f.a;
      b_[i] = f.b;
      e_[i] = m == 0 ? std::sqrt(n * (n + 1.0) / 2.0) : f.root;
      if (n >= 1) {
        g_[i] = gauss[Model::gauss_index(n, m, false)];
        h_[i] = m == 0 ? 0.0 : gauss[Model::gauss_index(n, m, true)];
      }
    }
  }
  sectoral_.assign(static_cast<std::size_t>(N) + 1, 1.0);
  for (int m = 2; m <= N; ++m) sectoral_[static_cast<std::size_t>(m)] = legendre_sectoral(m);
  order1_.assign(static_cast<std::size_t>(N) + 1, 0.0);
  for (int n = 2; n <= N; ++n) order1_[static_cast<std::size_t>(n)] = legendre_order1(n);
  degree_.resize(static_cast<std::size_t>(N) + 2);
  for (int n = 0; n <= N + 1; ++n) degree_[static_cast<std::size_t>(n)] = n;
}

namespace {

// The kernel, with and without mirror images, with separate products and
// sums on any x86-64 (and AVX2 where there is one), and with fused
// multiply-adds on processors with AVX2 and FMA (Evaluation::kernels; the
// fused path agrees with the plain one to some 1e-15 of the field: a
// test).
#define ZAVIK_RING_SUMS_TARGET __attribute__((target_clones("avx2", "default")))
#define ZAVIK_MADD(acc, x, y) ((acc) + (x) * (y))
#define ZAVIK_MSUB(x, y, z) ((x) * (y) - (z))
#define ZAVIK_MNADD(x, y, z) ((z) - (x) * (y))
#define ZAVIK_RING_SUMS ring_sums_plain
#define ZAVIK_RING_MIRROR 0
#define ZAVIK_RING_POLAR 0
#include "zavik/synthesis/ring_sums.inc"
#undef ZAVIK_RING_SUMS
#undef ZAVIK_RING_MIRROR
#undef ZAVIK_RING_POLAR
#define ZAVIK_RING_SUMS ring_sums_plain_polar
#define ZAVIK_RING_MIRROR 0
#define ZAVIK_RING_POLAR 1
#include "zavik/synthesis/ring_sums.inc"
#undef ZAVIK_RING_SUMS
#undef ZAVIK_RING_MIRROR
#undef ZAVIK_RING_POLAR
#define ZAVIK_RING_SUMS ring_sums_plain_mirror
#define ZAVIK_RING_MIRROR 1
#define ZAVIK_RING_POLAR 0
#include "zavik/synthesis/ring_sums.inc"
#undef ZAVIK_RING_SUMS
#undef ZAVIK_RING_MIRROR
#undef ZAVIK_RING_POLAR
#define ZAVIK_RING_SUMS ring_sums_plain_mirror_polar
#define ZAVIK_RING_MIRROR 1
#define ZAVIK_RING_POLAR 1
#include "zavik/synthesis/ring_sums.inc"
#undef ZAVIK_RING_SUMS
#undef ZAVIK_RING_MIRROR
#undef ZAVIK_RING_POLAR
#undef ZAVIK_RING_SUMS_TARGET
#undef ZAVIK_MADD
#undef ZAVIK_MSUB
#undef ZAVIK_MNADD

#define ZAVIK_RING_SUMS_TARGET __attribute__((target("avx2,fma")))
#define ZAVIK_MADD(acc, x, y) _mm256_fmadd_pd((x), (y), (acc))
#define ZAVIK_MSUB(x, y, z) _mm256_fmsub_pd((x), (y), (z))
#define ZAVIK_MNADD(x, y, z) _mm256_fnmadd_pd((x), (y), (z))
#define ZAVIK_RING_SUMS ring_sums_fma
#define ZAVIK_RING_MIRROR 0
#define ZAVIK_RING_POLAR 0
#include "zavik/synthesis/ring_sums.inc"
#undef ZAVIK_RING_SUMS
#undef ZAVIK_RING_MIRROR
#undef ZAVIK_RING_POLAR
#define ZAVIK_RING_SUMS ring_sums_fma_polar
#define ZAVIK_RING_MIRROR 0
#define ZAVIK_RING_POLAR 1
#include "zavik/synthesis/ring_sums.inc"
#undef ZAVIK_RING_SUMS
#undef ZAVIK_RING_MIRROR
#undef ZAVIK_RING_POLAR
#define ZAVIK_RING_SUMS ring_sums_fma_mirror
#define ZAVIK_RING_MIRROR 1
#define ZAVIK_RING_POLAR 0
#include "zavik/synthesis/ring_sums.inc"
#undef ZAVIK_RING_SUMS
#undef ZAVIK_RING_MIRROR
#undef ZAVIK_RING_POLAR
#define ZAVIK_RING_SUMS ring_sums_fma_mirror_polar
#define ZAVIK_RING_MIRROR 1
#define ZAVIK_RING_POLAR 1
#include "zavik/synthesis/ring_sums.inc"
#undef ZAVIK_RING_SUMS
#undef ZAVIK_RING_MIRROR
#undef ZAVIK_RING_POLAR
#undef ZAVIK_RING_SUMS_TARGET
#undef ZAVIK_MADD
#undef ZAVIK_MSUB
#undef ZAVIK_MNADD

}  // namespace

void RingSums::sums(const double colat_deg[4], const double ratio[4], double* const out[4], double* const mirror[4],
                    double* work) const {
  double c[4], s[4], sg[4] = {0.0, 0.0, 0.0, 0.0}, sgu[4] = {0.0, 0.0, 0.0, 0.0};
  bool polar = false;
  for (int k = 0; k < 4; ++k) {
    sincos_degrees(colat_deg[k], s[k], c[k]);
    // 1 - |cos theta| = 2 sin^2 of half the angle to the nearer pole (that
    // angle exact in degrees: 180 - colat is exact from 90 on); a
    // co-latitude beyond 0..180 takes cos theta as it is.
    if (std::fabs(c[k]) > 0.99 && colat_deg[k] >= 0.0 && colat_deg[k] <= 180.0) {
      const bool north = colat_deg[k] <= 90.0;
      double hs, hc;
      sincos_degrees(0.5 * (north ? colat_deg[k] : 180.0 - colat_deg[k]), hs, hc);
      sg[k] = north ? 1.0 : -1.0;
      sgu[k] = sg[k] * (2.0 * hs * hs);
      polar = true;
    }
  }
  double* const none[4] = {nullptr, nullptr, nullptr, nullptr};
  const bool mirrored = mirror != nullptr && (mirror[0] || mirror[1] || mirror[2] || mirror[3]);
  using Kernel = decltype(&ring_sums_plain);
  static constexpr Kernel kernels[2][2][2] = {
      {{ring_sums_plain, ring_sums_plain_polar}, {ring_sums_plain_mirror, ring_sums_plain_mirror_polar}},
      {{ring_sums_fma, ring_sums_fma_polar}, {ring_sums_fma_mirror, ring_sums_fma_mirror_polar}}};
  kernels[fma_][mirrored][polar](nmax_, start_.data(), a_.data(), b_.data(), e_.data(), g_.data(), h_.data(),
                                 sectoral_.data(), degree_.data(), order1_.data(), c, s, ratio, sg, sgu, out,
                                 mirrored ? mirror : none, work, nmax_ >= kExtendedRangeDegree);
}

}  // namespace zavik
