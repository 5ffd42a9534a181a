#include "zavik/model/spline_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "zavik/core/angles.h"
#include "zavik/core/bspline.h"
#include "zavik/core/radii.h"
#include "zavik/core/degree_sums.h"
#include "zavik_30/calendar.h"
#include "zavik/core/error.h"
#include "zavik/core/legendre.h"
#include "zavik/core/time_text.h"
#include "textio/writer.h"

namespace zavik {

namespace {

std::string show(double v) { return textio::free_real(v); }

}  // namespace

void synthesize_high_degree(const double* gauss, int nmax, double a_km, double radius_km, double colat_deg,
                            double lon_deg, double& x, double& y, double& z) {
  double s, c;
  sincos_degrees(colat_deg, s, c);
  const std::size_t n1 = static_cast<std::size_t>(nmax + 1);
  std::vector<double> work(9 * n1);
  double *radial = work.data(), *ax = radial + n1, *bx = ax + n1, *ay = bx + n1, *by = ay + n1, *az = by + n1,
         *bz = az + n1, *scratch = bz + n1;
  radial_factors(a_km / radius_km, nmax, radial);
  degree_sums(gauss, nmax, radial, c, s, ax, bx, ay, by, az, bz, scratch);
  field_from_order_sums(ax, bx, ay, by, az, bz, nmax, lon_deg, x, y, z);
}

void check_model(const Model& m) {
  auto bad = [&](const std::string& what) { throw Error(Error::kInput, m.source + ": " + what); };
  if (!(m.nmin >= 1 && m.nmin <= m.nmax)) bad("degrees " + std::to_string(m.nmin) + " to " + std::to_string(m.nmax));
  if (m.order < 1) bad("spline order " + std::to_string(m.order) + " below 1");
  if (m.nbasis() < 1) bad("too few knots for order " + std::to_string(m.order));
  for (std::size_t i = 0; i < m.knots.size(); ++i) {
    if (!std::isfinite(m.knots[i])) bad("a knot is not a finite number");
    if (i > 0 && m.knots[i] < m.knots[i - 1]) bad("knots decrease");
  }
  if (!(m.knots[m.order - 1] < m.knots[m.nbasis()])) bad("the knots span no time");
  if (m.coeffs.size() != static_cast<std::size_t>(m.ncoef()) * m.nbasis()) bad("wrong number of coefficients");
  for (double c : m.coeffs)
    if (!std::isfinite(c)) bad("a B-spline coefficient is not a finite number");
  if (!(m.radius_km > 0.0 && std::isfinite(m.radius_km))) bad("reference radius not above 0");
}

std::string span_message(const Model& model, double mjd) {
  // The span's ends as dates inside it, so that they can be given back.
  const std::string when = date_text(mjd), from = span_date_text(model.start_mjd(), true),
                    to = span_date_text(model.end_mjd(), false);
  std::string s = "time " + when + " (MJD2000 " + show(mjd) + ") is outside the model span " + from + " to " + to;
  // A time just past an end reads as that end's date: the span in days
  // shows that it lies outside.
  if (when == from || when == to) s += " (MJD2000 " + show(model.start_mjd()) + " to " + show(model.end_mjd()) + ")";
  return s;
}

const char* format_name(ModelFormat format) {
  switch (format) {
    case ModelFormat::kCof: return "cof";
    case ModelFormat::kWmm: return "wmm";
    default: return "shc";
  }
}

int taylor_order(Extrapolation mode) {
  switch (mode) {
    case Extrapolation::kConstant:
      return 0;
    case Extrapolation::kLinear:
      return 1;
    case Extrapolation::kQuadratic:
      return 2;
    case Extrapolation::kCubic:
      return 3;
    default:
      return -1;
  }
}

bool derivative_ok(const Model& model, int deriv) {
  return deriv >= 0 && (deriv < model.order || model.timeless);
}

void check_derivative(const Model& model, int deriv) {
  if (!derivative_ok(model, deriv))
    throw Error(Error::kInput, "derivative order " + std::to_string(deriv) + ": the model's splines are of order " +
                                   std::to_string(model.order) + " (derivatives 0 to " +
                                   std::to_string(model.order - 1) + ")");
}

int summed_degree(const Model& model, const Evaluation& options) {
  if (options.nmax >= 0 && options.nmax < model.nmin)
    throw Error(Error::kInput, "nmax " + std::to_string(options.nmax) + " is below the model's lowest degree " +
                                   std::to_string(model.nmin));
  return options.nmax < 0 ? model.nmax : std::min(options.nmax, model.nmax);
}

void gauss_coefficients(const Model& model, double mjd, const Evaluation& options, double* out) {
  const int nmax = summed_degree(model, options);
  check_derivative(model, options.deriv);
  std::fill(out, out + Model::gauss_count(nmax), 0.0);
  const bool inside = mjd >= model.start_mjd() && mjd <= model.end_mjd();
  if (!model.timeless && options.extrapolate == Extrapolation::kOff && !inside)
    throw Error(Error::kSpan, span_message(model, mjd));
  if (!std::isfinite(mjd)) throw Error(Error::kInput, "time is not a finite number");
  if (model.timeless && options.deriv > 0) return;
  const int k = model.order, nb = model.nbasis();
  const int taylor = model.timeless || inside ? -1 : std::min(taylor_order(options.extrapolate), k - 1);
  if (taylor >= 0) {
    // Outside the span: the Taylor polynomial of order `taylor` at the
    // nearer end, and its deriv-th derivative.
    const double end = mjd < model.start_mjd() ? model.knots.front() : model.knots.back();
    const double dt = model_years(model, mjd) - end;
    Evaluation at_end = options;
    at_end.extrapolate = Extrapolation::kOff;
    std::vector<double> term(static_cast<std::size_t>(Model::gauss_count(nmax)));
    const double end_mjd = model.origin_mjd + end * kDaysPerYear;
    double factor = 1.0;  // dt^(j-deriv) / (j-deriv)!
    for (int j = options.deriv; j <= taylor; ++j) {
      if (j > options.deriv) factor *= dt / (j - options.deriv);
      at_end.deriv = j;
      gauss_coefficients(model, std::clamp(end_mjd, model.start_mjd(), model.end_mjd()), at_end, term.data());
      for (std::size_t q = 0; q < term.size(); ++q) out[q] += factor * term[q];
    }
    for (std::size_t q = 0; q < term.size(); ++q)
      if (!std::isfinite(out[q]))
        throw Error(Error::kInput, "the Gauss coefficients at MJD2000 " + show(mjd) +
                                       " are not finite numbers (extrapolated too far)");
    return;
  }
  const double t = model_years(model, mjd);
  const int left = find_interval(model.knots, k, t);
  double v[64];
  std::vector<double> big;
  double* basis = v;
  if (k > 64) {
    big.resize(static_cast<std::size_t>(k));
    basis = big.data();
  }
  basis_values(model.knots, k, left, t, options.deriv, basis);
  const int first = left - k + 1;
  for (int n = model.nmin; n <= nmax; ++n) {
    for (int j = 0; j < 2 * n + 1; ++j) {
      const int q = layout::stored(n, j, model.nmin);
      const double* c = model.coeffs.data() + static_cast<std::size_t>(q) * nb + first;
      double sum = 0.0;
      for (int i = 0; i < k; ++i) sum += basis[i] * c[i];
      if (!std::isfinite(sum))
        throw Error(Error::kInput, "the Gauss coefficients at MJD2000 " + show(mjd) +
                                       " are not finite numbers (the model's values are too large)");
      out[layout::index(n, j)] = sum;
    }
  }
}

void synthesize_point(const double* gauss, int nmax, double a_km, double radius_km, double colat_deg,
                      double lon_deg, double& x, double& y, double& z) {
  if (nmax >= kExtendedRangeDegree) {
    synthesize_high_degree(gauss, nmax, a_km, radius_km, colat_deg, lon_deg, x, y, z);
    return;
  }
  Legendre leg(nmax);
  // Exact zeros at the poles, so that the limits apply there.
  double s, c, s1, c1;
  sincos_degrees(colat_deg, s, c);
  sincos_degrees(lon_deg, s1, c1);
  leg.compute(c, s);
  RadialPowers<double> radial(a_km / radius_km);
  x = y = z = 0.0;
  for (int n = 1; n <= nmax; ++n) {
    radial.next();
    const double rn = radial.value();
    double cm = 1.0, sm = 0.0;  // cos and sin of m * lon, by recurrence
    double sx = 0.0, sy = 0.0, sz = 0.0;
    const int i0 = legendre_index(n, 0), q0 = layout::index(n, 0);
    for (int m = 0; m <= n; ++m) {
      if (m > 0) {
        const double cn = cm * c1 - sm * s1;
        sm = sm * c1 + cm * s1;
        cm = cn;
      }
      const double g = gauss[q0 + layout::entry(m, false)];
      const double h = m == 0 ? 0.0 : gauss[q0 + layout::entry(m, true)];
      const double gc = g * cm + h * sm;
      sx += gc * leg.dp()[i0 + m];
      sz += gc * leg.p()[i0 + m];
      if (m > 0) sy += m * (g * sm - h * cm) * leg.ps()[i0 + m];
    }
    x += rn * sx;
    y += rn * sy;
    z -= (n + 1) * rn * sz;
  }
}

void field_at_points(const Model& model, std::size_t n, const double* mjd, const double* radius_km,
                     const double* colat_deg, const double* lon_deg, const Evaluation& options, double* x,
                     double* y, double* z) {
  const int nmax = summed_degree(model, options);
  std::vector<double> gauss(static_cast<std::size_t>(Model::gauss_count(nmax)));
  bool have = false;
  double day = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(colat_deg[i]) || !std::isfinite(lon_deg[i]))
      throw Error(Error::kInput, "point " + std::to_string(i + 1) + ": position is not a finite number");
    if (!(radius_km[i] > 0.0 && std::isfinite(radius_km[i])))
      throw Error(Error::kInput, "point " + std::to_string(i + 1) + ": radius is not a finite number above 0 km");
    if (radius_too_small(model.radius_km, nmax, radius_km[i]))
      throw Error(Error::kInput,
                  "point " + std::to_string(i + 1) + ": radius is too small: the field is not a finite number there");
    if (!have || !(mjd[i] == day)) {
      try {
        gauss_coefficients(model, mjd[i], options, gauss.data());
      } catch (const Error& e) {
        throw Error(e.kind(), "point " + std::to_string(i + 1) + ": " + e.what());
      }
      day = mjd[i];
      have = true;
    }
    synthesize_point(gauss.data(), nmax, model.radius_km, radius_km[i], colat_deg[i], lon_deg[i], x[i], y[i], z[i]);
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]))
      throw Error(Error::kInput, "point " + std::to_string(i + 1) + ": the field is not a finite number at radius " +
                                     show(radius_km[i]) + " km");
  }
}

Model model_frame(const Model& model) {
  Model frame;
  frame.nmin = model.nmin;
  frame.nmax = model.nmax;
  frame.order = model.order;
  frame.knots = model.knots;
  frame.origin_mjd = model.origin_mjd;
  frame.radius_km = model.radius_km;
  frame.timeless = model.timeless;
  frame.source = model.source;
  frame.format = model.format;
  frame.calendar_years = model.calendar_years;
  return frame;
}

}  // namespace zavik
