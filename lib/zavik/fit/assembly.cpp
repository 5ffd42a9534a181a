#include "zavik/fit/assembly.h"

#include <algorithm>
#include <cmath>

#include "workers/workers.h"
#include "zavik/core/bspline.h"
#include "zavik/fit/blas.h"
#include "zavik/fit/bordered.h"
#include "zavik/synthesis/design.h"

namespace zavik::fit_detail {

double misfit_of(const Collected& c, const std::vector<double>& v, const FitOptions& o) {
  double misfit = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double e = (c.datums[i].value - v[i]) / c.datums[i].sigma;
    misfit += huber_weight(e, o.huber) * e * e;
  }
  return misfit;
}

namespace {

// The system of the layout, all zeros: the band of the B-splines' blocks,
// the biases' border and corner, and their right-hand sides.
FitSystem empty_system(const Model& m, int stations) {
  const int nb = m.nbasis(), nc = m.ncoef(), K = m.order * nc;
  FitSystem sys;
  sys.n = nb * nc;
  sys.kd = K - 1;
  sys.nbias = stations * kBiasKinds;
  sys.band.assign(static_cast<std::size_t>(sys.n) * K, 0.0);
  sys.rhs.assign(static_cast<std::size_t>(sys.n), 0.0);
  sys.border.assign(static_cast<std::size_t>(sys.n) * sys.nbias, 0.0);
  sys.corner.assign(static_cast<std::size_t>(sys.nbias) * sys.nbias, 0.0);
  sys.rhs_bias.assign(static_cast<std::size_t>(sys.nbias), 0.0);
  sys.per_interval.assign(static_cast<std::size_t>(nb), 0);
  return sys;
}

// Huber's weight of each datum about the state (1 without one).
std::vector<double> datum_weights(const FitData& data, const FitOptions& o, const Collected& c,
                                  const FitState* about, const Field& field) {
  std::vector<double> weight(c.datums.size(), 1.0);
  if (about == nullptr) return weight;
  const std::vector<double> v = model_values(data, c, *about, field);
  for (std::size_t i = 0; i < v.size(); ++i)
    weight[i] = huber_weight((c.datums[i].value - v[i]) / c.datums[i].sigma, o.huber);
  return weight;
}

// The data of each knot interval, counted into the system; F is left out
// (and counted so) without a state to linearise it about.
std::vector<std::vector<std::size_t>> data_by_interval(const Collected& c, int nb, bool about, FitSystem& sys) {
  std::vector<std::vector<std::size_t>> by_interval(static_cast<std::size_t>(nb));
  for (std::size_t i = 0; i < c.datums.size(); ++i) {
    if (c.datums[i].component == kFitF && !about) {
      ++sys.scalar_left;
      continue;
    }
    const int l = c.interval[c.datums[i].record];
    by_interval[static_cast<std::size_t>(l)].push_back(i);
    ++sys.per_interval[static_cast<std::size_t>(l)];
    ++sys.data;
  }
  return by_interval;
}

// The weighted design rows of a block of the data of one knot interval:
// the row of each datum over the interval's k B-splines times the Gauss
// coefficients, its right-hand side, and the bias it carries.
class DesignRows {
 public:
  DesignRows(const FitData& data, const FitOptions& o, const Collected& c, const Model& m,
             const std::vector<double>& weight, const Field& field, int rows_max)
      : data_(data), o_(o), c_(c), m_(m), weight_(weight), field_(field), K_(m.order * m.ncoef()),
        block_(static_cast<std::size_t>(rows_max) * K_), rhs_(static_cast<std::size_t>(rows_max)),
        bias_index_(static_cast<std::size_t>(rows_max)) {}

  // Rows 0 .. rows-1 of the block from the data list[start ...] of
  // interval l, on up to threads threads.
  void fill(const std::vector<std::size_t>& list, std::size_t start, int rows, int l, int threads) {
    zavik_30::run_on_workers(std::min(threads, 1 + rows / 64), [&](int w, int workers) {
      Scratch s(m_.ncoef(), m_.order);
      for (int row = rows * w / workers; row < rows * (w + 1) / workers; ++row)
        fill_row(list[start + static_cast<std::size_t>(row)], row, l, s);
    });
  }

