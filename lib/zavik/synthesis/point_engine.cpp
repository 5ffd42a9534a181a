#include "zavik/synthesis/point_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <immintrin.h>

#include "workers/workers.h"
#include "textio/writer.h"
#include "zavik/core/bspline.h"
#include "zavik/core/degree_sums.h"
#include "zavik/core/angles.h"
#include "zavik/core/error.h"
#include "zavik/core/kernels.h"
#include "zavik/core/legendre.h"
#include "zavik/model/composite.h"
#include "zavik/synthesis/lanes.h"

namespace zavik {

using lanes::kLanes;

PointEngine::PointEngine(const Model& model, const Evaluation& options)
    : model_(model_frame(model)),
      options_(options),
      nmax_(summed_degree(model, options)),
      order_(model.order),
      intervals_(model_.knots, model.order) {
  check_derivative(model, options.deriv);
  const int k = model.order, nb = model.nbasis(), d = std::max(options.deriv, 0);
  // The degrees above nvary_ are constant in time (the static part of a sum
  // of models): formed once, into fixed_, not at each point's time; their
  // time derivatives are 0.
  nvary_ = model.timeless ? nmax_ : std::min(nmax_, varying_degree(model));
  ngauss_ = Model::gauss_count(nvary_);
  if (nvary_ < nmax_) {
    fixed_.assign(static_cast<std::size_t>(Model::gauss_count(nmax_)), 0.0);
    for (int n = std::max(nvary_ + 1, model.nmin); d == 0 && n <= nmax_; ++n)
      for (int j = 0; j < 2 * n + 1; ++j)
        fixed_[static_cast<std::size_t>(layout::index(n, j))] =
            model.coeffs[static_cast<std::size_t>(layout::stored(n, j, model.nmin)) * nb];
  }
  // On each interval every Gauss coefficient is a polynomial in the time
  // since the interval's first knot: its power-basis coefficients are the
  // Taylor coefficients there, sum_i c_i B_i^(p)(t_l) / p!, and those of
  // the d-th derivative follow by (p+d)!/p!.
  terms_ = model.timeless && d > 0 ? 0 : std::max(k - d, 0);
  // Two more tables after the intervals' own: the Taylor polynomials at the
  // first and at the last knot, for extrapolation by Taylor expansion.
  taylor_ = model.timeless ? -1 : std::min(taylor_order(options.extrapolate), k - 1);
  // (One entry at least: a model whose every degree is constant has rows of none.)
  table_.assign(std::max<std::size_t>(static_cast<std::size_t>(nb + (taylor_ >= 0 ? 2 : 0)) * std::max(terms_, 1) * ngauss_, 1), 0.0);
  std::vector<double> basis(static_cast<std::size_t>(k));
  std::vector<double> taylor(static_cast<std::size_t>(k) * k);  // [p][i]
  for (int l = k - 1; l < nb + 2 && terms_ > 0; ++l) {
    // The table's interval, and the knot its polynomial is expanded about.
    int piece = l;
    double at = 0.0;
    int highest = k - 1;  // the highest power kept
    if (l < nb) {
      if (!(model.knots[l] < model.knots[l + 1])) continue;  // never an interval of any time
      at = model.knots[l];
    } else {
      if (taylor_ < 0) break;
      piece = find_interval(model.knots, k, l == nb ? model.knots.front() : model.knots.back());
      at = l == nb ? model.knots.front() : model.knots.back();
      highest = taylor_;
    }
    double factorial = 1.0;
    for (int p = 0; p < k; ++p) {
      if (p > 0) factorial *= p;
      basis_values(model.knots, k, piece, at, p, basis.data());
      for (int i = 0; i < k; ++i) taylor[static_cast<std::size_t>(p) * k + i] = p <= highest ? basis[i] / factorial : 0.0;
    }
    for (int p = 0; p < terms_; ++p) {
      double scale = 1.0;  // (p+d)! / p!
      for (int j = 1; j <= d; ++j) scale *= p + j;
      double* row = &table_[(static_cast<std::size_t>(l) * terms_ + p) * ngauss_];
      for (int n = model.nmin; n <= nvary_; ++n)
        for (int j = 0; j < 2 * n + 1; ++j) {
          const int q = layout::stored(n, j, model.nmin);
          const double* c = &model.coeffs[static_cast<std::size_t>(q) * nb + (piece - k + 1)];
          double v = 0.0;
          for (int i = 0; i < k; ++i) v += c[i] * taylor[static_cast<std::size_t>(p + d) * k + i];
          row[layout::index(n, j)] = scale * v;
        }
    }
  }
  // From kExtendedRangeDegree on, a model whose degrees above nvary_ are
  // static (a sum of a core field and a lithospheric one) takes the static
  // part by the per-order sums of four points in lanes, and its varying
  // degrees by the lane synthesis; a static model only the former.
  const bool fma_kernels = options.kernels == Kernels::kBest && fma_available();
  if (nmax_ >= kExtendedRangeDegree && model.timeless && terms_ == 1 && fixed_.empty() && nb == 1) {
    ring_interval_ = k - 1;
    rings_ = std::make_shared<const RingSums>(&table_[static_cast<std::size_t>(ring_interval_) * ngauss_], nmax_,
                                              fma_kernels);
  } else if (nmax_ >= kExtendedRangeDegree && nvary_ < kExtendedRangeDegree && d == 0 && !fixed_.empty()) {
    static_rings_ = std::make_shared<const RingSums>(fixed_.data(), nmax_, fma_kernels);
  }
  // The degrees of the lane synthesis, and its recursion tables.
  lane_nmax_ = static_rings_ ? nvary_ : nmax_ < kExtendedRangeDegree ? nmax_ : 0;
  const int L = lane_nmax_;
  const std::size_t size = static_cast<std::size_t>(legendre_index(L + 1, 0));
  rec_a_.assign(size, 0.0);
  rec_b_.assign(size, 0.0);
  rec_e_.assign(size, 0.0);
  for (int m = 0; m <= L; ++m)
    for (int n = m + 1; n <= L; ++n) {
      const LegendreRecursion f = legendre_recursion(n, m);
      rec_a_[legendre_index(n, m)] = f.a;
      rec_b_[legendre_index(n, m)] = f.b;
      rec_e_[legendre_index(n, m)] = f.root;
    }
  smallest_radius_ = smallest_radius_km(model.radius_km, nmax_);
  sectoral_.assign(static_cast<std::size_t>(2 * (L + 1)), 1.0);
  for (int m = 2; m <= L; ++m) sectoral_[m] = legendre_sectoral(m);
  for (int n = 0; n <= L; ++n) sectoral_[static_cast<std::size_t>(L + 1 + n)] = -std::sqrt(0.5 * n * (n + 1));
  order1_.assign(static_cast<std::size_t>(L) + 1, 0.0);
  for (int n = 2; n <= L; ++n) order1_[static_cast<std::size_t>(n)] = legendre_order1(n);
}

void PointEngine::check_point(double mjd, double radius_km, double colat_deg, double lon_deg,
                              std::size_t index) const {
  // The common case first, with nothing built: the text only on failure.
  const bool in_span = model_.timeless || options_.extrapolate != Extrapolation::kOff ||
                       (mjd >= model_.start_mjd() && mjd <= model_.end_mjd());
  if (std::isfinite(colat_deg) && std::isfinite(lon_deg) && radius_km > 0.0 && std::isfinite(radius_km) &&
      !(radius_km < smallest_radius_) && std::isfinite(mjd) && in_span)
    return;
  if (!std::isfinite(colat_deg) || !std::isfinite(lon_deg))
    throw PointError(Error::kInput, index, "position is not a finite number");
  if (!(radius_km > 0.0 && std::isfinite(radius_km)))
    throw PointError(Error::kInput, index, "radius is not a finite number above 0 km");
  if (radius_km < smallest_radius_)
    throw PointError(Error::kInput, index, "radius is too small: the field is not a finite number there");
  if (!std::isfinite(mjd)) throw PointError(Error::kInput, index, "time is not a finite number");
  throw PointError(Error::kSpan, index, span_message(model_, mjd));
}

void PointEngine::ring_points(const RingSums& rings, std::size_t begin, const std::vector<std::uint32_t>& order,
                              const double* radius_km, const double* colat_deg, const double* lon_deg, double* x,
                              double* y, double* z, bool add) const {
  // Four points at a time: their per-order sums in lanes (extended-range
  // seeds lane by lane), then each point's sum over the orders at its
  // longitude.
  const int nmax = rings.nmax();
  const std::size_t count = order.size();
  const std::size_t w = 6 * (static_cast<std::size_t>(nmax) + 1);
  std::vector<double> sums(4 * w), work(rings.work_size());
  double* lanes_out[4] = {sums.data(), sums.data() + w, sums.data() + 2 * w, sums.data() + 3 * w};
  for (std::size_t o0 = 0; o0 < count; o0 += kLanes) {
    double colat[kLanes], ratio[kLanes];
    std::size_t index[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      const std::size_t i = begin + order[std::min(o0 + l, count - 1)];  // the last group repeats its last point
      index[l] = i;
      colat[l] = colat_deg[i];
      ratio[l] = model_.radius_km / radius_km[i];
    }
    rings.sums(colat, ratio, lanes_out, nullptr, work.data());
    for (int l = 0; l < kLanes && o0 + l < count; ++l) {
      const double *ax = lanes_out[l], *bx = ax + (nmax + 1), *ay = bx + (nmax + 1), *by = ay + (nmax + 1),
                   *az = by + (nmax + 1), *bz = az + (nmax + 1);
      double xs, ys, zs;
      field_from_order_sums(ax, bx, ay, by, az, bz, nmax, lon_deg[index[l]], xs, ys, zs);
      const std::size_t i = index[l];
      x[i] = add ? x[i] + xs : xs;
      y[i] = add ? y[i] + ys : ys;
      z[i] = add ? z[i] + zs : zs;
    }
  }
}

void PointEngine::order_by_interval(std::size_t begin, std::size_t count, const double* mjd,
                                    std::vector<std::uint32_t>& order, std::vector<int>& interval,
                                    std::vector<double>& tau) const {
  const int nb = model_.nbasis();
  std::vector<std::uint32_t> first(static_cast<std::size_t>(nb) + 3, 0);
  for (std::size_t p = 0; p < count; ++p) {
    const double t = model_years(model_, mjd[begin + p]);
    // Before the span or after it, a Taylor expansion has its own table.
    const int left = taylor_ >= 0 && t < model_.knots.front()  ? nb
                     : taylor_ >= 0 && t > model_.knots.back() ? nb + 1
                                                               : intervals_(t);
    interval[p] = left;
    tau[p] = t - (left == nb ? model_.knots.front() : left == nb + 1 ? model_.knots.back() : model_.knots[left]);
    ++first[static_cast<std::size_t>(left) + 1];
  }
  for (int l = 0; l < nb + 2; ++l) first[static_cast<std::size_t>(l) + 1] += first[static_cast<std::size_t>(l)];
  for (std::size_t p = 0; p < count; ++p) order[first[static_cast<std::size_t>(interval[p])]++] = static_cast<std::uint32_t>(p);
}

void PointEngine::high_degree_points(std::size_t begin, std::size_t count, int nmax, const std::vector<int>& interval,
                                     const std::vector<double>& tau, const double* radius_km, const double* colat_deg,
                                     const double* lon_deg, double* x, double* y, double* z) const {
  // Point by point, by the extended-range sums, which no underflow of the
  // sectoral seeds can spoil.
  std::vector<double> g(static_cast<std::size_t>(Model::gauss_count(nmax)));
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t i = begin + p;
    const int left = interval[p];
    std::fill(g.begin(), g.end(), 0.0);
    std::copy(fixed_.begin() + std::min<std::ptrdiff_t>(ngauss_, static_cast<std::ptrdiff_t>(fixed_.size())),
              fixed_.end(), g.begin() + ngauss_);
    const double* rows = &table_[static_cast<std::size_t>(left) * std::max(terms_, 1) * ngauss_];
    double pw = 1.0;
    for (int t = 0; t < terms_; ++t, pw *= tau[p])
      for (int q = 0; q < ngauss_; ++q) g[static_cast<std::size_t>(q)] += rows[static_cast<std::size_t>(t) * ngauss_ + q] * pw;
    synthesize_high_degree(g.data(), nmax, model_.radius_km, radius_km[i], colat_deg[i], lon_deg[i], x[i], y[i], z[i]);
  }
}

