#include "zavik/fit/fit.h"
#include "zavik/fit/assembly.h"
#include "zavik/fit/fit_data.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>


#include "textio/writer.h"
#include "workers/workers.h"
#include "zavik/fit/blas.h"
#include "zavik/fit/bordered.h"
#include "zavik/fit/selected_inverse.h"
#include "zavik/fit/regularisation.h"
#include "zavik/core/bspline.h"
#include "zavik/core/degree_sums.h"
#include "zavik/synthesis/design.h"
#include "zavik/core/error.h"
#include "zavik/synthesis/point_engine.h"
#include "zavik/core/quadrature.h"
#include "zavik/core/radii.h"

namespace zavik {

using namespace fit_detail;

const char* const kFitComponentNames[kFitKinds] = {"X", "Y", "Z", "F", "dX", "dY", "dZ"};

namespace {

// The memory this process may use: the machine's, bounded by its address
// space limit (ulimit -v).
double memory_available() {
  double bytes = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = std::min(bytes, static_cast<double>(limit.rlim_cur));
  return bytes > 0.0 ? bytes : HUGE_VAL;
}


}  // namespace

bool fit_iterates(const FitData& data, const FitOptions& o) {
  if (o.huber > 0.0) return true;
  if (data.f.empty()) return false;
  for (std::size_t r = 0; r < data.size(); ++r)
    if (!std::isnan(data.f[r]) && (data.rate.empty() || data.rate[r] == 0) &&
        (std::isnan(data.x[r]) || std::isnan(data.y[r]) || std::isnan(data.z[r])))
      return true;
  return false;
}

bool fit_converged(double previous, double misfit) {
  return previous >= 0.0 && std::fabs(misfit - previous) <= 1e-4 * std::max(misfit, 1e-300);
}

double fit_misfit(const FitData& data, const FitOptions& o, const FitState& s) {
  const Model m = fit_layout(o);
  const Collected c = collect(data, m);
  const Field f = state_field(data, s, c.rates, thread_count(o));
  return misfit_of(c, model_values(data, c, s, f), o);
}

FitSystem fit_normal_equations(const FitData& data, const FitOptions& o, const FitState* about) {
  const Model m = fit_layout(o);
  return normal_equations(data, o, collect(data, m), about, nullptr);
}

FitState fit_solve(const FitSystem& sys, const FitOptions& o, int stations, std::vector<double>* bias_errors,
                   std::vector<double>* bias_covariance, std::vector<double>* coefficient_band) {
  FitState state;
  state.model = fit_layout(o);
  Model& m = state.model;
  const int k = m.order, nb = m.nbasis(), nc = m.ncoef(), n = nb * nc, kd = k * nc - 1;
  const int nbias = stations * kBiasKinds;
  if (sys.n != n || sys.kd != kd || sys.nbias != nbias || static_cast<int>(sys.per_interval.size()) != nb)
    refuse("the normal equations do not match the fit's layout");
  if (sys.data == 0 && sys.scalar_left > 0)
    refuse("scalar data (F) alone need a starting model to linearise them about");
  // The biases that have data.
  std::vector<int> active;
  for (int j = 0; j < nbias; ++j)
    if (sys.corner[static_cast<std::size_t>(j) * nbias + j] > 0.0) active.push_back(j);
  const int na = static_cast<int>(active.size());
  const bool regularised = o.lambda_t > 0.0 || o.lambda_s > 0.0;
  if (!regularised) {
    for (int l = k - 1; l < nb; ++l)
      if (m.knots[l] < m.knots[l + 1] && sys.per_interval[static_cast<std::size_t>(l)] == 0)
        refuse("the knot interval " + textio::free_real(year_from_mjd(m.knots[l] * kDaysPerYear)) + " to " +
               textio::free_real(year_from_mjd(m.knots[l + 1] * kDaysPerYear)) +
               (sys.scalar_left > 0
                    ? " holds no vector data: give a starting model to linearise the scalar data (F) about, "
                      "some temporal or spatial regularisation, or wider knots"
                    : " holds no data: give some temporal or spatial regularisation, or wider knots"));
    if (sys.data < static_cast<long>(n) + na)
      refuse(std::to_string(sys.data) + " data for " + std::to_string(static_cast<long>(n) + na) +
             " parameters (degree " + std::to_string(o.nmax) + "): give more data, a lower degree, wider knots or "
             "some temporal or spatial regularisation");
  }

  // The regularisation, added to the band.
  std::vector<double> ab = sys.band, ra = sys.rhs;
  add_core_regularisation(m, o, ab, kd);

  // Scaled to a unit diagonal (the columns' norms span many orders of
  // magnitude: degrees, and the short end intervals), which keeps the
  // factorisation as accurate as the data allow.
  std::vector<double> scale(static_cast<std::size_t>(n)), tscale(static_cast<std::size_t>(na));
  for (int i = 0; i < n; ++i) {
    const double d = ab[band_index(i, i, kd)];
    scale[static_cast<std::size_t>(i)] = d > 0.0 ? 1.0 / std::sqrt(d) : 1.0;
  }
  for (int j = 0; j < n; ++j)
    for (int i = j; i <= std::min(n - 1, j + kd); ++i)
      ab[band_index(i, j, kd)] *= scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
  for (int i = 0; i < n; ++i) ra[static_cast<std::size_t>(i)] *= scale[static_cast<std::size_t>(i)];
  const int info = blas().dpbtrf(LAPACK_COL_MAJOR, 'L', n, kd, ab.data(), kd + 1);
  if (info != 0) {
    // The parameter where the factorisation failed: its B-spline and degree.
    const int p = info - 1, basis = p / nc, q = p % nc;
    int degree = o.nmin;
    while (layout::count(degree) - layout::count(o.nmin - 1) <= q) ++degree;
    refuse("the normal equations are not positive definite (at parameter " + std::to_string(info) + ": degree " +
           std::to_string(degree) + ", B-spline " + std::to_string(basis + 1) + " of " + std::to_string(nb) +
           "): give more temporal or spatial regularisation, or wider knots");
  }
  // The biases by the Schur complement of the band (bordered.h), in the
  // scaled variables.
  std::vector<double> border(static_cast<std::size_t>(n) * na), corner(static_cast<std::size_t>(na) * na),
      y(static_cast<std::size_t>(na)), inverse;
  for (int a = 0; a < na; ++a) {
    const double d = sys.corner[static_cast<std::size_t>(active[a]) * nbias + active[a]];
    tscale[static_cast<std::size_t>(a)] = 1.0 / std::sqrt(d);
  }
  for (int a = 0; a < na; ++a) {
    for (int i = 0; i < n; ++i)
      border[static_cast<std::size_t>(a) * n + i] = sys.border[static_cast<std::size_t>(active[a]) * n + i] *
                                                    scale[static_cast<std::size_t>(i)] * tscale[static_cast<std::size_t>(a)];
    for (int c = 0; c < na; ++c)
      corner[static_cast<std::size_t>(c) * na + a] =
          sys.corner[static_cast<std::size_t>(active[c]) * nbias + active[a]] * tscale[static_cast<std::size_t>(a)] *
          tscale[static_cast<std::size_t>(c)];
    y[static_cast<std::size_t>(a)] = sys.rhs_bias[static_cast<std::size_t>(active[a])] * tscale[static_cast<std::size_t>(a)];
  }
  if (!solve_bordered_band(n, kd, ab, na, border, corner, ra, y, inverse))
    refuse("the station biases cannot be told from the model (a station whose data the model fits alone): "
           "give more stations, fewer parameters or some regularisation");
  for (int i = 0; i < n; ++i) ra[static_cast<std::size_t>(i)] *= scale[static_cast<std::size_t>(i)];
  if (coefficient_band != nullptr) {
    // The band of the inverse, the border's share added, in the scaled
    // variables; then scaled back.
    *coefficient_band = band_of_inverse(n, kd, ab);
    if (!add_border_to_band(n, kd, ab, na, border, inverse, *coefficient_band))
      refuse("the station biases' covariance is not positive definite");
    for (int j = 0; j < n; ++j)
      for (int i = j; i <= std::min(n - 1, j + kd); ++i)
        (*coefficient_band)[band_index(i, j, kd)] *= scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
  }
  for (int i = 0; i < nb; ++i)
    for (int q = 0; q < nc; ++q) m.coeffs[static_cast<std::size_t>(q) * nb + i] = ra[static_cast<std::size_t>(i) * nc + q];
  for (double v : m.coeffs)
    if (!std::isfinite(v)) refuse("the fit gives coefficients that are not finite numbers: give more regularisation");
  state.bias.assign(static_cast<std::size_t>(nbias), 0.0);
  if (bias_errors != nullptr) bias_errors->assign(static_cast<std::size_t>(nbias), std::nan(""));
  if (bias_covariance != nullptr)
    bias_covariance->assign(static_cast<std::size_t>(nbias) * static_cast<std::size_t>(nbias), std::nan(""));
  for (int a = 0; a < na; ++a) {
    const double t = tscale[static_cast<std::size_t>(a)];
    state.bias[static_cast<std::size_t>(active[a])] = y[static_cast<std::size_t>(a)] * t;
    if (bias_errors != nullptr)
      (*bias_errors)[static_cast<std::size_t>(active[a])] = t * std::sqrt(inverse[static_cast<std::size_t>(a) * na + a]);
    if (bias_covariance != nullptr)
      for (int c = 0; c < na; ++c)
        (*bias_covariance)[static_cast<std::size_t>(active[a]) * nbias + active[c]] =
            t * tscale[static_cast<std::size_t>(c)] * inverse[static_cast<std::size_t>(a) * na + c];
  }
  return state;
}

FitResult fit_report(const FitData& data, const FitOptions& o, const FitState& s, const std::vector<double>& errors,
                     int iterations, const std::vector<double>& covariance) {
  const Collected c = collect(data, s.model);
  const Field f = state_field(data, s, c.rates, o.threads);
  const std::vector<double> v = model_values(data, c, s, f);
  FitResult result;
  result.model = s.model;
  result.iterations = iterations;
  std::array<double, kFitKinds> weighted{};
  for (std::size_t i = 0; i < c.datums.size(); ++i) {
    const Datum& d = c.datums[i];
    const double e = d.value - v[i], w = huber_weight(e / d.sigma, o.huber);
    result.record.push_back(d.record);
    result.component.push_back(d.component);
    result.residual.push_back(e);
    result.weight.push_back(w);
    FitComponent& p = result.components[static_cast<std::size_t>(d.component)];
    ++p.count;
    p.mean += e;
    p.rms += e * e;
    weighted[static_cast<std::size_t>(d.component)] += w * (e / d.sigma) * (e / d.sigma);
  }
  for (int k = 0; k < kFitKinds; ++k) {
    FitComponent& p = result.components[static_cast<std::size_t>(k)];
    if (p.count == 0) continue;
    p.mean /= static_cast<double>(p.count);
    p.rms = std::sqrt(p.rms / static_cast<double>(p.count));
    p.weighted_rms = std::sqrt(weighted[static_cast<std::size_t>(k)] / static_cast<double>(p.count));
  }
  std::vector<std::size_t> reported;
  for (std::size_t j = 0; j < errors.size(); ++j)
    if (!std::isnan(errors[j])) {
      result.biases.push_back({static_cast<int>(j / kBiasKinds), static_cast<int>(j % kBiasKinds), s.bias[j], errors[j]});
      reported.push_back(j);
    }
  if (covariance.size() == errors.size() * errors.size()) {
    const std::size_t nb = reported.size();
    result.bias_covariance.resize(nb * nb);
    for (std::size_t a = 0; a < nb; ++a)
      for (std::size_t b = 0; b < nb; ++b) result.bias_covariance[a * nb + b] = covariance[reported[a] * errors.size() + reported[b]];
  }
  return result;
}

namespace {

// The data the first solution will have (F only about a starting model or
// beside a vector), and the scalar data left out for want of one.
struct DataCount {
  long data = 0, scalar_left = 0;
  void add(const FitData& d, const FitOptions& o) {
    for (std::size_t r = 0; r < d.size(); ++r) {
      const bool vector = !std::isnan(d.x[r]) && !std::isnan(d.y[r]) && !std::isnan(d.z[r]);
      const bool rate = !d.rate.empty() && d.rate[r] != 0;
      data += !std::isnan(d.x[r]) + !std::isnan(d.y[r]) + !std::isnan(d.z[r]);
      if (!rate && !vector && !d.f.empty() && !std::isnan(d.f[r])) ++(o.start != nullptr ? data : scalar_left);
    }
  }
};

void check_memory(int stations, const FitOptions& o);
void check_count(const DataCount& count, const FitOptions& o);

}  // namespace

void fit_check_size(const FitData& d, const FitOptions& o) {
  check_memory(d.stations(), o);
  DataCount count;
  count.add(d, o);
  check_count(count, o);
}

namespace {

void check_memory(int stations, const FitOptions& o) {
  // The layout's sizes by arithmetic: no model or matrix of them is made.
  const double nc = static_cast<double>(o.nmax + 1) * (o.nmax + 1) - static_cast<double>(o.nmin) * o.nmin;
  const double nb = static_cast<double>(o.knots.size()) - o.order;
  const double n = nb * nc, K = o.order * nc;
  const double biases = static_cast<double>(stations) * kBiasKinds;
  // The band and its factorised copy, the border and corner of the biases,
  // and one assembly block of records and its normal matrix.
  const double bytes = 8.0 * (2.0 * n * K + n * biases + biases * biases + K * K + 4096.0 * K);
  const double have = memory_available();
  if (bytes > have) {
    char need[64], here[64];
    std::snprintf(need, sizeof need, "%.3g GB", bytes / 1e9);
    std::snprintf(here, sizeof here, "%.3g GB", have / 1e9);
    refuse("the normal equations of " + std::to_string(static_cast<long long>(n)) + " parameters (degree " +
           std::to_string(o.nmax) + ", " + std::to_string(static_cast<long long>(nb)) + " B-splines) need " + need +
           ", more than the " + here +
           " of memory this process may use: give a lower degree or fewer knots");
  }
}

// The data the first solution will have, against the parameters.
void check_count(const DataCount& count, const FitOptions& o) {
  const double nc = static_cast<double>(o.nmax + 1) * (o.nmax + 1) - static_cast<double>(o.nmin) * o.nmin;
  const double n = (static_cast<double>(o.knots.size()) - o.order) * nc;
  const long data = count.data;
  if (data == 0 && count.scalar_left > 0) refuse("scalar data (F) alone need a starting model to linearise them about");
  if (o.lambda_t > 0.0 || o.lambda_s > 0.0) return;
  if (static_cast<double>(data) < n)
    refuse(std::to_string(data) + " data for at least " + std::to_string(static_cast<long long>(n)) + " parameters (degree " +
           std::to_string(o.nmax) + "): give more data, a lower degree, wider knots or some temporal or spatial "
           "regularisation");
}

// The sums behind a report's statistics, over blocks: count, sum of the
// residuals, of their squares and of the weighted squares, per component.
struct ReportSums {
  std::array<long, kFitKinds> count{};
  std::array<double, kFitKinds> sum{}, squares{}, weighted{};
  void add(const FitResult& r) {
    for (int k = 0; k < kFitKinds; ++k) {
      const FitComponent& p = r.components[static_cast<std::size_t>(k)];
      if (p.count == 0) continue;
      const double n = static_cast<double>(p.count);
      count[static_cast<std::size_t>(k)] += p.count;
      sum[static_cast<std::size_t>(k)] += p.mean * n;
      squares[static_cast<std::size_t>(k)] += p.rms * p.rms * n;
      weighted[static_cast<std::size_t>(k)] += p.weighted_rms * p.weighted_rms * n;
    }
  }
};

}  // namespace

FitResult fit_model_blocks(FitBlocks& blocks, const FitOptions& o,
                           const std::function<void(const FitData&, const FitResult&)>& report_block) {
  const Model layout = fit_layout(o);
  FitData block;
  // A first pass: the checks and whether the fit iterates.
  DataCount count;
  bool iterates = false, any = false;
  int stations = 0;
  while (blocks.next(block)) {
    if (!any) check_memory(block.stations(), o);
    stations = block.stations();
    any = true;
    count.add(block, o);
    iterates = iterates || fit_iterates(block, o);
  }
  check_count(count, o);
  FitState state;
  bool have = false;
  if (o.start != nullptr) {
    check_model(*o.start);
    state.model = *o.start;
    state.bias.assign(static_cast<std::size_t>(stations) * kBiasKinds, 0.0);
    have = true;
  }
  std::vector<double> errors, covariance, band;
  double previous = -1.0;
  int iteration = 0;
  const int threads = thread_count(o);
  for (;;) {
    // One pass: each block's misfit about the state, and its normal
    // equations about it (of no use only in the pass that ends the fit).
    double misfit = 0.0;
    FitSystem sys;
    bool first = true;
    while (blocks.next(block)) {
      const Collected c = collect(block, layout);
      Field field;
      if (have) {
        field = state_field(block, state, c.rates, threads);
        misfit += misfit_of(c, model_values(block, c, state, field), o);
      }
      FitSystem part = normal_equations(block, o, c, have ? &state : nullptr, have ? &field : nullptr);
      if (first)
        sys = std::move(part);
      else
        sys.add(part);
      first = false;
    }
    if (have) {
      if (iteration > 0 && (!iterates || iteration >= std::max(o.max_iter, 1) || fit_converged(previous, misfit))) {
        // The equations of this pass are about the solution, with its
        // final weights: the covariance's.
        if (o.covariance) fit_solve(sys, o, stations, nullptr, nullptr, &band);
        break;
      }
      previous = misfit;
    }
    state = fit_solve(sys, o, stations, &errors, &covariance);
    have = true;
    ++iteration;
    if (o.progress) o.progress(iteration, previous);
  }
  // The report: the model and biases of the first block's (every block's
  // are the same), the residuals' statistics summed over the blocks.
  FitResult result;
  ReportSums sums;
  int parts = 0;
  while (blocks.next(block)) {
    FitResult part = fit_report(block, o, state, errors, iteration, covariance);
    sums.add(part);
    if (report_block) report_block(block, part);
    if (++parts == 1) {  // one block: its own statistics, to the bit
      result = std::move(part);
      result.record.clear();
      result.component.clear();
      result.residual.clear();
      result.weight.clear();
    }
  }
  for (int k = 0; k < kFitKinds && parts > 1; ++k) {
    FitComponent& p = result.components[static_cast<std::size_t>(k)];
    const std::size_t i = static_cast<std::size_t>(k);
    p.count = sums.count[i];
    if (p.count == 0) continue;
    const double n = static_cast<double>(p.count);
    p.mean = sums.sum[i] / n;
    p.rms = std::sqrt(sums.squares[i] / n);
    p.weighted_rms = std::sqrt(sums.weighted[i] / n);
  }
  result.covariance_band = std::move(band);
  result.covariance_kd = o.covariance ? state.model.order * state.model.ncoef() - 1 : 0;
  return result;
}

FitResult fit_model(const FitData& data, const FitOptions& o) {
  fit_check_size(data, o);
  fit_layout(o);
  const bool iterates = fit_iterates(data, o);
  FitState state;
  bool have = false;
  if (o.start != nullptr) {
    check_model(*o.start);
    state.model = *o.start;
    state.bias.assign(static_cast<std::size_t>(data.stations()) * kBiasKinds, 0.0);
    have = true;
  }
  std::vector<double> errors, covariance, band;
  double previous = -1.0;
  int iteration = 0;
  // The data once; in each iteration the state's field at the records
  // once, for its misfit and its normal equations alike.
  const Collected c = collect(data, fit_layout(o));
  const int threads = thread_count(o);
  Field field;
  for (;;) {
    if (have) {
      field = state_field(data, state, c.rates, threads);
      const double misfit = misfit_of(c, model_values(data, c, state, field), o);
      if (iteration > 0 && (!iterates || iteration >= std::max(o.max_iter, 1) || fit_converged(previous, misfit))) break;
      previous = misfit;
    }
    const FitSystem sys = normal_equations(data, o, c, have ? &state : nullptr, have ? &field : nullptr);
    // A fit that does not iterate solves once, at its solution's own
    // equations: the covariance comes with that solve.
    state = fit_solve(sys, o, data.stations(), &errors, &covariance, o.covariance && !iterates ? &band : nullptr);
    have = true;
    ++iteration;
    if (o.progress) o.progress(iteration, previous);
  }
  FitResult result = fit_report(data, o, state, errors, iteration, covariance);
  if (o.covariance && iterates)  // the equations at the solution, with its final weights (their solution not taken)
    fit_solve(normal_equations(data, o, c, &state, &field), o, data.stations(), nullptr, nullptr, &band);
  result.covariance_band = std::move(band);
  result.covariance_kd = o.covariance ? state.model.order * state.model.ncoef() - 1 : 0;
  return result;
}

}  // namespace zavik
