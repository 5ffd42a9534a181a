#include "zavik/synthesis/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include <array>

#include "zavik/core/gauss_layout.h"
#include "zavik/core/legendre.h"
#include "zavik/core/radii.h"

namespace zavik::lanes {

namespace {

// Four doubles; every operation is the IEEE operation of each lane.
typedef double Vec __attribute__((vector_size(32)));



// The Gauss coefficients of four points, interleaved (four lanes per
// coefficient): g[q][l] = sum_p rows_l[p][q] tau_l^p, the polynomial of the
// point's knot interval in the time since its first knot. rows[l]: the
// interval's table (terms rows of ng); powers: tau^p, four lanes per p.
// When the four points share the interval (the common case: points are
// taken in the order of their intervals) each table entry is read once.
// The generic kernel: processors without FMA, and splines above order 6.
__attribute__((target_clones("avx2", "default")))
void gauss_lanes(int terms, int ng, const double* const* rows, const double* powers, double* g) {
  auto load = [](const double* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto store = [](double* p, Vec v) { std::memcpy(p, &v, sizeof v); };
  Vec pw[64];
  const int t = std::min(terms, 64);
  for (int p = 0; p < t; ++p) pw[p] = load(powers + 4 * p);
  if (rows[0] == rows[1] && rows[0] == rows[2] && rows[0] == rows[3]) {
    const double* r = rows[0];
    constexpr int U = 4;  // coefficients at a time: independent sums
    int q = 0;
    for (; q + U <= ng; q += U) {
      Vec v[U];
      for (int u = 0; u < U; ++u) v[u] = pw[0] * r[q + u];
      for (int p = 1; p < t; ++p) {
        const double* rp = r + static_cast<std::size_t>(p) * ng + q;
        for (int u = 0; u < U; ++u) v[u] = v[u] + pw[p] * rp[u];
      }
      for (int u = 0; u < U; ++u) store(g + 4 * (q + u), v[u]);
    }
    for (; q < ng; ++q) {
      Vec v = pw[0] * r[q];
      for (int p = 1; p < t; ++p) v = v + pw[p] * r[static_cast<std::size_t>(p) * ng + q];
      store(g + 4 * q, v);
    }
    return;
  }
  for (int q = 0; q < ng; ++q) {
    Vec v = pw[0] * Vec{rows[0][q], rows[1][q], rows[2][q], rows[3][q]};
    for (int p = 1; p < t; ++p) {
      const std::size_t e = static_cast<std::size_t>(p) * ng + q;
      v = v + pw[p] * Vec{rows[0][e], rows[1][e], rows[2][e], rows[3][e]};
    }
    store(g + 4 * q, v);
  }
}

// The powers 0 .. terms-1 of the four times taus, and (a/r)^(n+2) for n =
// 1 .. nmax of the four radius ratios a/r, four lanes each.
__attribute__((target_clones("avx2", "default")))
void lane_powers(int terms, int nmax, const double* taus, const double* ratios, double* powers, double* radial) {
  double pw[kLanes] = {1.0, 1.0, 1.0, 1.0};
  for (int p = 0; p < terms; ++p)
    for (int l = 0; l < kLanes; ++l) {
      powers[kLanes * p + l] = pw[l];
      pw[l] *= taus[l];
    }
  for (int l = 0; l < kLanes; ++l) {
    RadialPowers<double> rn(ratios[l]);
    for (int n = 1; n <= nmax; ++n) {
      rn.next();
      radial[kLanes * n + l] = rn.value();
    }
  }
}

}  // namespace

void gauss_generic(int terms, int ng, const double* const* rows, const double* powers, double* g) {
  gauss_lanes(terms, ng, rows, powers, g);
}

void powers(int terms, int nmax, const double* taus, const double* ratios, double* powers_out, double* radial) {
  lane_powers(terms, nmax, taus, ratios, powers_out, radial);
}

// The synthesis, one source for both kernel sets: the body in
// lane_synthesis.inc is compiled once over the generic lanes (GCC's vector
// extension, for any x86-64 and, cloned, for AVX2 without FMA) and once
// over AVX2 intrinsics with fused multiply-adds.
namespace generic {
struct Ops {
  using V = Vec;
  static inline __attribute__((always_inline)) V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static inline __attribute__((always_inline)) void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
  static inline __attribute__((always_inline)) V broadcast(double x) { return V{x, x, x, x}; }
  static inline __attribute__((always_inline)) V add(V a, V b) { return a + b; }
  static inline __attribute__((always_inline)) V mul(V a, V b) { return a * b; }
  // a b + c, a b - c, c - a b: two roundings each (no contraction).
  static inline __attribute__((always_inline)) V fmadd(V a, V b, V c) { return a * b + c; }
  static inline __attribute__((always_inline)) V fmsub(V a, V b, V c) { return a * b - c; }
  static inline __attribute__((always_inline)) V fnmadd(V a, V b, V c) { return c - a * b; }
  static inline __attribute__((always_inline)) void pin(V&, V&, V&, V&) {}
  // a where mask is not 0, else b.
  static inline __attribute__((always_inline)) V select(V mask, V a, V b) { return mask != V{} ? a : b; }
};
#include "zavik/synthesis/lane_synthesis.inc"
}  // namespace generic

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace fused {
struct Ops {
  using V = __m256d;
  static inline __attribute__((always_inline)) V load(const double* p) { return _mm256_loadu_pd(p); }
  static inline __attribute__((always_inline)) void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static inline __attribute__((always_inline)) V broadcast(double x) { return _mm256_set1_pd(x); }
  static inline __attribute__((always_inline)) V add(V a, V b) { return _mm256_add_pd(a, b); }
  static inline __attribute__((always_inline)) V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  // One rounding each.
  static inline __attribute__((always_inline)) V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  static inline __attribute__((always_inline)) V fmsub(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }
  static inline __attribute__((always_inline)) V fnmadd(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
  // Each loaded once: the compiler would otherwise fold each use into an
  // instruction of its own load, and the loads, not the arithmetic, would
  // set the pace.
  static inline __attribute__((always_inline)) void pin(V& a, V& b, V& c, V& d) {
    asm("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
  }
  // a where mask is not 0, else b.
  static inline __attribute__((always_inline)) V select(V mask, V a, V b) {
    return _mm256_blendv_pd(b, a, _mm256_cmp_pd(mask, _mm256_setzero_pd(), _CMP_NEQ_OQ));
  }
};
#include "zavik/synthesis/lane_synthesis.inc"

// On processors with AVX2 and FMA the Gauss coefficients of a point are
// its table's polynomials at its time, sum_p r[p] tau^p, in every path
// below (four points of one interval in lanes, of several intervals lane
// by lane, or one epoch for many points) by the same fused multiply-adds,
// so that a point's field does not depend on the points evaluated with it:
// Horner's rule in tau^2 over the pairs r[2i] + r[2i+1] tau (T - 1
// multiply-adds, as the plain rule, but half as many in a row).
template <int T, class V, class Fma, class Coef>
__attribute__((always_inline)) inline V pair_horner(Coef r, V tau, V tau2, Fma fma) {
  constexpr int pairs = (T + 1) / 2;
  auto pair = [&](int i) __attribute__((always_inline)) {
    return 2 * i + 1 < T ? fma(r(2 * i + 1), tau, r(2 * i)) : r(2 * i);
  };
  V v = pair(pairs - 1);
  for (int i = pairs - 2; i >= 0; --i) v = fma(v, tau2, pair(i));
  return v;
}

struct LaneFma {
  __attribute__((always_inline)) __m256d operator()(__m256d a, __m256d b, __m256d c) const {
    return _mm256_fmadd_pd(a, b, c);
  }
};

struct ScalarFma {
  __attribute__((always_inline)) double operator()(double a, double b, double c) const {
    return std::fma(a, b, c);
  }
};

// The coefficients of the four points in lanes (g[q][l], four lanes per
// coefficient) from one interval's table r (T rows of ng) at the times
// tau4 (years from the interval's origin); the coefficients are
// independent, and the processor overlaps their sums. kBlend: only the
// lanes whose mask has its sign bit set are written (points of several
// intervals take one pass per interval).
template <int T, bool kBlend>
void gauss_horner_fma(int ng, const double* r, const double* tau4,
                                                           const double* mask4, double* g) {
  const __m256d tau = _mm256_loadu_pd(tau4), tau2 = _mm256_mul_pd(tau, tau);
  const __m256d mask = kBlend ? _mm256_loadu_pd(mask4) : _mm256_setzero_pd();
  for (int q = 0; q < ng; ++q) {
    const __m256d v = pair_horner<T, __m256d>(
        [&](int p) __attribute__((always_inline)) {
          return _mm256_broadcast_sd(r + static_cast<std::size_t>(p) * ng + q);
        },
        tau, tau2, LaneFma{});
    double* at = g + 4 * q;
    _mm256_storeu_pd(at, kBlend ? _mm256_blendv_pd(_mm256_loadu_pd(at), v, mask) : v);
  }
}

// The coefficients of one epoch (g[q], no lanes), the same sums.
template <int T>
void gauss_horner_epoch_fma(int ng, const double* r, double tau, double* g) {
  const double tau2 = tau * tau;
  for (int q = 0; q < ng; ++q)
    g[q] = pair_horner<T, double>(
        [&](int p) __attribute__((always_inline)) {
          return r[static_cast<std::size_t>(p) * ng + q];
        },
        tau, tau2, ScalarFma{});
}

template <int T>
GaussKernels gauss_kernels_of() {
  return {{gauss_horner_fma<T, false>, gauss_horner_fma<T, true>}, gauss_horner_epoch_fma<T>};
}

GaussKernels gauss_horner_kernels(int terms) {
  switch (terms) {
    case 2: return gauss_kernels_of<2>();
    case 3: return gauss_kernels_of<3>();
    case 4: return gauss_kernels_of<4>();
    case 5: return gauss_kernels_of<5>();
    case 6: return gauss_kernels_of<6>();
    default: return {};
  }
}
}  // namespace fused
#pragma GCC pop_options

GaussKernels gauss_kernels(int terms) { return fused::gauss_horner_kernels(terms); }

namespace {

template <bool kShared, bool kPolar>
__attribute__((target_clones("avx2", "default"))) void synthesize_generic(const Synthesis& s, const double* g,
                                                                          double* out) {
  generic::synthesize<generic::Ops, kShared, kPolar>(s, g, out);
}

template <bool kShared, bool kPolar>
__attribute__((target("avx2,fma"))) void synthesize_fused(const Synthesis& s, const double* g, double* out) {
  fused::synthesize<fused::Ops, kShared, kPolar>(s, g, out);
}

}  // namespace

void synthesize(const Synthesis& s, bool fma, bool shared, const double* g, double* out) {
  using Kernel = void (*)(const Synthesis&, const double*, double*);
  static constexpr Kernel kernels[2][2][2] = {
      {{synthesize_generic<false, false>, synthesize_generic<false, true>},
       {synthesize_generic<true, false>, synthesize_generic<true, true>}},
      {{synthesize_fused<false, false>, synthesize_fused<false, true>},
       {synthesize_fused<true, false>, synthesize_fused<true, true>}}};
  kernels[fma][shared][s.sg != nullptr](s, g, out);
}

}  // namespace zavik::lanes
