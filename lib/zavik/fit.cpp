#include "zavik/fit.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <cblas.h>
#include <lapacke.h>

#include "textio/writer.h"
#include "zavik/bspline.h"
#include "zavik/degree_sums.h"
#include "zavik/design.h"
#include "zavik/error.h"
#include "zavik/point_engine.h"
#include "zavik/quadrature.h"
#include "zavik/radii.h"

namespace zavik {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw Error(Error::kInput, what); }

// The weight of degree n in the mean over the core surface of B_r^2:
// (n+1)^2/(2n+1) (a/c)^(2n+4).
double core_weight(int n) {
  return (n + 1.0) * (n + 1.0) / (2.0 * n + 1.0) * std::pow(kEarthRadiusKm / kCoreRadiusKm, 2.0 * n + 4.0);
}

// The Gram matrix of the deriv-th derivatives of the B-splines over the
// span, banded: gram[i][r] = integral of B_i^(d) B_{i-r}^(d), r < order.
std::vector<double> gram(const std::vector<double>& knots, int k, int deriv) {
  const int nb = static_cast<int>(knots.size()) - k;
  std::vector<double> g(static_cast<std::size_t>(nb) * k, 0.0), v(static_cast<std::size_t>(k));
  for (int l = k - 1; l < nb; ++l) {
    if (!(knots[l] < knots[l + 1])) continue;
    const double mid = 0.5 * (knots[l] + knots[l + 1]), half = 0.5 * (knots[l + 1] - knots[l]);
    for (int p = 0; p < 8; ++p) {
      basis_values(knots, k, l, mid + half * kGaussNodes8[p], deriv, v.data());
      for (int a = 0; a < k; ++a)
        for (int b = 0; b <= a; ++b)
          g[static_cast<std::size_t>(l - k + 1 + a) * k + (a - b)] += half * kGaussWeights8[p] * v[a] * v[b];
    }
  }
  return g;
}

// The normal equations in LAPACK's lower band storage (column-major, kd+1
// rows): entry (i, j), i >= j, at ab[(i - j) + j (kd + 1)].
struct Band {
  int n = 0, kd = 0;
  std::vector<double> ab, rhs;
  void reset(int size, int bandwidth) {
    n = size;
    kd = bandwidth;
    ab.assign(static_cast<std::size_t>(n) * (kd + 1), 0.0);
    rhs.assign(static_cast<std::size_t>(n), 0.0);
  }
  double& at(int i, int j) { return ab[static_cast<std::size_t>(i - j) + static_cast<std::size_t>(j) * (kd + 1)]; }
};

struct Datum {
  std::size_t record;
  int component;  // 0 X, 1 Y, 2 Z
  double value, sigma;
};

}  // namespace

std::vector<double> fit_knots(double t0_mjd, double t1_mjd, double step_years, int order) {
  if (!(std::isfinite(t0_mjd) && std::isfinite(t1_mjd) && t0_mjd < t1_mjd))
    refuse("the span " + textio::free_real(t0_mjd) + " to " + textio::free_real(t1_mjd) + " is not a span of time");
  if (!(step_years > 0.0 && std::isfinite(step_years))) refuse("the knot step is not a number of years above 0");
  if (order < 1 || order > 20) refuse("spline order " + std::to_string(order) + " out of range 1 to 20");
  const double a = t0_mjd / kDaysPerYear, b = t1_mjd / kDaysPerYear;
  const double steps = std::ceil((b - a) / step_years - 1e-9);
  if (!(steps >= 1 && steps <= 100000)) refuse("the knot step makes no knots, or too many");
  std::vector<double> knots;
  for (int r = 0; r < order - 1; ++r) knots.push_back(a);
  for (int s = 0; s <= static_cast<int>(steps); ++s) knots.push_back(a + s * step_years);
  for (int r = 0; r < order - 1; ++r) knots.push_back(knots.back());
  return knots;
}