void PointEngine::evaluate_range(std::size_t begin, std::size_t end, const double* mjd, const double* radius_km,
                                 const double* colat_deg, const double* lon_deg, double* x, double* y,
                                 double* z) const {
  // The lane synthesis' degrees (those that vary in time, where the rest
  // are taken by static_rings_).
  const int nmax = static_rings_ ? lane_nmax_ : nmax_;
  const std::size_t ng = static_cast<std::size_t>(std::max(ngauss_, 1));
  // The points in the order of their knot intervals (stable), so that the
  // coefficient rows of an interval are read while they are in the cache;
  // the results go back to each point's own place.
  const std::size_t count = end - begin;
  std::vector<std::uint32_t> order(count);
  std::vector<int> interval(count);
  std::vector<double> tau(count);  // years since the origin of the point's table
  order_by_interval(begin, count, mjd, order, interval, tau);
  if (rings_ && std::all_of(interval.begin(), interval.end(), [&](int l) { return l == ring_interval_; })) {
    ring_points(*rings_, begin, order, radius_km, colat_deg, lon_deg, x, y, z, false);
    return;
  }
  if (nmax >= kExtendedRangeDegree) {
    high_degree_points(begin, count, nmax, interval, tau, radius_km, colat_deg, lon_deg, x, y, z);
    return;
  }
  std::vector<double> gt(static_cast<std::size_t>(kLanes) * ng);
  std::vector<double> radial(static_cast<std::size_t>(kLanes) * (nmax + 1));
  std::vector<double> scratch(static_cast<std::size_t>(kLanes) * 5 * (nmax + 1));
  std::vector<double> powers(static_cast<std::size_t>(kLanes) * std::max(terms_, 1));
  const bool fma = options_.kernels == Kernels::kBest && fma_available();
  const lanes::GaussKernels kernels = fma ? lanes::gauss_kernels(terms_) : lanes::GaussKernels{};
  const std::array<lanes::GaussLanes, 2>& gauss_fma = kernels.lanes;
  // The coefficients of one epoch (interval and time), kept while the
  // groups of four share them.
  std::vector<double> shared(ng, 0.0);
  const double* shared_rows = nullptr;
  double shared_tau = 0.0;
  for (std::size_t o0 = 0; o0 < count; o0 += kLanes) {
    double cth[kLanes], sth[kLanes], cph[kLanes], sph[kLanes];
    double taus[kLanes], ratios[kLanes], colat[kLanes], lon[kLanes];
    const double* rows[kLanes];
    std::size_t index[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      // the last group repeats its last point
      const std::size_t o = order[std::min(o0 + l, count - 1)], i = begin + o;
      index[l] = i;
      rows[l] = &table_[static_cast<std::size_t>(interval[o]) * std::max(terms_, 1) * ngauss_];
      taus[l] = tau[o];
      colat[l] = colat_deg[i];
      lon[l] = lon_deg[i];
      ratios[l] = model_.radius_km / radius_km[i];
    }
    sincos_degrees4(colat, sth, cth, fma);
    sincos_degrees4(lon, sph, cph, fma);
    // Within some 8 degrees of a pole, the recursions take cos theta from
    // the angle to the pole (lanes.h, Synthesis::sg).
    double sg[kLanes] = {0.0, 0.0, 0.0, 0.0}, sgu[kLanes] = {0.0, 0.0, 0.0, 0.0};
    bool polar = false;
    for (int l = 0; l < kLanes; ++l)
      if (std::fabs(cth[l]) > 0.99 && colat[l] >= 0.0 && colat[l] <= 180.0) {
        const bool north = colat[l] <= 90.0;
        double hs, hc;
        sincos_degrees(0.5 * (north ? colat[l] : 180.0 - colat[l]), hs, hc);
        sg[l] = north ? 1.0 : -1.0;
        sgu[l] = sg[l] * (2.0 * hs * hs);
        polar = true;
      }
    // The powers of the times serve the generic kernel only.
    lanes::powers(gauss_fma[0] != nullptr ? 0 : terms_, nmax, taus, ratios, powers.data(), radial.data());
    lanes::Synthesis synthesis;
    synthesis.nmax = nmax;
    synthesis.rec_a = rec_a_.data();
    synthesis.rec_b = rec_b_.data();
    synthesis.rec_e = rec_e_.data();
    synthesis.sectoral = sectoral_.data();
    synthesis.order1 = order1_.data();
    synthesis.radial = radial.data();
    synthesis.cth = cth;
    synthesis.sth = sth;
    synthesis.cph = cph;
    synthesis.sph = sph;
    synthesis.sg = polar ? sg : nullptr;
    synthesis.sgu = polar ? sgu : nullptr;
    synthesis.scratch = scratch.data();
    synthesis.nvary = nvary_;
    synthesis.fixed = fixed_.data();
    double out[3 * kLanes];
    const bool same_rows = rows[0] == rows[1] && rows[0] == rows[2] && rows[0] == rows[3];
    const bool same_time = terms_ <= 1 || (taus[0] == taus[1] && taus[0] == taus[2] && taus[0] == taus[3]);
    if (terms_ == 0 || (same_rows && same_time)) {
      // One set of coefficients for the four: a static model's own table
      // row, else the polynomial of the epoch, formed once for the run of
      // points that share it.
      const double* g = shared.data();
      if (terms_ == 1) {
        g = rows[0];
      } else if (terms_ > 1 && !(shared_rows == rows[0] && shared_tau == taus[0])) {
        if (kernels.epoch != nullptr) {
          kernels.epoch(ngauss_, rows[0], taus[0], shared.data());
        } else {
          for (int q = 0; q < ngauss_; ++q) {
            double v = 0.0, pw = 1.0;
            for (int t = 0; t < terms_; ++t, pw *= taus[0]) v += rows[0][static_cast<std::size_t>(t) * ngauss_ + q] * pw;
            shared[static_cast<std::size_t>(q)] = v;
          }
        }
        shared_rows = rows[0];
        shared_tau = taus[0];
      }
      lanes::synthesize(synthesis, fma, true, g, out);
    } else {
      if (gauss_fma[0] != nullptr && same_rows) {
        gauss_fma[0](ngauss_, rows[0], taus, nullptr, gt.data());
      } else if (gauss_fma[0] != nullptr) {
        // One pass per distinct table, each writing its own lanes.
        bool done[kLanes] = {false, false, false, false};
        for (int l = 0; l < kLanes; ++l) {
          if (done[l]) continue;
          double mask[kLanes];
          for (int k = 0; k < kLanes; ++k) {
            mask[k] = rows[k] == rows[l] ? -1.0 : 1.0;  // sign bit: the lane is written
            done[k] = done[k] || rows[k] == rows[l];
          }
          gauss_fma[1](ngauss_, rows[l], taus, mask, gt.data());
        }
      } else {
        lanes::gauss_generic(terms_, ngauss_, rows, powers.data(), gt.data());
      }
      lanes::synthesize(synthesis, fma, false, gt.data(), out);
    }
    for (int l = 0; l < kLanes && o0 + l < count; ++l) {
      x[index[l]] = out[l];
      y[index[l]] = out[kLanes + l];
      z[index[l]] = out[2 * kLanes + l];
    }
  }
  if (static_rings_) ring_points(*static_rings_, begin, order, radius_km, colat_deg, lon_deg, x, y, z, true);
}

