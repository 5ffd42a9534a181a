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

// The kernel, one source for both kernel sets: the body in ring_sums.inc
// is compiled once with separate products and sums (for any x86-64 and,
// cloned, for AVX2 without FMA) and once with fused multiply-adds on
// processors with AVX2 and FMA (Evaluation::kernels; the fused path agrees
// with the plain one to some 1e-15 of the field: a test), each with and
// without mirror images and the polar form of the recursion.
namespace {
namespace generic {
struct Ops {
  // acc + x y, x y - z, z - x y: two roundings each (no contraction).
  static inline __attribute__((always_inline)) Vec madd(Vec acc, Vec x, Vec y) { return acc + x * y; }
  static inline __attribute__((always_inline)) Vec msub(Vec x, Vec y, Vec z) { return x * y - z; }
  static inline __attribute__((always_inline)) Vec mnadd(Vec x, Vec y, Vec z) { return z - x * y; }
};
#include "zavik/synthesis/ring_sums.inc"
}  // namespace generic

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace fused {
struct Ops {
  // One rounding each.
  static inline __attribute__((always_inline)) Vec madd(Vec acc, Vec x, Vec y) { return _mm256_fmadd_pd(x, y, acc); }
  static inline __attribute__((always_inline)) Vec msub(Vec x, Vec y, Vec z) { return _mm256_fmsub_pd(x, y, z); }
  static inline __attribute__((always_inline)) Vec mnadd(Vec x, Vec y, Vec z) { return _mm256_fnmadd_pd(x, y, z); }
};
#include "zavik/synthesis/ring_sums.inc"
}  // namespace fused
#pragma GCC pop_options

#define ZAVIK_RING_SUMS_ARGS                                                                                          \
  int N, const std::size_t *start, const double *a, const double *b, const double *e, const double *g,              \
      const double *h, const double *sectoral, const double *deg, const double *order1, const double c4[4],          \
      const double s4[4], const double ratio4[4], const double sg4[4], const double sgu4[4], double *const out[4], \
      double *const mirror[4], double *work, bool extended
#define ZAVIK_RING_SUMS_CALL N, start, a, b, e, g, h, sectoral, deg, order1, c4, s4, ratio4, sg4, sgu4, out, mirror, work, extended

template <bool kMirror, bool kPolar>
__attribute__((target_clones("avx2", "default"))) void ring_sums_plain(ZAVIK_RING_SUMS_ARGS) {
  generic::ring_sums<generic::Ops, kMirror, kPolar>(ZAVIK_RING_SUMS_CALL);
}

template <bool kMirror, bool kPolar>
__attribute__((target("avx2,fma"))) void ring_sums_fma(ZAVIK_RING_SUMS_ARGS) {
  fused::ring_sums<fused::Ops, kMirror, kPolar>(ZAVIK_RING_SUMS_CALL);
}

#undef ZAVIK_RING_SUMS_ARGS
#undef ZAVIK_RING_SUMS_CALL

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
  using Kernel = decltype(&ring_sums_plain<false, false>);
  static constexpr Kernel kernels[2][2][2] = {
      {{ring_sums_plain<false, false>, ring_sums_plain<false, true>},
       {ring_sums_plain<true, false>, ring_sums_plain<true, true>}},
      {{ring_sums_fma<false, false>, ring_sums_fma<false, true>},
       {ring_sums_fma<true, false>, ring_sums_fma<true, true>}}};
  kernels[fma_][mirrored][polar](nmax_, start_.data(), a_.data(), b_.data(), e_.data(), g_.data(), h_.data(),
                                 sectoral_.data(), degree_.data(), order1_.data(), c, s, ratio, sg, sgu, out,
                                 mirrored ? mirror : none, work, nmax_ >= kExtendedRangeDegree);
}

}  // namespace zavik