double core_smoothness(const Model& model, int deriv) {
  const int k = model.order, nb = model.nbasis();
  const std::vector<double> g = gram(model.knots, k, deriv);
  double sum = 0.0;
  for (int n = model.nmin; n <= model.nmax; ++n) {
    const double w = core_weight(n) * std::pow(model.radius_km / kEarthRadiusKm, 2.0 * n + 4.0);
    for (int j = 0; j < 2 * n + 1; ++j) {
      const double* c = &model.coeffs[static_cast<std::size_t>(layout::stored(n, j, model.nmin)) * nb];
      double q = 0.0;
      for (int i = 0; i < nb; ++i)
        for (int r = 0; r < k && r <= i; ++r)
          q += (r == 0 ? 1.0 : 2.0) * c[i] * c[i - r] * g[static_cast<std::size_t>(i) * k + r];
      sum += w * q;
    }
  }
  return sum;
}

FitResult fit_model(const FitData& data, const FitOptions& o) {
  if (!(o.nmin >= 1 && o.nmin <= o.nmax && o.nmax < kExtendedRangeDegree))
    refuse("degrees " + std::to_string(o.nmin) + " to " + std::to_string(o.nmax) + " out of range 1 to 999");
  if (o.smooth_deriv < 0 || o.smooth_deriv >= o.order)
    refuse("the smoothing derivative " + std::to_string(o.smooth_deriv) + " is not below the spline order " +
           std::to_string(o.order));
  for (double l : {o.lambda_t, o.lambda_e, o.lambda_s})
    if (!(l >= 0.0 && std::isfinite(l))) refuse("a regularisation weight is not a number from 0 up");
  Model m;
  m.nmin = o.nmin;
  m.nmax = o.nmax;
  m.order = o.order;
  m.knots = o.knots;
  m.radius_km = kEarthRadiusKm;
  m.source = "fit";
  m.format = ModelFormat::kShc;
  const int k = m.order, nb = m.nbasis(), nc = m.ncoef();
  m.coeffs.assign(static_cast<std::size_t>(nc) * std::max(nb, 0), 0.0);
  check_model(m);
  const std::size_t nrec = data.mjd.size();
  for (const auto* v : {&data.radius_km, &data.colat_deg, &data.lon_deg, &data.x, &data.y, &data.z})
    if (v->size() != nrec) refuse("the records' columns differ in length");

  // The data, and the knot interval of each record (records outside the
  // span are left out by the caller).
  std::vector<Datum> datums;
  std::vector<int> interval(nrec);
  std::vector<long> per_interval(static_cast<std::size_t>(nb), 0);
  const std::vector<double>* values[3] = {&data.x, &data.y, &data.z};
  const std::vector<double>* sigmas[3] = {&data.sx, &data.sy, &data.sz};
  for (std::size_t r = 0; r < nrec; ++r) {
    const double t = data.mjd[r] / kDaysPerYear;
    if (!(t >= m.knots.front() && t <= m.knots.back()))
      refuse("record " + std::to_string(r + 1) + ": its time lies outside the knots");
    interval[r] = find_interval(m.knots, k, t);
    for (int c = 0; c < 3; ++c) {
      const double v = (*values[c])[r];
      if (std::isnan(v)) continue;
      const double s = sigmas[c]->empty() ? 1.0 : (*sigmas[c])[r];
      if (!(s > 0.0 && std::isfinite(s) && std::isfinite(v)))
        refuse("record " + std::to_string(r + 1) + ": a value or standard deviation that is not a finite number (above 0)");
      datums.push_back({r, c, v, s});
      ++per_interval[static_cast<std::size_t>(interval[r])];
    }
  }
  const bool regularised = o.lambda_t > 0.0 || o.lambda_s > 0.0;
  const long parameters = static_cast<long>(nb) * nc;
  if (!regularised) {
    for (int l = k - 1; l < nb; ++l)
      if (m.knots[l] < m.knots[l + 1] && per_interval[static_cast<std::size_t>(l)] == 0)
        refuse("the knot interval " + textio::free_real(year_from_mjd(m.knots[l] * kDaysPerYear)) + " to " +
               textio::free_real(year_from_mjd(m.knots[l + 1] * kDaysPerYear)) +
               " holds no data: give some regularisation (lambda_t, lambda_s) or wider knots");
    if (static_cast<long>(datums.size()) < parameters)
      refuse(std::to_string(datums.size()) + " data for " + std::to_string(parameters) +
             " parameters (degree " + std::to_string(o.nmax) + "): give more data, a lower degree, wider knots or "
             "some regularisation");
  }

  // The regularisation, the same for every iteration.
  const int K = k * nc;
  Band reg;
  reg.reset(static_cast<int>(parameters), K - 1);
  const double span = m.knots.back() - m.knots.front();
  auto add_gram = [&](const std::vector<double>& g, double lambda) {
    if (lambda == 0.0) return;
    for (int n = o.nmin; n <= o.nmax; ++n) {
      const double w = lambda * core_weight(n);
      for (int j = 0; j < 2 * n + 1; ++j) {
        const int q = layout::stored(n, j, o.nmin);
        for (int i = 0; i < nb; ++i)
          for (int r = 0; r < k && r <= i; ++r) reg.at(i * nc + q, (i - r) * nc + q) += w * g[static_cast<std::size_t>(i) * k + r];
      }
    }
  };
  add_gram(gram(m.knots, k, o.smooth_deriv), o.lambda_t);
  add_gram(gram(m.knots, k, 0), o.lambda_s / span);
  if (o.lambda_e > 0.0) {
    std::vector<double> v(static_cast<std::size_t>(k));
    for (double t : {m.knots.front(), m.knots.back()}) {
      const int l = find_interval(m.knots, k, t);
      basis_values(m.knots, k, l, t, 2, v.data());
      std::vector<double> g(static_cast<std::size_t>(nb) * k, 0.0);
      for (int a = 0; a < k; ++a)
        for (int b = 0; b <= a; ++b) g[static_cast<std::size_t>(l - k + 1 + a) * k + (a - b)] += v[a] * v[b];
      add_gram(g, o.lambda_e);
    }
  }

  // The records of each interval, so that a block of the design matrix
  // covers one parameter block.
  std::vector<std::vector<std::size_t>> by_interval(static_cast<std::size_t>(nb));
  for (std::size_t d = 0; d < datums.size(); ++d) by_interval[static_cast<std::size_t>(interval[datums[d].record])].push_back(d);

  FitResult result;
  std::vector<double> weight(datums.size(), 1.0), residual(datums.size(), 0.0);
  std::vector<double> dx(static_cast<std::size_t>(nc)), dy(dx.size()), dz(dx.size()), basis(static_cast<std::size_t>(k));
  constexpr int kRows = 1024;  // rows of a design block
  std::vector<double> block(static_cast<std::size_t>(kRows) * K), rhs(kRows), normal, right(static_cast<std::size_t>(K));
  Band band;
  double previous = -1.0;
  for (int iteration = 1; iteration <= std::max(o.max_iter, 1); ++iteration) {
    band = reg;
    for (int l = k - 1; l < nb; ++l) {
      const auto& list = by_interval[static_cast<std::size_t>(l)];
      if (list.empty()) continue;
      normal.assign(static_cast<std::size_t>(K) * K, 0.0);
      std::fill(right.begin(), right.end(), 0.0);
      for (std::size_t start = 0; start < list.size(); start += kRows) {
        const int rows = static_cast<int>(std::min<std::size_t>(kRows, list.size() - start));
        std::size_t last = static_cast<std::size_t>(-1);
        for (int row = 0; row < rows; ++row) {
          const Datum& d = datums[list[start + static_cast<std::size_t>(row)]];
          if (d.record != last) {
            const std::size_t r = d.record;
            design_gauss(o.nmin, o.nmax, kEarthRadiusKm, data.radius_km[r], data.colat_deg[r], data.lon_deg[r],
                         dx.data(), dy.data(), dz.data());
            basis_values(m.knots, k, l, data.mjd[r] / kDaysPerYear, 0, basis.data());
            last = r;
          }
          const std::vector<double>& dc = d.component == 0 ? dx : d.component == 1 ? dy : dz;
          const double s = std::sqrt(weight[list[start + static_cast<std::size_t>(row)]]) / d.sigma;
          double* out = &block[static_cast<std::size_t>(row) * K];
          for (int a = 0; a < k; ++a)
            for (int q = 0; q < nc; ++q) out[a * nc + q] = s * basis[a] * dc[static_cast<std::size_t>(q)];
          rhs[static_cast<std::size_t>(row)] = s * d.value;
        }
        // normal += D^T D (lower triangle), right += D^T b.
        cblas_dsyrk(CblasRowMajor, CblasLower, CblasTrans, K, rows, 1.0, block.data(), K, 1.0, normal.data(), K);
        cblas_dgemv(CblasRowMajor, CblasTrans, rows, K, 1.0, block.data(), K, rhs.data(), 1, 1.0, right.data(), 1);
      }
      const int offset = (l - k + 1) * nc;
      for (int a = 0; a < K; ++a) {
        band.rhs[static_cast<std::size_t>(offset + a)] += right[static_cast<std::size_t>(a)];
        for (int b = 0; b <= a; ++b) band.at(offset + a, offset + b) += normal[static_cast<std::size_t>(a) * K + b];
      }
    }
    // Scaled to a unit diagonal (the columns' norms span many orders of
    // magnitude: degrees, and the short end intervals), which keeps the
    // factorisation as accurate as the data allow.
    std::vector<double> scale(static_cast<std::size_t>(band.n));
    for (int i = 0; i < band.n; ++i) {
      const double d = band.at(i, i);
      scale[static_cast<std::size_t>(i)] = d > 0.0 ? 1.0 / std::sqrt(d) : 1.0;
    }
    for (int j = 0; j < band.n; ++j)
      for (int i = j; i <= std::min(band.n - 1, j + band.kd); ++i)
        band.at(i, j) *= scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
    for (int i = 0; i < band.n; ++i) band.rhs[static_cast<std::size_t>(i)] *= scale[static_cast<std::size_t>(i)];
    const int info = LAPACKE_dpbtrf(LAPACK_COL_MAJOR, 'L', band.n, band.kd, band.ab.data(), band.kd + 1);
    if (info != 0)
      refuse("the normal equations are not positive definite (at parameter " + std::to_string(info) +
             "): give more regularisation (lambda_t, lambda_s) or wider knots");
    LAPACKE_dpbtrs(LAPACK_COL_MAJOR, 'L', band.n, band.kd, 1, band.ab.data(), band.kd + 1, band.rhs.data(), band.n);
    for (int i = 0; i < band.n; ++i) band.rhs[static_cast<std::size_t>(i)] *= scale[static_cast<std::size_t>(i)];
    for (int i = 0; i < nb; ++i)
      for (int q = 0; q < nc; ++q)
        m.coeffs[static_cast<std::size_t>(q) * nb + i] = band.rhs[static_cast<std::size_t>(i) * nc + q];
    for (double c : m.coeffs)
      if (!std::isfinite(c)) refuse("the fit gives coefficients that are not finite numbers: give more regularisation");

    // Residuals of the fitted model; Huber weights from them.
    std::vector<double> fx(nrec), fy(nrec), fz(nrec);
    const PointEngine engine(m, Evaluation{});
    engine.evaluate(nrec, data.mjd.data(), data.radius_km.data(), data.colat_deg.data(), data.lon_deg.data(), fx.data(),
                    fy.data(), fz.data());
    const std::vector<double>* fitted[3] = {&fx, &fy, &fz};
    double misfit = 0.0;
    for (std::size_t d = 0; d < datums.size(); ++d) {
      residual[d] = datums[d].value - (*fitted[datums[d].component])[datums[d].record];
      const double e = residual[d] / datums[d].sigma;
      misfit += weight[d] * e * e;
      if (o.huber > 0.0) weight[d] = std::fabs(e) <= o.huber ? 1.0 : o.huber / std::fabs(e);
    }
    result.iterations = iteration;
    if (o.huber <= 0.0) break;
    if (previous >= 0.0 && std::fabs(misfit - previous) <= 1e-4 * std::max(misfit, 1e-300)) break;
    previous = misfit;
  }
  FitComponent* parts[3] = {&result.x, &result.y, &result.z};
  double weighted[3] = {0, 0, 0};
  for (std::size_t d = 0; d < datums.size(); ++d) {
    FitComponent& p = *parts[datums[d].component];
    ++p.count;
    p.mean += residual[d];
    p.rms += residual[d] * residual[d];
    const double e = residual[d] / datums[d].sigma;
    weighted[datums[d].component] += weight[d] * e * e;
  }
  for (int c = 0; c < 3; ++c) {
    FitComponent& p = *parts[c];
    if (p.count == 0) continue;
    p.mean /= static_cast<double>(p.count);
    p.rms = std::sqrt(p.rms / static_cast<double>(p.count));
    p.weighted_rms = std::sqrt(weighted[c] / static_cast<double>(p.count));
  }
  result.model = m;
  result.residual = residual;
  result.weight = weight;
  return result;
}

}  // namespace zavik