void PointEngine::evaluate(const GeocentricPoints& points, const FieldOut& out, const RunOptions& run) const {
  const std::size_t n = points.mjd.size();
  for (std::size_t size : {points.radius_km.size(), points.colat_deg.size(), points.lon_deg.size(), out.x.size(),
                           out.y.size(), out.z.size()})
    if (size != n) throw Error(Error::kInput, "the points' times, places and field components differ in number");
  if (n == 0) return;
  const double *mjd = points.mjd.data(), *radius_km = points.radius_km.data(), *colat_deg = points.colat_deg.data(),
               *lon_deg = points.lon_deg.data();
  double *x = out.x.data(), *y = out.y.data(), *z = out.z.data();
  const std::size_t first_index = run.first_index;
  const int want = run.threads > 0 ? run.threads : zavik_30::worker_count();
  // Every point is checked before any is evaluated: in parallel, each
  // worker a range, the first failing point then reported with its reason.
  constexpr std::size_t kCheckRange = 65536;
  const int checkers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(want, 1)), (n + kCheckRange - 1) / kCheckRange));
  std::atomic<std::size_t> first_bad{n};
  zavik_30::run_on_workers(checkers, [&](int w, int nw) {
    const std::size_t from = n * w / nw, to = n * (w + 1) / nw;
    for (std::size_t i = from; i < to; ++i) {
      if (i >= first_bad.load(std::memory_order_relaxed)) return;
      try {
        check_point(mjd[i], radius_km[i], colat_deg[i], lon_deg[i], first_index + i);
      } catch (const Error&) {
        std::size_t seen = first_bad.load();
        while (i < seen && !first_bad.compare_exchange_weak(seen, i)) {
        }
        return;
      }
    }
  });
  if (first_bad.load() < n) {
    const std::size_t i = first_bad.load();
    check_point(mjd[i], radius_km[i], colat_deg[i], lon_deg[i], first_index + i);  // throws
  }
  // Chunks of lane groups, taken by the threads as they come free: sized
  // from the work, so that every thread has some 8 of them (a few thousand
  // points use every core), between 64 and 16384 points; one thread takes
  // the largest, in which fewer lane groups straddle two knot intervals.
  const std::size_t per = want <= 1 ? n : n / (static_cast<std::size_t>(want) * 8);
  const std::size_t kChunk = std::clamp<std::size_t>(per / kLanes * kLanes, 64, 16384);
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(want, 1)), chunks));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_overflow{n};
  zavik_30::run_on_workers(workers, [&](int, int) {
    for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      const std::size_t b = c * kChunk, e = std::min(n, b + kChunk);
      evaluate_range(b, e, mjd, radius_km, colat_deg, lon_deg, x, y, z);
      // A model of huge but finite values can still overflow.
      for (std::size_t i = b; i < e; ++i)
        if (!(std::isfinite(x[i]) && std::isfinite(y[i]) && std::isfinite(z[i]))) {
          std::size_t seen = first_overflow.load();
          while (i < seen && !first_overflow.compare_exchange_weak(seen, i)) {
          }
          break;
        }
    }
  });
  if (first_overflow.load() < n)
    throw PointError(Error::kInput, first_index + first_overflow.load(),
                     "the field is not a finite number there (the model's values are too large)");
}

}  // namespace zavik
