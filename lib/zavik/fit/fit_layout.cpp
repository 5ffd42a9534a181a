// A fit's layout: its knots from a step, its model before any solution,
// and the sum of shares of its normal equations.
#include <algorithm>
#include <cmath>
#include <string>

#include "textio/writer.h"
#include "zavik/fit/assembly.h"
#include "zavik/fit/fit.h"
#include "zavik/core/degree_sums.h"
#include "zavik/core/radii.h"

namespace zavik {

using namespace fit_detail;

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

Model fit_layout(const FitOptions& o) {
  if (!(o.nmin >= 1 && o.nmin <= o.nmax && o.nmax < kExtendedRangeDegree))
    refuse("degrees " + std::to_string(o.nmin) + " to " + std::to_string(o.nmax) + " out of range 1 to 999");
  // The smoothing derivative matters only with its weight.
  if (o.lambda_t > 0.0 && (o.smooth_deriv < 0 || o.smooth_deriv >= o.order))
    refuse("the smoothing derivative " + std::to_string(o.smooth_deriv) + " is not below the spline order " +
           std::to_string(o.order));
  for (double l : {o.lambda_t, o.lambda_e, o.lambda_s})
    if (!(l >= 0.0 && std::isfinite(l))) refuse("a regularisation weight is not a number from 0 up");
  if (!(o.huber <= 0.0 || std::isfinite(o.huber))) refuse("Huber's constant is not a finite number");
  Model m;
  m.nmin = o.nmin;
  m.nmax = o.nmax;
  m.order = o.order;
  m.knots = o.knots;
  m.radius_km = kEarthRadiusKm;
  m.source = "fit";
  m.format = ModelFormat::kShc;
  m.coeffs.assign(static_cast<std::size_t>(m.ncoef()) * std::max(m.nbasis(), 0), 0.0);
  check_model(m);
  return m;
}

void FitSystem::add(const FitSystem& o) {
  if (o.n != n || o.kd != kd || o.nbias != nbias || o.per_interval.size() != per_interval.size())
    refuse("normal equations of different layouts cannot be added");
  auto sum = [](std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  };
  sum(band, o.band);
  sum(rhs, o.rhs);
  sum(border, o.border);
  sum(corner, o.corner);
  sum(rhs_bias, o.rhs_bias);
  for (std::size_t i = 0; i < per_interval.size(); ++i) per_interval[i] += o.per_interval[i];
  data += o.data;
  scalar_left += o.scalar_left;
}

}  // namespace zavik