  int width() const { return K_; }
  const double* block() const { return block_.data(); }
  const double* row(int r) const { return &block_[static_cast<std::size_t>(r) * K_]; }
  const double* rhs() const { return rhs_.data(); }
  double rhs(int r) const { return rhs_[static_cast<std::size_t>(r)]; }
  int bias(int r) const { return bias_index_[static_cast<std::size_t>(r)]; }

 private:
  // One thread's rows of the Gauss coefficients and B-spline values, kept
  // from one datum to the next of the same record.
  struct Scratch {
    Scratch(int nc, int k)
        : dx(static_cast<std::size_t>(nc)), dy(dx.size()), dz(dx.size()), g(dx.size()),
          basis(static_cast<std::size_t>(k)) {}
    std::vector<double> dx, dy, dz, g, basis;
    std::size_t last = static_cast<std::size_t>(-1);
    int last_deriv = -1;
  };

  // The row of the Gauss coefficients of datum d's component in its frame.
  const double* component_row(const Datum& d, Scratch& s) const {
    const int nc = m_.ncoef();
    const std::size_t r = d.record;
    const Frame fr = frame_of(data_, r);
    const bool turned = !(fr.s == 0.0 && fr.c == 1.0);
    switch (d.component) {
      case kFitX: case kFitDX:
        if (!turned) return s.dx.data();
        for (int q = 0; q < nc; ++q) s.g[static_cast<std::size_t>(q)] = fr.c * s.dx[q] + fr.s * s.dz[q];
        return s.g.data();
      case kFitY: case kFitDY: return s.dy.data();
      case kFitZ: case kFitDZ:
        if (!turned) return s.dz.data();
        for (int q = 0; q < nc; ++q) s.g[static_cast<std::size_t>(q)] = fr.c * s.dz[q] - fr.s * s.dx[q];
        return s.g.data();
      default: {
        // F about the state: the unit vector of its field.
        const double bx = field_.x[r], by = field_.y[r], bz = field_.z[r];
        const double b = std::sqrt(bx * bx + by * by + bz * bz);
        const double ux = b > 0.0 ? bx / b : 0.0, uy = b > 0.0 ? by / b : 0.0, uz = b > 0.0 ? bz / b : 0.0;
        for (int q = 0; q < nc; ++q) s.g[static_cast<std::size_t>(q)] = ux * s.dx[q] + uy * s.dy[q] + uz * s.dz[q];
        return s.g.data();
      }
    }
  }

  void fill_row(std::size_t i, int row, int l, Scratch& s) {
    const int k = m_.order, nc = m_.ncoef();
    const Datum& d = c_.datums[i];
    const std::size_t r = d.record;
    const int deriv = d.component >= kFitDX ? 1 : 0;
    if (r != s.last) {
      design_gauss(o_.nmin, o_.nmax, kEarthRadiusKm, data_.radius_km[r], data_.colat_deg[r], data_.lon_deg[r],
                   s.dx.data(), s.dy.data(), s.dz.data());
      s.last = r;
      s.last_deriv = -1;
    }
    if (deriv != s.last_deriv) {
      basis_values(m_.knots, k, l, data_.mjd[r] / kDaysPerYear, deriv, s.basis.data());
      s.last_deriv = deriv;
    }
    const double* dc = component_row(d, s);
    const double w = std::sqrt(weight_[i]) / d.sigma;
    double* out = &block_[static_cast<std::size_t>(row) * K_];
    for (int a = 0; a < k; ++a) {
      const double sb = w * s.basis[static_cast<std::size_t>(a)];
      for (int q = 0; q < nc; ++q) out[a * nc + q] = sb * dc[q];
    }
    rhs_[static_cast<std::size_t>(row)] = w * d.value;
    bias_index_[static_cast<std::size_t>(row)] =
        d.component <= kFitF && !data_.station.empty() && data_.station[r] >= 0
            ? data_.station[r] * kBiasKinds + d.component
            : -1;
  }

  const FitData& data_;
  const FitOptions& o_;
  const Collected& c_;
  const Model& m_;
  const std::vector<double>& weight_;
  const Field& field_;
  int K_;
  std::vector<double> block_, rhs_;
  std::vector<int> bias_index_;
};

// The biases' column of the design matrix holds the datum's weight s: the
// border, corner and right-hand side of each bias a block's rows carry.
void add_bias_rows(const DesignRows& rows, int count, const std::vector<std::size_t>& list, std::size_t start,
                   const Collected& c, const std::vector<double>& weight, int offset, FitSystem& sys) {
  const int K = rows.width();
  for (int row = 0; row < count; ++row) {
    const int j = rows.bias(row);
    if (j < 0) continue;
    const std::size_t i = list[start + static_cast<std::size_t>(row)];
    const double s = std::sqrt(weight[i]) / c.datums[i].sigma;
    const double* d = rows.row(row);
    double* col = &sys.border[static_cast<std::size_t>(j) * sys.n + static_cast<std::size_t>(offset)];
    for (int a = 0; a < K; ++a) col[a] += s * d[a];
    sys.corner[static_cast<std::size_t>(j) * sys.nbias + static_cast<std::size_t>(j)] += s * s;
    sys.rhs_bias[static_cast<std::size_t>(j)] += s * rows.rhs(row);
  }
}

// An interval's normal matrix (lower triangle, K x K) and right-hand side
// added into the band and the system's right-hand side at offset.
void add_interval(const std::vector<double>& normal, const std::vector<double>& right, int offset, int K,
                  FitSystem& sys) {
  for (int a = 0; a < K; ++a) {
    sys.rhs[static_cast<std::size_t>(offset + a)] += right[static_cast<std::size_t>(a)];
    for (int b = 0; b <= a; ++b)
      sys.band[band_index(offset + a, offset + b, sys.kd)] += normal[static_cast<std::size_t>(a) * K + b];
  }
}

}  // namespace

FitSystem normal_equations(const FitData& data, const FitOptions& o, const Collected& c, const FitState* about,
                           const Field* known) {
  const Model m = fit_layout(o);
  const int k = m.order, nb = m.nbasis(), nc = m.ncoef(), K = k * nc;
  FitSystem sys = empty_system(m, data.stations());
  const int threads = thread_count(o);
  // The weights, and the direction of the field for F, from the state.
  Field own;
  if (about != nullptr && known == nullptr) own = state_field(data, *about, c.rates, threads);
  const Field& field = known != nullptr ? *known : own;
  const std::vector<double> weight = datum_weights(data, o, c, about, field);
  const auto by_interval = data_by_interval(c, nb, about != nullptr, sys);

  // Blocks of design rows of about 64 MB, formed on the pool's threads;
  // their products by OpenBLAS on as many.
  const int rows_max = std::clamp(8388608 / K, 64, 4096);
  DesignRows rows(data, o, c, m, weight, field, rows_max);
  std::vector<double> normal, right(static_cast<std::size_t>(K));
  const BlasThreads blas_threads(threads);
  long done = 0;  // data assembled
  for (int l = k - 1; l < nb; ++l) {
    const auto& list = by_interval[static_cast<std::size_t>(l)];
    if (list.empty()) continue;
    normal.assign(static_cast<std::size_t>(K) * K, 0.0);
    std::fill(right.begin(), right.end(), 0.0);
    const int offset = (l - k + 1) * nc;
    for (std::size_t start = 0; start < list.size(); start += static_cast<std::size_t>(rows_max)) {
      const int count = static_cast<int>(std::min<std::size_t>(rows_max, list.size() - start));
      rows.fill(list, start, count, l, threads);
      // normal += D^T D (lower triangle), right += D^T b.
      blas().dsyrk(CblasRowMajor, CblasLower, CblasTrans, K, count, 1.0, rows.block(), K, 1.0, normal.data(), K);
      blas().dgemv(CblasRowMajor, CblasTrans, count, K, 1.0, rows.block(), K, rows.rhs(), 1, 1.0, right.data(), 1);
      add_bias_rows(rows, count, list, start, c, weight, offset, sys);
      done += count;
      if (o.assembly) o.assembly(static_cast<double>(done) / static_cast<double>(std::max<long>(sys.data, 1)));
    }
    add_interval(normal, right, offset, K, sys);
  }
  return sys;
}

}  // namespace zavik::fit_detail
